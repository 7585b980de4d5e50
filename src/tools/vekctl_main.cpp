// vekctl on the machine's USB HID devices.
#include <iostream>
#include <string>
#include <vector>

#include "vekctl.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    vekctl::Runtime runtime;
    runtime.stop = vekctl::install_stop_signals();
    return vekctl::vekctl_run(args, std::cout, std::cerr, runtime);
}
