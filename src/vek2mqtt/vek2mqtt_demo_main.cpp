// vek2mqtt on the device emulator: the switches of a scenario file with their inputs running
// in real time, so the bridge can be watched without switches (in Home Assistant, or with
// mosquitto_sub -v -t 'vek/#'). These are the demo's own emulated switches, not those of a
// vekmonitor-demo running beside it. The demo's options, files and exit codes: see
// demo_launcher.h.
#include <string>
#include <vector>

#include "bridge.h"
#include "bridge_options.h"
#include "demo_launcher.h"
#include "vek_build_config.h"

int main(int argc, char** argv) {
    // Before the emulator starts its threads: the signals are read by the bridge's loop.
    block_bridge_signals();

    vek_sim::DemoProgram program;
    program.name = "vek2mqtt-demo";
    program.source_scenario = VEK_DEMO_SCENARIO;
    program.source_settings = VEK_DEMO_SETTINGS;
    program.parse = [](const std::vector<std::string>& args, vek_sim::DemoRequest* request,
                       std::string* error) {
        CommandLine cmd;
        if (!parse_command_line(args, &cmd, error)) return false;
        request->help = cmd.help;
        request->version = cmd.version;
        request->settings_given = cmd.settings_given;
        return true;
    };
    program.help = [&] { return bridge_help_text(program.name); };
    program.version = [&] { return program.name + " " + VEK_VERSION_STRING + "\n"; };
    program.run = [&](const std::vector<std::string>& args, const std::string& settings) {
        return bridge_program(args, program.name, settings);
    };
    return vek_sim::run_demo(program, std::vector<std::string>(argv + 1, argv + argc));
}
