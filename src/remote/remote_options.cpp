// The [Remote] keys, overridden by the command line, checked as the bridge checks them.
#include "remote_options.h"

#include "config_store.h"
#include "mqtt_options.h"

namespace {

struct KeySpec {
    const char* key;
    const char* option;
    std::string RemoteOptions::*field;
};

const KeySpec kKeys[] = {
    {"Broker", "--broker", &RemoteOptions::broker},
    {"User", "--user", &RemoteOptions::user},
    {"PasswordFile", "--password-file", &RemoteOptions::password_file},
    {"CAFile", "--ca-file", &RemoteOptions::ca_file},
    {"Topic", "--topic", &RemoteOptions::topic},
};

constexpr const char* kSection = "Remote";

// A value as a message shows it: quoted, control characters escaped.
std::string shown(const std::string& value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

const std::map<std::string, std::string>& remote_option_names() {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m;
        for (const KeySpec& k : kKeys) m[k.key] = k.option;
        return m;
    }();
    return names;
}

bool remote_resolve_options(const ConfigStore* store,
                            const std::map<std::string, std::string>& overrides, RemoteOptions* out,
                            std::string* error) {
    RemoteOptions opt;
    std::map<std::string, std::string> source;
    for (const KeySpec& k : kKeys) {
        source[k.key] = std::string("[Remote] ") + k.key;
        if (store != nullptr) {
            const char* v = config_get(store, kSection, nullptr, k.key);
            if (*v) opt.*k.field = v;
        }
        if (auto it = overrides.find(k.key); it != overrides.end()) {
            opt.*k.field = it->second;
            source[k.key] = k.option;
        }
    }
    auto bad = [&](const char* key, const std::string& value, const std::string& why) {
        *error = source[key] + ": " + shown(value) + " " + why;
        return false;
    };
    std::string why;
    if (!mqtt_check_topic_base(opt.topic, &why)) return bad("Topic", opt.topic, why);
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
    if (opt.HasBroker()) {
        MqttBrokerAddress address;
        if (!mqtt_parse_broker(opt.broker, &address, &why)) return bad("Broker", opt.broker, why);
        opt.host = address.host;
        opt.port = address.port;
        opt.tls = address.tls;
    }
    *out = std::move(opt);
    return true;
}
