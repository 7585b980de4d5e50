// Per-device settings over the one settings store of the program.
#include "device_settings.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "config_store.h"
#include "config_store_internal.h"
#include "vek_build_config.h"

namespace {

constexpr const char* kDevice = "Device";

struct SettingsState {
    ConfigStorePtr store;
    std::string path;
    std::unordered_map<int32_t, std::unique_ptr<DeviceSettings>> records;
    // The file was there but could not be read whole: keep it aside before the first save.
    bool keep_unreadable = false;
    // Why the file could not be read ("line 3: invalid header syntax", "Permission
    // denied"), and the same as a line for the user; both empty when it was read whole or
    // there was none.
    std::string load_reason;
    std::string load_problem;
    SaveFailureHandler save_failure_handler;
    std::string program = "vekmonitor";  // the name that starts the lines on standard error
    // The system-wide file: its path, its "[Link]" list, and what went wrong reading it.
    std::string system_path = VEK_SYSTEM_SETTINGS_FILE;
    std::vector<std::string> system_names;
    std::string system_problem;
};

SettingsState& state() {
    static SettingsState s;
    return s;
}

ConfigStore* store() { return state().store.get(); }

std::string hex_id(int32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
    return buf;
}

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

constexpr const char* kLink = "Link";
constexpr const char* kManufacturer = "Manufacturer";
constexpr const char* kDeclined = "Declined";

// The non-empty items of a list key of the first "[Link]" section.
std::vector<std::string> link_items(const ConfigStore* s, const char* key) {
    std::vector<std::string> items;
    if (!s) return items;
    const char* value = config_get(s, kLink, nullptr, key);
    if (!*value) return items;
    for (std::string& item : config_split_list(value))
        if (!item.empty()) items.push_back(std::move(item));
    return items;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An item as the list rule reads it back: in double quotes (a quote doubled) when it holds
// a comma or a quote, or starts or ends with a blank (which a bare item would lose).
std::string list_item(const std::string& item) {
    const bool quote =
        item.find_first_of(",\"") != std::string::npos || item.front() == ' ' || item.back() == ' ';
    if (!quote) return item;
    std::string out = "\"";
    for (char c : item) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string list_value(const std::vector<std::string>& items) {
    std::string value;
    for (const std::string& item : items) {
        if (!value.empty()) value += ',';
        value += list_item(item);
    }
    return value;
}

// Adds the item to a list key of the store's "[Link]" section unless it is there; false
// (the value as it was) when the store cannot hold it so that it reads back.
bool add_link_item(ConfigStore* s, const char* key, const std::string& item) {
    std::vector<std::string> items = link_items(s, key);
    if (contains(items, item)) return true;
    const std::string old_value = config_get(s, kLink, nullptr, key);
    if (!config_add(s, kLink, nullptr, key, list_item(item).c_str())) return false;
    items.push_back(item);
    if (link_items(s, key) == items) return true;
    config_set(s, kLink, nullptr, key, old_value.c_str());
    return false;
}

void remove_link_item(ConfigStore* s, const char* key, const std::string& item) {
    std::vector<std::string> items = link_items(s, key);
    const auto end = std::remove(items.begin(), items.end(), item);
    if (end == items.end()) return;
    items.erase(end, items.end());
    config_set(s, kLink, nullptr, key, list_value(items).c_str());
}

// A file that was not read whole: "PATH line 3: <the reader's words> (<what such a line
// looks like>)", or "PATH could not be read: <reason>".
std::string unread_file_text(const std::string& path, const ConfigStore* s) {
    return path + (config_error_line(s) > 0 ? " " : " could not be read: ") + config_error_text(s);
}

// The same with what of the file is used: what was read before a bad line is.
std::string read_problem(const std::string& path, const ConfigStore* s) {
    if (int line = config_error_line(s); line > 0)
        return unread_file_text(path, s) + "; line " + std::to_string(line) +
               " and the lines after it are not used";
    return unread_file_text(path, s) + "; none of it is used";
}

// Reads the system-wide file's list; a missing file is normal.
void read_system_list(SettingsState& g) {
    g.system_names.clear();
    g.system_problem.clear();
    if (g.system_path.empty()) return;
    ConfigStorePtr s(config_new());
    if (!config_read(s.get(), g.system_path.c_str())) {
        struct stat st {};
        if (::stat(g.system_path.c_str(), &st) != 0 && errno == ENOENT) return;
        g.system_problem = read_problem(g.system_path, s.get());
    }
    // What was read before a bad line counts, as in the settings file.
    g.system_names = link_items(s.get(), kManufacturer);
}

}  // namespace

bool load_settings(const char* path) {
    SettingsState& g = state();
    if (g.store) return false;
    read_system_list(g);
    g.path = path ? path : "";
    g.store.reset(config_new());
    ConfigStore* s = g.store.get();
    const bool ok = config_read(s, g.path.c_str());
    g.keep_unreadable = false;
    g.load_reason.clear();
    g.load_problem.clear();
    if (ok) return true;
    struct stat st {};
    const bool exists = ::stat(g.path.c_str(), &st) == 0;
    if (!exists && errno == ENOENT) return false;  // the first run: nothing to read yet
    // Something that is not a regular file is never copied (nor replaced by a save).
    g.keep_unreadable = exists && S_ISREG(st.st_mode);
    // The reason, as a later failed save recalls it: the line and the reader's words.
    if (int line = config_error_line(s); line > 0)
        g.load_reason = "line " + std::to_string(line) + ": " + config_error_message(s);
    else
        g.load_reason = config_error_text(s);
    g.load_problem = read_problem(g.path, s);
    return false;
}

const std::string& settings_load_problem() { return state().load_problem; }

bool reload_settings(std::string* error) {
    SettingsState& g = state();
    if (!g.store) {
        if (error) *error = "no settings were loaded";
        return false;
    }
    ConfigStorePtr fresh(config_new());
    ConfigStore* s = fresh.get();
    if (!config_read(s, g.path.c_str())) {
        if (error) *error = unread_file_text(g.path, s);
        return false;
    }
    g.store = std::move(fresh);
    g.keep_unreadable = false;
    g.load_reason.clear();
    g.load_problem.clear();
    read_system_list(g);
    return true;
}

namespace {

void report_save_failure(const std::string& reason) {
    const std::string message =
        "the settings were not saved to \"" + state().path + "\": " + reason;
    std::fprintf(stderr, "%s: %s\n", state().program.c_str(), message.c_str());
    if (state().save_failure_handler) state().save_failure_handler(message);
}

}  // namespace

bool save_settings() {
    SettingsState& g = state();
    if (!g.store) return false;  // nothing loaded, so no file to write
    std::string kept;
    if (g.keep_unreadable) {
        std::string why;
        if (!config_keep_file(g.path, &kept, &why)) {
            report_save_failure("it could not be read at start-up (" + g.load_reason +
                                "), and keeping it aside failed (" + why + ")");
            return false;
        }
        g.keep_unreadable = false;
    }
    ConfigStore* s = g.store.get();
    const bool ok = config_write(s, g.path.c_str());
    if (!kept.empty())
        std::fprintf(stderr,
                     "%s: the settings file \"%s\" could not be read (%s); it was kept as "
                     "\"%s\"%s\n",
                     g.program.c_str(), g.path.c_str(), g.load_reason.c_str(), kept.c_str(),
                     ok ? " and a new one was written" : "");
    if (ok) return true;
    report_save_failure(*config_error_detail(s) ? config_error_detail(s) : config_error_message(s));
    return false;
}

void set_settings_program_name(const std::string& name) { state().program = name; }

void set_save_failure_handler(SaveFailureHandler handler) {
    state().save_failure_handler = std::move(handler);
}

DeviceSettings* device_settings(int32_t id) {
    auto& records = state().records;
    auto it = records.find(id);
    if (it != records.end()) return it->second.get();
    auto rec = std::make_unique<DeviceSettings>();
    rec->id = id;
    rec->id_text = hex_id(id);
    DeviceSettings* p = rec.get();
    records.emplace(id, std::move(rec));
    return p;
}

std::string device_name(const DeviceSettings* dev) {
    std::string def = "Device #" + (dev ? dev->id_text : hex_id(0));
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
    if (line <= 3) return kModuleOutput;
    return slot_module(section, (line - 4) / 4);
}

}  // namespace

int line_kind(const DeviceSettings* dev, int line) {
    if (line <= 3) return kModuleOutput;
    return slot_module(device_section(dev), (line - 4) / 4);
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
    // index (line - 4) for a line of an input slot.
    int kind = kind_of_line(section, line);
    std::string def = kind == kModuleOutput ? "Output #" : "Input #";
    end = std::to_chars(number, number + sizeof number, kind == kModuleInput ? line - 4 : line).ptr;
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

std::vector<std::string> settings_manufacturer_names() {
    return link_items(store(), kManufacturer);
}

std::vector<std::string> system_manufacturer_names() { return state().system_names; }

std::vector<std::string> declined_manufacturer_names() { return link_items(store(), kDeclined); }

std::vector<std::string> accepted_manufacturer_names() {
    static constexpr const char* kBuiltin[] = VEK_MANUFACTURER_NAMES_INIT;
    std::vector<std::string> names;
    const auto add = [&names](const std::string& name) {
        if (!contains(names, name)) names.push_back(name);
    };
    for (const char* const* p = kBuiltin; *p != nullptr; ++p) add(*p);
    for (const std::string& name : state().system_names) add(name);
    for (const std::string& name : settings_manufacturer_names()) add(name);
    return names;
}

bool manufacturer_name_recordable(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool accept_manufacturer_name(const std::string& name) {
    ConfigStore* s = store();
    if (!s || !manufacturer_name_recordable(name)) return false;
    if (!add_link_item(s, kManufacturer, name)) return false;
    remove_link_item(s, kDeclined, name);
    return true;
}

bool decline_manufacturer_name(const std::string& name) {
    ConfigStore* s = store();
    if (!s || !manufacturer_name_recordable(name)) return false;
    return add_link_item(s, kDeclined, name);
}

bool accept_manufacturer_name_system_wide(const std::string& name, std::string* problem) {
    SettingsState& g = state();
    const auto fail = [&](const std::string& reason) {
        if (problem) *problem = reason;
        return false;
    };
    if (!manufacturer_name_recordable(name))
        return fail("\"" + name + "\" is not a manufacturer string the switches can report");
    if (g.system_path.empty()) return fail("no system-wide settings file is configured");
    ConfigStorePtr s(config_new());
    if (!config_read(s.get(), g.system_path.c_str())) {
        struct stat st {};
        if (::stat(g.system_path.c_str(), &st) == 0 || errno != ENOENT) {
            return fail(unread_file_text(g.system_path, s.get()) + "; it was not changed");
        }
        s.reset(config_new());  // no file yet: a new one with the section alone
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(g.system_path).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail("the folder " + folder.string() + " could not be made: " + ec.message());
    }
    if (!add_link_item(s.get(), kManufacturer, name))
        return fail("\"" + name + "\" cannot be kept in " + g.system_path);
    if (!config_write(s.get(), g.system_path.c_str())) {
        const char* reason = *config_error_detail(s.get()) ? config_error_detail(s.get())
                                                           : config_error_message(s.get());
        return fail(g.system_path + " could not be written: " + reason);
    }
    if (!contains(g.system_names, name)) g.system_names.push_back(name);
    return true;
}

void set_system_settings_path(const std::string& path) { state().system_path = path; }

const std::string& system_settings_path() { return state().system_path; }

const std::string& system_settings_problem() { return state().system_problem; }

ConfigStore* settings_store() { return store(); }

const std::string& settings_path() { return state().path; }

void settings_reset_for_testing() {
    SettingsState& g = state();
    g.store.reset();
    g.path.clear();
    g.records.clear();
    g.keep_unreadable = false;
    g.load_reason.clear();
    g.load_problem.clear();
    g.system_names.clear();
    g.system_problem.clear();
    g.program = "vekmonitor";
}
