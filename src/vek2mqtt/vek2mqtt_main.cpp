// vek2mqtt on the machine's USB HID devices.
#include <string>
#include <vector>

#include "bridge.h"

int main(int argc, char** argv) {
    return bridge_program(std::vector<std::string>(argv + 1, argv + argc), "vek2mqtt");
}
