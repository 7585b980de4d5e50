// vekctl's command line: options, Ids, lines and states, and the help text.
#include "vekctl_parse.h"

#include <sstream>

#include "mqtt_options.h"
#include "number_rules.h"
#include "option_tables.h"
#include "remote_options.h"
#include "vek_build_config.h"
#include "vekctl.h"

namespace vekctl {
namespace {

// The [Remote] key of a command-line option ("--broker" -> "Broker"), or null.
const char* RemoteOptionKey(const std::string& option) {
    for (const auto& [key, name] : remote_option_names())
        if (name == option) return key.c_str();
    return nullptr;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, Options* opt, std::string* message) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
            opt->words.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            opt->help = true;
        } else if (a == "--version") {
            opt->version = true;
        } else if (a == "--json") {
            opt->json = true;
        } else if (a == "--all") {
            opt->all = true;
        } else if (a == "--system") {
            opt->system = true;
        } else if (a == "--settings") {
            if (i + 1 >= args.size()) {
                *message = "option --settings needs a file path";
                return false;
            }
            opt->settings = args[++i];
            opt->settings_given = true;
        } else if (a.rfind("--settings=", 0) == 0) {
            opt->settings = a.substr(11);
            opt->settings_given = true;
        } else if (a == "--remote") {
            opt->remote_from_settings = true;
        } else if (a.rfind("--password", 0) == 0 && a.rfind("--password-file", 0) != 0) {
            *message =
                "a password is never taken on the command line; put it in a file and name the "
                "file with --password-file or PasswordFile in [Remote]";
            return false;
        } else if (const std::string name = a.substr(0, a.find('='));
                   name == "--set" || name == "--confirm" || RemoteOptionKey(name)) {
            std::string value;
            if (a.size() > name.size()) {
                value = a.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                *message = "option " + name + " needs a value";
                return false;
            }
            if (name == "--set") {
                opt->sets.push_back(value);
            } else if (name == "--confirm") {
                opt->confirm = value;
                opt->confirm_given = true;
            } else {
                opt->remote[RemoteOptionKey(name)] = value;
            }
        } else {
            *message = "unknown option " + a;
            return false;
        }
        if (opt->settings.empty()) {
            *message = "option --settings needs a file path";
            return false;
        }
    }
    return true;
}

bool parse_config_sets(const Options& opt, ConfigEdit* edit, std::string* message) {
    for (const std::string& pair : opt.sets) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            *message = "--set takes KEY=VALUE, not \"" + pair + "\"";
            return false;
        }
        if (!config_edit_assign(pair.substr(0, eq), pair.substr(eq + 1), edit, message))
            return false;
    }
    for (const RegisterEdit& reg : edit->registers)
        if (!register_edit_valid(reg, message)) return false;
    if (edit->hardware.Any() && !opt.confirm_given) {
        *message = std::string(
                       "the hardware configuration (hardware_word, tact_length, slot0, "
                       "slot1) is written only with --confirm ") +
                   kHardwareConfirmWord + ", the word the Tune dialog asks for";
        return false;
    }
    if (opt.confirm_given && opt.confirm != kHardwareConfirmWord) {
        *message = "not confirmed: --confirm takes the word the Tune dialog asks for";
        return false;
    }
    return true;
}

bool parse_remote_switch(const std::string& text, std::string* node, int32_t* id, bool* bad) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    std::string why;
    *bad = !mqtt_check_node(text.substr(0, slash), &why) ||
           !parse_device_id(text.substr(slash + 1), id);
    *node = text.substr(0, slash);
    return true;
}

bool parse_line(const std::string& text, int* line) {
    int32_t value = 0;
    if (!parse_whole_signed(text, 10, &value) || value < 0 || value > 11) return false;
    *line = value;
    return true;
}

bool parse_state(const std::string& text, bool* on) {
    if (text == "on" || text == "off") {
        *on = text == "on";
        return true;
    }
    return false;
}

bool parse_switches(const std::vector<std::string>& args, std::vector<Switch>* switches,
                    std::string* message) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string line_text;
        std::string state_text;
        const size_t eq = args[i].find('=');
        if (eq != std::string::npos) {
            line_text = args[i].substr(0, eq);
            state_text = args[i].substr(eq + 1);
        } else if (i + 1 < args.size()) {
            line_text = args[i];
            state_text = args[++i];
        } else {
            *message = "line " + args[i] + " needs a state: on or off";
            return false;
        }
        Switch s;
        if (!parse_line(line_text, &s.line)) {
            *message = "bad line \"" + line_text + "\" (a number from 0 to 11)";
            return false;
        }
        if (!parse_state(state_text, &s.on)) {
            *message = "bad state \"" + state_text + "\" for line " + line_text + " (on or off)";
            return false;
        }
        switches->push_back(s);
    }
    return true;
}

bool parse_device_id(const std::string& text, int32_t* id) {
    if (parse_whole_signed(text, 16, id)) return true;
    uint32_t bits = 0;
    if (text.find('-') == std::string::npos && parse_whole_unsigned(text, 16, &bits)) {
        *id = static_cast<int32_t>(bits);
        return true;
    }
    return false;
}

std::string help_text(const std::string& program) {
    std::ostringstream h;
    h << "Usage: " << program << " [--settings PATH] [--json] COMMAND [ARGUMENTS]\n"
      << "       " << program << " --broker URL [BROKER OPTIONS] [--json] COMMAND [NODE/ID ...]\n"
      << "List, read, switch, configure and watch VEK0xx managed electric switches: those\n"
      << "of this computer, or through an MQTT broker those of every computer whose\n"
      << "switches a vek2mqtt bridge publishes.\n"
      << "\n"
      << "Commands:\n"
      << "  list                      devices: Id, connected, slot modules, info word, name\n"
      << "  list --all                every USB HID device 16c0:05df and why it is or is not used\n"
      << "  get ID                    output lines, input lines and counters\n"
      << "  set ID LINE on|off        switch one output line\n"
      << "  set ID LINE=on|off...     switch several output lines, in the order given\n"
      << "  reset-counters ID         reset the input counters\n"
      << "  config ID                 configuration words and reaction registers, decoded\n"
      << "  config ID --set KEY=VALUE... [--confirm WORD]\n"
      << "                            write configuration fields, then show what the device\n"
      << "                            holds (keys in vekctl(1): input_line_delay, options,\n"
      << "                            tact_length, slot0, registers.N...); the hardware word\n"
      << "                            is written only with --confirm " << kHardwareConfirmWord
      << "\n"
      << "  watch ID...               print one line per change until interrupted\n"
      << "  accept [--system] STRING  use the switches whose manufacturer string is STRING:\n"
      << "                            recorded in the settings file, or with --system for\n"
      << "                            every user in " << VEK_SYSTEM_SETTINGS_FILE << "\n"
      << "\n"
      << "Switches of other computers: with a broker, list shows every switch of every node\n"
      << "(a NODE column first), and get, set, reset-counters, config and watch take a switch\n"
      << "as NODE/ID (for example boiler-pc/1a2b). A NODE/ID alone uses the broker of the\n"
      << "settings file's [Remote] section, which holds the keys of the broker options.\n"
      << "\n"
      << "Options:\n"
      << "  --settings PATH       settings file with device and line names (default\n"
      << "                        vekmonitor.conf)\n"
      << "  --json                print list, get, config and watch output as JSON\n"
      << "  --broker URL          Broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS)\n"
      << "  --remote              use the [Remote] section's Broker (list of every node)\n"
      << "  --user NAME           User: the broker login\n"
      << "  --password-file FILE  PasswordFile: the file whose first line is the password\n"
      << "  --ca-file FILE        CAFile: CA certificates for mqtts:// (default: the system's)\n"
      << "  --topic BASE          Topic: the bridges' topic base (default vek)\n"
      << "  --help                print this help and exit\n"
      << "  --version             print the version and exit\n"
      << "\n"
      << "ID is the device Id in hexadecimal, as \"list\" shows it (for example 1e61).\n"
      << "LINE is a line number: 0..3 the device's own outputs, 4..7 slot 0, 8..11 slot 1.\n"
      << "\n"
      << "Exit status: 0 success, 1 device not found or not answering, a request refused\n"
      << "(by the bridge or the broker's access list) or not answered (or the settings not\n"
      << "written), 2 bad usage.\n";
    return h.str();
}

}  // namespace vekctl
