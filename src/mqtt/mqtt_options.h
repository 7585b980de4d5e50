// The connection settings that every program with a broker reads the same way (the bridge's
// [MQTT] section, vekctl --broker, the window's remote panels): the broker's URL, a topic
// base, the password file and the CA file, each checked with one message that says what is
// wrong with the value (the caller names the key). Nothing here logs a password.
#pragma once

#include <cstddef>
#include <string>

// Where the broker is: mqtt://HOST[:PORT] (default port 1883) or mqtts://HOST[:PORT] (TLS,
// default port 8883); HOST a name, an IPv4 address or an IPv6 address in brackets.
struct MqttBrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// False with why ("is not mqtt://HOST[:PORT] ...") when the URL is not of that form.
bool mqtt_parse_broker(const std::string& url, MqttBrokerAddress* out, std::string* why);

// A topic base (one or more levels separated by '/', none empty, none with a blank at either
// end, no wildcard, valid UTF-8 without control characters (C0, DEL, C1) or non-characters,
// which brokers and Home Assistant refuse in a topic, not a broker's own "$" topic, at most
// 256 bytes).
bool mqtt_check_topic_base(const std::string& value, std::string* why);

// A node's name, one topic level: 1..64 of the letters a-z, A-Z, digits, _ and -.
constexpr size_t kMqttMaxNode = 64;
bool mqtt_check_node(const std::string& value, std::string* why);
// A host name as a node (the bridge's default Node): lower case, every character outside
// a-z 0-9 _ - replaced by _, at most 64; "vek" for an empty name.
std::string mqtt_node_from_host_name(const std::string& host_name);
// This machine's host name made into a node ("vek" when it has none).
std::string mqtt_default_node();

// The password: the file's first line without its line end. False with why when the file
// cannot be read or its first line is empty or longer than 65535 bytes.
bool mqtt_read_password(const std::string& path, std::string* password, std::string* why);

// Valid UTF-8 without control characters (U+0000..U+001F, U+007F..U+009F) or non-characters:
// what a topic (and a user name) may hold.
bool mqtt_topic_text_ok(const std::string& text);

// A user name: valid UTF-8 without control characters, at most 65535 bytes.
bool mqtt_check_user(const std::string& user, std::string* why);

// The file exists and this process may read it (a CA file).
bool mqtt_readable_file(const std::string& path);

// Any byte below 0x20, or 0x7f.
bool mqtt_has_control(const std::string& text);
