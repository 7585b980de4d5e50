// Show modes of other computers' switches over the one settings store of the program.
#include "remote_device_settings.h"

#include <strings.h>

#include <charconv>
#include <cstdio>

#include "config_store.h"

namespace {

constexpr const char* kRemoteDevice = "RemoteDevice";
constexpr const char* kShow = "Show";

ShowMode mode_from_text(const char* text) {
    if (strcasecmp(text, "Ignore") == 0) return ShowMode::Ignore;
    if (strcasecmp(text, "Never") == 0) return ShowMode::Never;
    if (strcasecmp(text, "Always") == 0) return ShowMode::Always;
    return ShowMode::Default;
}

const char* mode_text(ShowMode mode) {
    switch (mode) {
        case ShowMode::Always:
            return "Always";
        case ShowMode::Never:
            return "Never";
        case ShowMode::Ignore:
            return "Ignore";
        default:
            return "Default";
    }
}

}  // namespace

std::string remote_device_key(const std::string& node, int32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(id));
    return node + "/" + hex;
}

bool parse_remote_device_key(const std::string& key, std::string* node, int32_t* id) {
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string_view hex = std::string_view(key).substr(slash + 1);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || end != hex.data() + hex.size()) return false;
    const std::string name = key.substr(0, slash);
    if (remote_device_key(name, static_cast<int32_t>(value)) != key) return false;
    *node = name;
    *id = static_cast<int32_t>(value);
    return true;
}

ShowMode remote_show_mode(const std::string& node, int32_t id) {
    const ConfigStore* store = settings_store();
    if (store == nullptr) return ShowMode::Default;
    return mode_from_text(
        config_get(store, kRemoteDevice, remote_device_key(node, id).c_str(), kShow));
}

void set_remote_show_mode(const std::string& node, int32_t id, ShowMode mode) {
    ConfigStore* store = settings_store();
    if (store == nullptr) return;
    config_set(store, kRemoteDevice, remote_device_key(node, id).c_str(), kShow, mode_text(mode));
}

std::vector<std::pair<std::string, int32_t>> remote_switches_with_mode(ShowMode mode) {
    std::vector<std::pair<std::string, int32_t>> out;
    const ConfigStore* store = settings_store();
    if (store == nullptr) return out;
    const int count = config_section_count(store, kRemoteDevice);
    for (int i = 0; i < count; ++i) {
        const char* name = config_section_name(store, kRemoteDevice, i);
        std::string node;
        int32_t id = 0;
        if (!parse_remote_device_key(name, &node, &id)) continue;
        if (mode_from_text(config_get(store, kRemoteDevice, name, kShow)) == mode)
            out.emplace_back(node, id);
    }
    return out;
}
