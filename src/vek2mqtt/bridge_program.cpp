// The bridge as a program (vek2mqtt and vek2mqtt-demo): the command line, the settings,
// the signals, then the bridge's loop until a stop.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>

#include "bridge.h"
#include "config_store.h"
#include "device_settings.h"
#include "json_text.h"
#include "program_settings.h"
#include "vek_build_config.h"

void block_bridge_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int bridge_program(const std::vector<std::string>& args, const std::string& program,
                   const std::string& default_settings) {
    block_bridge_signals();
    // A file size limit gives the event log a short write and EFBIG, which it handles,
    // rather than ending the program.
    signal(SIGXFSZ, SIG_IGN);
    BridgeLog log(program);
    CommandLine cmd;
    std::string error;
    if (!parse_command_line(args, &cmd, &error)) {
        std::cerr << program << ": " << error << " (try --help)\n";
        return 2;
    }
    if (cmd.help) {
        std::cout << bridge_help_text(program);
        return 0;
    }
    if (cmd.version) {
        std::cout << program << " " << VEK_VERSION_STRING << "\n";
        return 0;
    }
    if (!default_settings.empty() && !cmd.settings_given) cmd.settings_path = default_settings;

    // A missing settings file is normal (defaults, no names); one that cannot be read whole
    // is not: the bridge runs unattended and would go on with half its settings.
    const ProgramSettings settings = load_program_settings(program, cmd.settings_path);
    if (settings.missing) {
        log.Line("no settings file " + json_string(cmd.settings_path) + ": using the defaults");
    } else if (!settings.problem.empty()) {
        const ConfigStore* store = settings_store();
        std::cerr << program << ": the settings file " << json_string(cmd.settings_path)
                  << (config_error_line(store) > 0 ? " " : " could not be read: ")
                  << config_error_text(store) << "\n";
        return 2;
    }
    // The system-wide file adds manufacturer strings; a problem with it is worth a line.
    if (!settings.system_problem.empty()) log.Line("warning: " + settings.system_problem);

    BridgeOptions options;
    if (!resolve_options(settings_store(), cmd, &options, &error)) {
        std::cerr << program << ": " << error << "\n";
        return 2;
    }
    log.SetVerbose(options.verbose);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    const int signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

    Bridge bridge(cmd, options, &log, Bridge::Timing{});
    if (!bridge.Start(&error)) {
        std::cerr << program << ": " << error << "\n";
        if (signal_fd >= 0) close(signal_fd);
        return 2;
    }
    log.Line("publishing the switches of node " + options.node + " under " + options.topic + "/" +
             options.node +
             (options.discovery_enabled()
                  ? " with Home Assistant discovery under " + options.discovery
                  : std::string(" without Home Assistant discovery")));
    bridge.Run(signal_fd);
    if (signal_fd >= 0) close(signal_fd);
    return 0;
}
