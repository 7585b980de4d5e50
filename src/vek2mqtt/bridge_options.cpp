// vek2mqtt's options: the [MQTT] keys from the settings file and the command line, checked.
#include "bridge_options.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "config_store.h"
#include "json_text.h"
#include "mqtt_options.h"
#include "remote_protocol.h"

namespace {

// Each [MQTT] key, its command-line option and its field.
struct KeySpec {
    const char* key;
    const char* option;
    std::string BridgeOptions::*field;
};

const KeySpec kKeys[] = {
    {"Broker", "--broker", &BridgeOptions::broker},
    {"Node", "--node", &BridgeOptions::node},
    {"Topic", "--topic", &BridgeOptions::topic},
    {"Discovery", "--discovery", &BridgeOptions::discovery},
    {"BirthTopic", "--birth-topic", &BridgeOptions::birth_topic},
    {"DiscoveryLayout", "--discovery-layout", &BridgeOptions::discovery_layout},
    {"User", "--user", &BridgeOptions::user},
    {"PasswordFile", "--password-file", &BridgeOptions::password_file},
    {"CAFile", "--ca-file", &BridgeOptions::ca_file},
    {"PollInterval", "--poll-interval", &BridgeOptions::poll_interval_text},
    {"Configure", "--configure", &BridgeOptions::configure},
    {"StateFile", "--state-file", &BridgeOptions::state_file},
};

constexpr const char* kSection = "MQTT";

// A value as a message shows it: quoted and escaped, so control characters and odd bytes
// cannot upset a terminal or the journal.
std::string shown(const std::string& value) { return json_string(value); }

// Whole milliseconds in decimal, within the bounds.
bool parse_poll_interval(const std::string& text, std::chrono::milliseconds* out,
                         std::string* why) {
    const auto min = BridgeOptions::kMinPollInterval.count();
    const auto max = BridgeOptions::kMaxPollInterval.count();
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || rest != end || value < min || value > max) {
        *why = "is not a number of milliseconds from " + std::to_string(min) + " to " +
               std::to_string(max);
        return false;
    }
    *out = std::chrono::milliseconds(value);
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Words that mean "no discovery" to a reader but would be taken as a prefix.
bool looks_like_off(const std::string& value) {
    const std::string v = lower(value);
    for (const char* word : {"no", "none", "false", "0", "disable", "disabled"})
        if (v == word) return true;
    return false;
}

}  // namespace

std::string node_from_host_name(const std::string& host_name) {
    return mqtt_node_from_host_name(host_name);
}

std::string default_node() { return mqtt_default_node(); }

std::string default_state_file() {
    const char* dirs = std::getenv("STATE_DIRECTORY");
    if (dirs == nullptr || *dirs != '/') return "";
    std::string first(dirs);
    first = first.substr(0, first.find(':'));
    return first + "/names.conf";
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine* out,
                        std::string* error) {
    CommandLine cmd;
    bool settings_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            cmd.help = true;
            continue;
        }
        if (a == "--version") {
            cmd.version = true;
            continue;
        }
        if (a == "--verbose" || a == "-v") {
            cmd.verbose = true;
            continue;
        }
        if (a.rfind("--password", 0) == 0 && a.rfind("--password-file", 0) != 0) {
            *error =
                "a password is never taken on the command line; put it in a file and "
                "name the file with --password-file or PasswordFile";
            return false;
        }
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            const KeySpec* spec = nullptr;
            for (const KeySpec& k : kKeys)
                if (name == k.option) spec = &k;
            const bool own = name == "--event-log" || name == "--state-dir";
            if (spec == nullptr && !own) {
                *error = "unknown option " + shown(name);
                return false;
            }
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                *error = "option " + name + " needs a value";
                return false;
            }
            if (spec != nullptr)
                cmd.overrides[spec->key] = value;
            else if (name == "--event-log")
                cmd.event_log = value;
            else
                cmd.state_dir = value;
            if (own && value.empty()) {
                *error = "option " + name +
                         (name == "--event-log" ? " needs a file path" : " needs a folder");
                return false;
            }
            continue;
        }
        if (a.size() > 1 && a.front() == '-') {
            *error = "unknown option " + shown(a);
            return false;
        }
        if (settings_given) {
            *error = "more than one settings file given (" + shown(cmd.settings_path) + " and " +
                     shown(a) + ")";
            return false;
        }
        cmd.settings_path = a;
        cmd.settings_given = settings_given = true;
    }
    *out = std::move(cmd);
    return true;
}

bool resolve_options(const ConfigStore* store, const CommandLine& cmd, BridgeOptions* out,
                     std::string* error) {
    BridgeOptions opt;
    opt.settings_path = cmd.settings_path;
    opt.event_log = cmd.event_log;
    opt.state_dir = cmd.state_dir;
    opt.verbose = cmd.verbose;

    // Where each key's value came from, for the message about a bad one.
    std::map<std::string, std::string> source;
    for (const KeySpec& k : kKeys) {
        source[k.key] = std::string("[MQTT] ") + k.key;
        if (store != nullptr) {
            const char* v = config_get(store, kSection, nullptr, k.key);
            if (*v) opt.*k.field = v;
        }
        if (auto it = cmd.overrides.find(k.key); it != cmd.overrides.end()) {
            opt.*k.field = it->second;
            source[k.key] = k.option;
        }
    }
    if (opt.node.empty() && !cmd.overrides.count("Node")) opt.node = default_node();

    auto bad = [&](const char* key, const std::string& value, const std::string& why) {
        *error = source[key] + ": " + shown(value) + " " + why;
        return false;
    };
    std::string why;
    MqttBrokerAddress address;
    if (!mqtt_parse_broker(opt.broker, &address, &why)) return bad("Broker", opt.broker, why);
    opt.host = address.host;
    opt.port = address.port;
    opt.tls = address.tls;
    if (!mqtt_check_node(opt.node, &why)) return bad("Node", opt.node, why);
    if (opt.node == kRemoteReplyLevel)
        return bad("Node", opt.node, "is kept for the answers to requests; choose another name");
    if (!mqtt_check_topic_base(opt.topic, &why)) return bad("Topic", opt.topic, why);
    // Off in any letter case is off; other words meaning "none" are refused rather than
    // taken as a prefix that Home Assistant never reads.
    if (lower(opt.discovery) == "off") opt.discovery = "off";
    if (looks_like_off(opt.discovery))
        return bad("Discovery", opt.discovery,
                   "is not a discovery prefix; write off to turn discovery off");
    if (opt.discovery_enabled() && !mqtt_check_topic_base(opt.discovery, &why))
        return bad("Discovery", opt.discovery, why + " (or write off)");
    if (!mqtt_check_topic_base(opt.birth_topic, &why))
        return bad("BirthTopic", opt.birth_topic, why);
    opt.discovery_layout = lower(opt.discovery_layout);
    if (opt.discovery_layout != "device" && opt.discovery_layout != "entity")
        return bad("DiscoveryLayout", opt.discovery_layout, "is neither device nor entity");
    if (!opt.user.empty() && !mqtt_check_user(opt.user, &why)) return bad("User", opt.user, why);
    if (!opt.password_file.empty()) {
        if (opt.user.empty()) {
            *error = source["PasswordFile"] + ": a password needs a User as well";
            return false;
        }
        if (!mqtt_read_password(opt.password_file, &opt.password, &why))
            return bad("PasswordFile", opt.password_file, why);
    }
    if (!opt.ca_file.empty() && !mqtt_readable_file(opt.ca_file))
        return bad("CAFile", opt.ca_file, "cannot be read");
    if (!parse_poll_interval(opt.poll_interval_text, &opt.poll_interval, &why))
        return bad("PollInterval", opt.poll_interval_text, why);
    if (opt.configure != "on" && opt.configure != "off")
        return bad("Configure", opt.configure, "is not on or off");
    if (opt.state_file.empty()) opt.state_file = default_state_file();
    *out = std::move(opt);
    return true;
}

std::string bridge_help_text(const std::string& program) {
    std::ostringstream h;
    h << "Usage: " << program << " [OPTIONS] [SETTINGS_FILE]\n"
      << "\n"
      << "Publishes every VEK0xx switch of this computer on an MQTT broker (and to Home\n"
      << "Assistant through its MQTT discovery) and carries out the commands sent to them.\n"
      << "SETTINGS_FILE is the settings file the window uses (default vekmonitor.conf); its\n"
      << "[MQTT] section holds the keys below, and each option overrides its key.\n"
      << "\n"
      << "  --broker URL         Broker: mqtt://HOST[:PORT] (default mqtt://localhost:1883)\n"
      << "                       or mqtts://HOST[:PORT] for TLS (default port 8883)\n"
      << "  --node NAME          Node: this computer's name in the topics (default: the\n"
      << "                       host name); must be unique per broker\n"
      << "  --topic BASE         Topic: the base of every topic (default vek)\n"
      << "  --discovery PREFIX   Discovery: Home Assistant's discovery prefix (default\n"
      << "                       homeassistant); off turns discovery off\n"
      << "  --birth-topic TOPIC  BirthTopic: where Home Assistant says online when it starts\n"
      << "                       (default homeassistant/status); everything is published again\n"
      << "  --discovery-layout device|entity\n"
      << "                       DiscoveryLayout: one discovery config per switch (device,\n"
      << "                       the default; Home Assistant 2024.12 and later) or one per\n"
      << "                       entity (older Home Assistant)\n"
      << "  --user NAME          User: the broker login\n"
      << "  --password-file FILE PasswordFile: the file whose first line is the password\n"
      << "  --ca-file FILE       CAFile: the CA certificates for mqtts:// (default: the\n"
      << "                       system's)\n"
      << "  --poll-interval MS   PollInterval: how often each switch is polled, in\n"
      << "                       milliseconds, 50 to 60000 (default 200); an input edge is\n"
      << "                       published within it\n"
      << "  --configure on|off   Configure: on carries out requests that change a switch's\n"
      << "                       configuration, EEPROM, Id or names (default off: refused)\n"
      << "  --state-file FILE    StateFile: where names set over the broker are kept\n"
      << "                       (default: names.conf in systemd's state folder)\n"
      << "  --event-log FILE     append one JSON line per change to FILE (reopened on SIGHUP)\n"
      << "  --state-dir DIR      remember in DIR where this bridge published, so that a start\n"
      << "                       with another Node or Topic clears what it left there\n"
      << "  --verbose            also log every message published\n"
      << "  --help               print this help and exit\n"
      << "  --version            print the program's version and exit\n"
      << "\n"
      << "Topics: <Topic>/<Node>/status and switches (the manifest), and per switch\n"
      << "<Topic>/<Node>/<ID>/availability, output/L, output/L/set, input/L,\n"
      << "input/L/count, reset_counters, attributes and config; requests on\n"
      << "<Topic>/<Node>/<ID>/request/read|control|configure are answered on their MQTT 5\n"
      << "response topic under <Topic>/reply/.\n"
      << "A switch that does not answer within 1 s is published offline and holds up no\n"
      << "other; it is back once it answers in time again.\n"
      << "SIGHUP re-reads the settings file and republishes; SIGTERM and SIGINT publish\n"
      << "offline and end the program. Exit status: 0 after a signal, 2 for a bad option or\n"
      << "setting.\n";
    return h.str();
}
