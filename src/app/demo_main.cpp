// VEK Monitor on emulated switches: the same program, linked to the device emulator.
//   vekmonitor-demo [--scenario FILE] [--control SOCKET] [settings file]
//   vekmonitor-demo --help | --version
// The demo's options, files and exit codes: see demo_launcher.h.
#include <string>
#include <vector>

#include "demo_launcher.h"
#include "vek_app.h"
#include "vek_build_config.h"

namespace {

// The window's one argument, the settings file, and the two questions. Anything else that
// starts with '-' is a mistake ("--" ends the options: "-- -name" is a file "-name").
bool parse(const std::vector<std::string>& args, vek_sim::DemoRequest* request,
           std::string* settings, std::string* error) {
    bool options_done = false;
    for (const std::string& a : args) {
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && (a == "--help" || a == "-h")) {
            request->help = true;
        } else if (!options_done && a == "--version") {
            request->version = true;
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (!request->settings_given) {  // further arguments are ignored
            request->settings_given = true;
            *settings = a;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vek_sim::DemoProgram program;
    program.name = "vekmonitor-demo";
    program.source_scenario = VEK_DEMO_SCENARIO;
    program.source_settings = VEK_DEMO_SETTINGS;
    program.parse = [](const std::vector<std::string>& args, vek_sim::DemoRequest* request,
                       std::string* error) {
        std::string settings;
        return parse(args, request, &settings, error);
    };
    program.help = [] {
        return std::string(
            "Usage: vekmonitor-demo [--scenario FILE] [--control SOCKET] [settings file]\n"
            "VEK Monitor on emulated switches: the window of vekmonitor, without hardware.\n");
    };
    program.version = [] { return std::string("vekmonitor ") + VEK_VERSION_STRING + "\n"; };
    program.run = [](const std::vector<std::string>& args, const std::string& copy) {
        vek_sim::DemoRequest request;
        std::string settings;
        std::string error;
        parse(args, &request, &settings, &error);
        if (!request.settings_given) settings = copy;
        // The window takes its first argument as the settings file, whatever it looks like.
        if (!settings.empty() && settings[0] == '-') settings = "./" + settings;
        std::string name = "vekmonitor-demo";
        std::vector<char*> window_argv = {name.data(), settings.data(), nullptr};
        return vek_main(2, window_argv.data());
    };
    return vek_sim::run_demo(program, std::vector<std::string>(argv + 1, argv + argc));
}
