// The broker's URL, topic bases, the password file and the CA file, checked.
#include "mqtt_options.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>

#include "text_encoding.h"

namespace {

constexpr size_t kMaxTopicBase = 256;

// The code points of well-formed UTF-8 (utf8_valid checked it), one by one.
template <typename F>
void for_each_code_point(const std::string& s, F f) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3f);
        f(cp);
        i += static_cast<size_t>(n);
    }
}

// U+FDD0..U+FDEF and the last two code points of every plane.
bool is_noncharacter(uint32_t cp) {
    return (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
}

// A blank as a reader sees one: a space, a tab, or a no-break space.
bool is_blank(uint32_t cp) { return cp == ' ' || cp == '\t' || cp == 0xa0; }

}  // namespace

bool mqtt_has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool mqtt_topic_text_ok(const std::string& text) {
    if (!utf8_valid(text)) return false;
    bool ok = true;
    for_each_code_point(text, [&](uint32_t cp) {
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || is_noncharacter(cp)) ok = false;
    });
    return ok;
}

bool mqtt_check_topic_base(const std::string& value, std::string* why) {
    if (value.empty()) return *why = "is empty", false;
    if (value.size() > kMaxTopicBase)
        return *why = "is longer than " + std::to_string(kMaxTopicBase) + " bytes", false;
    if (!mqtt_topic_text_ok(value))
        return *why = "holds a control character or a non-character, or is not UTF-8", false;
    if (value.find_first_of("+#") != std::string::npos)
        return *why = "holds an MQTT wildcard (+ or #)", false;
    if (value.front() == '$') return *why = "starts with $ (the broker's own topics)", false;
    if (value.front() == '/' || value.back() == '/' || value.find("//") != std::string::npos)
        return *why = "has an empty topic level (a leading, trailing or double /)", false;
    // A blank at either end of a level is invisible in a message and surely not meant.
    bool level_start = true;
    uint32_t previous = '/';
    bool blank_edge = false;
    for_each_code_point(value, [&](uint32_t cp) {
        if (level_start && is_blank(cp)) blank_edge = true;
        if (cp == '/' && is_blank(previous)) blank_edge = true;
        level_start = cp == '/';
        previous = cp;
    });
    if (blank_edge || is_blank(previous))
        return *why = "has a blank at the start or the end of a topic level", false;
    return true;
}

bool mqtt_check_node(const std::string& value, std::string* why) {
    if (value.empty()) return *why = "is empty", false;
    if (value.size() > kMqttMaxNode)
        return *why = "is longer than " + std::to_string(kMqttMaxNode) + " characters", false;
    for (unsigned char c : value) {
        if (!std::isalnum(c) && c != '_' && c != '-')
            return *why = "may hold only letters a-z, A-Z, digits, _ and -", false;
    }
    return true;
}

bool mqtt_parse_broker(const std::string& url, MqttBrokerAddress* out, std::string* why) {
    MqttBrokerAddress address;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        address.tls = false;
        address.port = 1883;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        address.tls = true;
        address.port = 8883;
        rest = url.substr(8);
    } else {
        return *why = "is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]", false;
    }
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return *why = "has an IPv6 address without ]", false;
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return *why = "has text after the host", false;
            port = after.substr(1);
            if (port.empty()) return *why = "has an empty port", false;
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return *why = "has a bad IPv6 address", false;
    } else {
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return *why = "has an empty port", false;
        }
        if (host.empty()) return *why = "has no host", false;
        for (unsigned char c : host) {
            if (!std::isalnum(c) && c != '-' && c != '.' && c != '_')
                return *why = "has a host name with characters other than letters, digits, - and .",
                       false;
        }
    }
    if (!port.empty()) {
        int value = 0;
        const char* end = port.data() + port.size();
        auto [p, ec] = std::from_chars(port.data(), end, value);
        if (ec != std::errc() || p != end || value < 1 || value > 65535)
            return *why = "has a port outside 1..65535", false;
        address.port = value;
    }
    address.host = host;
    *out = std::move(address);
    return true;
}

bool mqtt_readable_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good() && access(path.c_str(), R_OK) == 0;
}

bool mqtt_read_password(const std::string& path, std::string* password, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) return *why = "cannot be read", false;
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return *why = "holds no password on its first line", false;
    if (line.size() > 65535) return *why = "holds a password longer than 65535 bytes", false;
    *password = line;
    return true;
}

bool mqtt_check_user(const std::string& user, std::string* why) {
    if (!mqtt_topic_text_ok(user) || user.size() > 65535)
        return *why = "is not a user name (control characters or not UTF-8)", false;
    return true;
}

std::string mqtt_node_from_host_name(const std::string& host_name) {
    std::string node;
    for (unsigned char c : host_name) {
        const char lower = static_cast<char>(std::tolower(c));
        const bool ok = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                        lower == '_' || lower == '-';
        node += ok && c < 0x80 ? lower : '_';
    }
    if (node.size() > kMqttMaxNode) node.resize(kMqttMaxNode);
    return node.empty() ? std::string("vek") : node;
}

std::string mqtt_default_node() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "vek";
    return mqtt_node_from_host_name(name);
}
