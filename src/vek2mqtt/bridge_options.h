// vek2mqtt's options: one field per key of the settings file's [MQTT] section, each key also
// a command-line option that overrides the file, plus the program's own options. Parsing
// never exits and never throws: a bad value comes back as one message that names the key
// (as the file spells it, or as the command-line option that gave it). The password is
// read from PasswordFile and never appears in a message.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct ConfigStore;

struct BridgeOptions {
    // [MQTT] keys, with their defaults.
    std::string broker = "mqtt://localhost:1883";      // Broker
    std::string node;                                  // Node (default: the host name, made safe)
    std::string topic = "vek";                         // Topic
    std::string discovery = "homeassistant";           // Discovery ("off", in any case: none)
    std::string birth_topic = "homeassistant/status";  // BirthTopic: Home Assistant's "online"
    std::string discovery_layout = "device";           // DiscoveryLayout: device or entity
    std::string user;                                  // User
    std::string password_file;                         // PasswordFile
    std::string ca_file;                               // CAFile ("": the system's CA store)
    std::string poll_interval_text = "200";            // PollInterval, in milliseconds
    // Configure: "on" lets requests over the broker change a switch's configuration, EEPROM,
    // Id and names; "off" refuses them (outputs and counter resets are taken either way).
    std::string configure = "off";
    // StateFile: where names set over the broker are kept ("": $STATE_DIRECTORY/names.conf
    // when systemd gives the service a state folder, else none, and such names are refused).
    std::string state_file;

    // The program's own options (command line only).
    std::string settings_path = "vekmonitor.conf";
    std::string event_log;  // --event-log FILE ("": none)
    std::string state_dir;  // --state-dir DIR: where the bridge remembers where it published
    bool verbose = false;   // --verbose: one line per publish

    // Derived by resolve_options.
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string password;  // the first line of PasswordFile; never logged
    // How often each switch is polled (PollInterval): an input edge is published within this
    // time. The window's tick by default; from kMinPollInterval (a low-speed USB bus carries
    // a few hundred reports a second) to kMaxPollInterval.
    std::chrono::milliseconds poll_interval{200};
    static constexpr std::chrono::milliseconds kMinPollInterval{50};
    static constexpr std::chrono::milliseconds kMaxPollInterval{60000};
    bool discovery_enabled() const { return discovery != "off"; }
    // One config per switch (Home Assistant 2024.12 and later), or one per entity.
    bool device_discovery() const { return discovery_layout == "device"; }
    bool configure_enabled() const { return configure == "on"; }
};

// What the command line said: the [MQTT] keys it overrides (by key name, "Broker"), the
// program's own options and whether help was asked for.
struct CommandLine {
    std::map<std::string, std::string> overrides;
    std::string settings_path = "vekmonitor.conf";
    bool settings_given = false;  // the command line named the settings file
    std::string event_log;
    std::string state_dir;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// False with a one-line message on an unknown option, a missing value or more than one
// settings file.
bool parse_command_line(const std::vector<std::string>& args, CommandLine* out, std::string* error);

// Defaults, then the [MQTT] section of the store (may be null), then the command line's
// overrides; then every value is checked and the derived fields filled in (the broker's
// host, port and TLS flag, the password read from its file). False with a one-line message
// naming the key of the first bad value.
bool resolve_options(const ConfigStore* store, const CommandLine& cmd, BridgeOptions* out,
                     std::string* error);

// The host name as a Node: lower case, every character outside a-z 0-9 _ - replaced by _.
std::string node_from_host_name(const std::string& host_name);
// This machine's host name made into a Node ("vek" when it has none).
std::string default_node();

// The state file when StateFile is not set: names.conf in the first folder of
// $STATE_DIRECTORY (systemd's StateDirectory=vek2mqtt), or "" without one.
std::string default_state_file();

// The usage text printed by --help.
std::string bridge_help_text(const std::string& program);
