// vekctl on the device emulator: the devices of a scenario file, with their input activity
// running in real time. Takes --scenario FILE besides vekctl's own options.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "vek_sim.h"
#include "vekctl.h"

namespace {

bool readable(const std::string& path) { return std::ifstream(path).good(); }

// A demo file: the source tree's copy, else the one beside the executable; empty if none.
std::string demo_file(const std::string& source_copy, const std::string& name) {
    if (!source_copy.empty() && readable(source_copy)) return source_copy;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir.erase(dir.find_last_of('/') + 1);
        if (readable(dir + name)) return dir + name;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    vekctl::Runtime runtime;
    runtime.program = "vekctl-demo";
    runtime.stop = vekctl::install_stop_signals();

    std::string scenario;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scenario") {
            if (i + 1 >= argc) {
                std::cerr << runtime.program << ": option --scenario needs a file path\n";
                return vekctl::kExitUsage;
            }
            scenario = argv[++i];
        } else if (a.rfind("--scenario=", 0) == 0) {
            scenario = a.substr(11);
        } else {
            args.push_back(a);
        }
    }
    if (scenario.empty()) scenario = demo_file(VEK_DEMO_SCENARIO, "demo.scenario");
    if (scenario.empty()) scenario = "demo.scenario";

    // The demo's names come from the demo settings unless a settings file is given; the
    // tool only reads the file, so the copy in the source tree is safe to use.
    bool settings_given = false;
    for (const std::string& a : args)
        settings_given = settings_given || a == "--settings" || a.rfind("--settings=", 0) == 0;
    if (!settings_given) {
        const std::string conf = demo_file(VEK_DEMO_SETTINGS, "demo.conf");
        if (!conf.empty()) args.insert(args.begin(), {"--settings", conf});
    }

    bool help = false;
    for (const std::string& a : args) help = help || a == "--help" || a == "-h";
    if (help) {
        std::cout
            << vekctl::help_text(runtime.program)
            << "\nDemo options:\n  --scenario FILE  the emulated devices (default: demo.scenario)\n"
            << "  (without --settings the demo's names come from demo.conf)\n";
        return vekctl::kExitOk;
    }

    std::string error;
    if (!vek_sim::load_scenario(scenario, &error)) {
        std::cerr << runtime.program << ": scenario " << scenario << ": " << error << "\n";
        return vekctl::kExitUsage;
    }

    vek_sim::start_activity();
    const int status = vekctl::vekctl_run(args, std::cout, std::cerr, runtime);
    vek_sim::stop_activity();
    return status;
}
