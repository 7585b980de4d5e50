// Per-device settings over the one settings store of the program.
#include "device_settings.h"

#include <strings.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "config_store.h"
#include "config_store_internal.h"

namespace {

constexpr const char* kDevice = "Device";

// The records handed out, by Id. They hold the Id only, so they stay valid (and right)
// whatever the session loads.
std::unordered_map<int32_t, std::unique_ptr<DeviceSettings>>& records() {
    static std::unordered_map<int32_t, std::unique_ptr<DeviceSettings>> all;
    return all;
}

ConfigStore* store() { return settings_store(); }

// Sets a key of the device's section. A text too long for one line of the file is cut
// to what fits rather than refused (names come from the user).
void set_key(const DeviceSettings* dev, const std::string& key, const std::string& text) {
    ConfigStore* s = store();
    if (!s || !dev) return;
    if (config_set(s, kDevice, dev->id_text.c_str(), key.c_str(), text.c_str())) return;
    std::string value = config_normalise_value(text);
    size_t room = kConfigMaxLineText > key.size() + 3 ? kConfigMaxLineText - key.size() - 3 : 0;
    size_t lf = value.find('\n');
    if (lf != std::string::npos) value.resize(lf);
    if (value.size() > room) {
        size_t cut = room;
        // Do not leave half of a UTF-8 sequence at the end.
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        value.resize(cut);
    }
    config_set(s, kDevice, dev->id_text.c_str(), key.c_str(), value.c_str());
}

std::string get_value(const DeviceSettings* dev, const char* key, const std::string& def) {
    ConfigStore* s = store();
    if (!s || !dev) return def;
    return config_get_or(s, kDevice, dev->id_text.c_str(), key, def.c_str());
}

int module_code(const char* text) {
    if (strcasecmp(text, "input") == 0) return kModuleInput;
    if (strcasecmp(text, "output") == 0) return kModuleOutput;
    return kModuleNone;
}

// A whole section name as a hexadecimal number: optional leading white space, sign and
// 0x prefix, then hexadecimal digits to the end. Without a minus sign, a number up to
// ffffffff is the 32-bit pattern the name was written from ("%04x" of the Id, so
// "ffffffff" is -1 and "80000000" the lowest Id); beyond that it clamps to the largest Id.
// With a minus sign the number is negated and clamps to the lowest Id.
bool parse_hex_id(const char* text, int32_t* out) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    int64_t v = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        if (v <= INT64_C(1) << 36) v = v * 16 + d;
    }
    if (digits == 0 || *p) return false;
    if (!negative && v <= INT64_C(0xffffffff)) {
        *out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

DeviceSettings* device_settings(int32_t id) {
    auto& all = records();
    auto it = all.find(id);
    if (it != all.end()) return it->second.get();
    auto rec = std::make_unique<DeviceSettings>();
    rec->id = id;
    rec->id_text = device_id_text(id);
    DeviceSettings* p = rec.get();
    all.emplace(id, std::move(rec));
    return p;
}

std::string device_name(const DeviceSettings* dev) {
    std::string def = "Device #" + (dev ? dev->id_text : device_id_text(0));
    return get_value(dev, "Name", def);
}

void set_device_name(DeviceSettings* dev, const std::string& name) { set_key(dev, "Name", name); }

ShowMode show_mode(const DeviceSettings* dev) {
    std::string v = get_value(dev, "Show", "");
    if (strcasecmp(v.c_str(), "Ignore") == 0) return ShowMode::Ignore;
    if (strcasecmp(v.c_str(), "Never") == 0) return ShowMode::Never;
    if (strcasecmp(v.c_str(), "Always") == 0) return ShowMode::Always;
    return ShowMode::Default;
}

void set_show_mode(DeviceSettings* dev, ShowMode mode) {
    const char* text = "Always";
    switch (mode) {
        case ShowMode::Default:
            text = "Default";
            break;
        case ShowMode::Never:
            text = "Never";
            break;
        case ShowMode::Ignore:
            text = "Ignore";
            break;
        default:
            break;
    }
    set_key(dev, "Show", text);
}

namespace {

const ConfigSection* device_section(const DeviceSettings* dev) {
    ConfigStore* s = store();
    return s && dev ? config_find_section(s, kDevice, dev->id_text.c_str()) : nullptr;
}

// The value of key:qualifier when not empty, else of key when not empty, else null.
const char* qualified(const ConfigSection* section, std::string_view key,
                      std::string_view qualifier) {
    if (!section) return nullptr;
    char buf[64];
    if (key.size() + 1 + qualifier.size() <= sizeof buf) {
        std::memcpy(buf, key.data(), key.size());
        buf[key.size()] = ':';
        std::memcpy(buf + key.size() + 1, qualifier.data(), qualifier.size());
        const char* v =
            config_section_value(section, std::string_view(buf, key.size() + 1 + qualifier.size()));
        if (*v) return v;
    }
    const char* v = config_section_value(section, key);
    return *v ? v : nullptr;
}

int slot_module(const ConfigSection* section, int slot) {
    if (slot < 0 || slot > 1 || !section) return kModuleNone;
    const char* v = qualified(section, slot == 0 ? "Module0" : "Module1", "seen");
    return v ? module_code(v) : kModuleNone;
}

int kind_of_line(const ConfigSection* section, int line) {
    return line_kind_of(line, slot_module(section, 0), slot_module(section, 1));
}

}  // namespace

int line_kind(const DeviceSettings* dev, int line) {
    return kind_of_line(device_section(dev), line);
}

std::string line_name(const DeviceSettings* dev, int line) {
    const ConfigSection* section = device_section(dev);
    char number[16];
    auto [end, ec] = std::to_chars(number, number + sizeof number, line);
    (void)ec;
    if (const char* v =
            qualified(section, "Line", std::string_view(number, static_cast<size_t>(end - number))))
        return v;
    // The default: "%sput #%d" with Out for an output line, In otherwise, and the input
    // number for a line of an input slot.
    int kind = kind_of_line(section, line);
    std::string def = kind == kModuleOutput ? "Output #" : "Input #";
    end = std::to_chars(number, number + sizeof number,
                        kind == kModuleInput ? input_of_line(line) : line)
              .ptr;
    def.append(number, end);
    return def;
}

void set_line_name(DeviceSettings* dev, int line, const std::string& name) {
    set_key(dev, "Line:" + std::to_string(line), name);
}

int module_type(const DeviceSettings* dev, int slot) {
    return slot_module(device_section(dev), slot);
}

void set_module_type(DeviceSettings* dev, int slot, int code, bool seen) {
    std::string key = "Module" + std::to_string(slot) + (seen ? ":seen" : "");
    const char* text = code == kModuleInput ? "input" : code == kModuleOutput ? "output" : "none";
    set_key(dev, key, text);
}

std::vector<int32_t> always_shown_ids() {
    std::vector<int32_t> ids;
    ConfigStore* s = store();
    if (!s) return ids;
    int count = config_section_count(s, kDevice);
    ids.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = config_section_name(s, kDevice, i);
        if (strcasecmp(config_get(s, kDevice, name, "Show"), "Always") != 0) continue;
        int32_t id = 0;
        if (*name && parse_hex_id(name, &id)) ids.push_back(id);
    }
    return ids;
}
