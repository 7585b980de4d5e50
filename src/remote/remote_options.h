// Where the bridges of the building are: the settings file's [Remote] section (read by
// vekctl and the window) and the command-line options that override it, with the bridge's
// meanings and checks:
//
//   [Remote]
//   Broker = mqtts://broker.example      (vekctl --broker; no default: without it nothing
//                                         remote happens)
//   User = alice                         (--user)
//   PasswordFile = /home/alice/.vek-pw   (--password-file; its first line is the password)
//   CAFile = /etc/ssl/certs/house-ca.pem (--ca-file; default the system's CA store)
//   Topic = vek                          (--topic; the bridges' Topic)
#pragma once

#include <map>
#include <string>

struct ConfigStore;

struct RemoteOptions {
    std::string broker;  // Broker ("": none)
    std::string user;
    std::string password_file;
    std::string ca_file;
    std::string topic = "vek";

    // Derived by remote_resolve_options.
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string password;  // never logged
    bool HasBroker() const { return !broker.empty(); }
};

// The option (as vekctl spells it) of each [Remote] key, "Broker" -> "--broker", ...
const std::map<std::string, std::string>& remote_option_names();

// Defaults, then the store's [Remote] section (the store may be null), then the overrides
// (by key: "Broker", "User", ...); then every value is checked and the derived fields
// filled in. False with one line that names the key (or the option that gave it) and
// says what is wrong. No broker at all is no error: HasBroker() is then false.
bool remote_resolve_options(const ConfigStore* store,
                            const std::map<std::string, std::string>& overrides, RemoteOptions* out,
                            std::string* error);
