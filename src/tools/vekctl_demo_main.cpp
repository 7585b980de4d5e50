// vekctl on the device emulator: the switches of a scenario file, with their input activity
// running in real time. The demo's options, files and exit codes: see demo_launcher.h.
#include <iostream>
#include <string>
#include <vector>

#include "demo_launcher.h"
#include "vekctl.h"
#include "vekctl_parse.h"

int main(int argc, char** argv) {
    vekctl::Runtime runtime;
    runtime.program = "vekctl-demo";
    runtime.stop = vekctl::install_stop_signals();

    vek_sim::DemoProgram program;
    program.name = runtime.program;
    program.source_scenario = VEK_DEMO_SCENARIO;
    program.source_settings = VEK_DEMO_SETTINGS;
    program.parse = [](const std::vector<std::string>& args, vek_sim::DemoRequest* request,
                       std::string* error) {
        vekctl::Options options;
        if (!vekctl::parse_options(args, &options, error)) return false;
        request->help = options.help;
        request->version = options.version;
        request->settings_given = options.settings_given;
        return true;
    };
    program.help = [&] { return vekctl::help_text(runtime.program); };
    program.version = [&] { return vekctl::version_text(runtime.program); };
    program.run = [&](std::vector<std::string> args, const std::string& settings) {
        if (!settings.empty()) args.insert(args.begin(), {"--settings", settings});
        return vekctl::vekctl_run(args, std::cout, std::cerr, runtime);
    };
    return vek_sim::run_demo(program, std::vector<std::string>(argv + 1, argv + argc));
}
