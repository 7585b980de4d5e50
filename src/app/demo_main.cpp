// VEK Monitor on emulated devices: the same program, linked to the device emulator.
//   vekmonitor-demo [--scenario FILE] [--control SOCKET] [settings file]
//   vekmonitor-demo --version
// Without --scenario it loads demo.scenario from beside the executable, or else from the
// source tree's data folder. --control opens the emulator's control channel on a Unix
// socket (plug, unplug, inputs, state; see the emulator), as does a scenario that names
// one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vek_app.h"
#include "vek_sim.h"

namespace {

std::string default_scenario() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = exe.parent_path() / "demo.scenario";
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
#ifdef VEK_DEMO_SCENARIO
    return VEK_DEMO_SCENARIO;
#else
    return "demo.scenario";
#endif
}

void stop_emulator() {
    vek_sim::stop_control_channel();
    vek_sim::stop_activity();
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--scenario FILE] [--control SOCKET] [settings file]\n"
                 "       %s --version\n",
                 program, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc >= 1 && argv[0] != nullptr ? argv[0] : "vekmonitor-demo";
    std::string scenario;
    std::string control;
    std::vector<char*> rest{const_cast<char*>(program)};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scenario") == 0 || std::strcmp(argv[i], "--control") == 0) {
            if (i + 1 >= argc) return usage(program);
            (argv[i][2] == 's' ? scenario : control) = argv[i + 1];
            ++i;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(program);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            return vek_print_version();
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (scenario.empty()) scenario = default_scenario();

    std::string error;
    if (!vek_sim::load_scenario(scenario, &error)) {
        std::fprintf(stderr, "%s: cannot load scenario %s: %s\n", program, scenario.c_str(),
                     error.c_str());
        return 1;
    }
    // Without --control, the scenario may name the socket ([Bus] control).
    if (control.empty()) control = vek_sim::scenario_control_socket();
    if (!control.empty() && !vek_sim::start_control_channel(control, &error)) {
        std::fprintf(stderr, "%s: cannot open control channel %s: %s\n", program, control.c_str(),
                     error.c_str());
        return 1;
    }
    vek_sim::start_activity();
    // "Quit" ends the process with exit(): stop the emulator's threads before static
    // objects go away.
    std::atexit(stop_emulator);

    rest.push_back(nullptr);
    return vek_main(static_cast<int>(rest.size()) - 1, rest.data());
}
