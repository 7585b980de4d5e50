// Placeholder until the application shell lands.
#include <cstdio>
int main() {
    std::puts("VEK Monitor: not built yet");
    return 0;
}
