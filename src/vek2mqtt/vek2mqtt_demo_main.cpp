// vek2mqtt on the device emulator: the switches of a scenario file with their inputs running
// in real time, so the bridge can be watched without switches (in Home Assistant, or with
// mosquitto_sub -v -t 'vek/#').
//   vek2mqtt-demo [--scenario FILE] [--control SOCKET] [vek2mqtt's options] [settings file]
// Without --scenario it loads demo.scenario from beside the executable, or else from the
// source tree's data folder; without a settings file the demo's names come from demo.conf
// (only read, never written). --control opens the emulator's control channel (plug,
// unplug, inputs; see data/README.md), as does a scenario that names one.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "bridge.h"
#include "vek_sim.h"

namespace {

// A demo file: beside the executable, else the source tree's copy; empty if neither.
std::string demo_file(const std::string& name, const std::string& source_copy) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && std::filesystem::exists(exe.parent_path() / name, ec))
        return (exe.parent_path() / name).string();
    if (std::filesystem::exists(source_copy, ec)) return source_copy;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = "vek2mqtt-demo";
    // Before the emulator starts its threads: the signals are read by the bridge's loop.
    block_bridge_signals();

    std::string scenario;
    std::string control;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scenario" || a == "--control") {
            if (i + 1 >= argc) {
                std::cerr << program << ": option " << a << " needs a value\n";
                return 2;
            }
            (a == "--scenario" ? scenario : control) = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            bridge_program(args, program);
            std::cout << "\nDemo options:\n"
                      << "  --scenario FILE      the emulated switches (default demo.scenario)\n"
                      << "  --control SOCKET     the emulator's control channel\n"
                      << "(without a settings file the demo's names come from demo.conf)\n";
            return 0;
        }
    }
    if (scenario.empty()) scenario = demo_file("demo.scenario", VEK_DEMO_SCENARIO);

    std::string error;
    if (!vek_sim::load_scenario(scenario, &error)) {
        std::cerr << program << ": scenario " << scenario << ": " << error << "\n";
        return 2;
    }
    if (control.empty()) control = vek_sim::scenario_control_socket();
    if (!control.empty() && !vek_sim::start_control_channel(control, &error)) {
        std::cerr << program << ": control channel " << control << ": " << error << "\n";
        return 2;
    }
    vek_sim::start_activity();
    const int status = bridge_program(args, program, demo_file("demo.conf", VEK_DEMO_SETTINGS));
    vek_sim::stop_activity();
    vek_sim::stop_control_channel();
    return status;
}
