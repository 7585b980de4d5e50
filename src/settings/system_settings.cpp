// The system-wide settings file: its "[Link]" list, read with the settings file and
// written by an administrator's accept.
#include "system_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "config_store.h"
#include "config_store_internal.h"
#include "vek_build_config.h"

namespace {

constexpr const char* kLink = "Link";
constexpr const char* kManufacturer = "Manufacturer";

struct SystemState {
    std::string path = VEK_SYSTEM_SETTINGS_FILE;
    std::vector<std::string> names;
    std::string problem;  // what went wrong reading it
};

SystemState& state() {
    static SystemState s;
    return s;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void read_system_settings() {
    SystemState& g = state();
    g.names.clear();
    g.problem.clear();
    if (g.path.empty()) return;
    ConfigStorePtr s(config_new());
    if (!config_read(s.get(), g.path.c_str())) {
        struct stat st {};
        if (::stat(g.path.c_str(), &st) != 0 && errno == ENOENT) return;
        g.problem = config_read_problem(g.path, s.get());
    }
    // What was read before a bad line counts, as in the settings file.
    g.names = config_list_items(s.get(), kLink, nullptr, kManufacturer);
}

void system_settings_reset_for_testing() {
    state().names.clear();
    state().problem.clear();
}

std::vector<std::string> system_manufacturer_names() { return state().names; }

bool manufacturer_name_recordable(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

namespace {

// A new system-wide file holding the string alone, in a folder made when missing.
bool write_new_file(const std::string& path, const std::string& name, std::string* problem) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        *problem = "the folder " + folder.string() + " could not be made: " + ec.message();
        return false;
    }
    ConfigStorePtr s(config_new());
    if (!config_list_add(s.get(), kLink, nullptr, kManufacturer, name)) {
        *problem = "\"" + name + "\" cannot be kept in " + path;
        return false;
    }
    if (!config_write(s.get(), path.c_str())) {
        const char* reason = *config_error_detail(s.get()) ? config_error_detail(s.get())
                                                           : config_error_message(s.get());
        *problem = path + " could not be written: " + reason;
        return false;
    }
    return true;
}

}  // namespace

// The file is an administrator's, edited by hand: the string goes in as one more line of its
// [Link] section, and every other byte stays as it was.
bool accept_manufacturer_name_system_wide(const std::string& name, std::string* problem) {
    SystemState& g = state();
    std::string why;
    const auto fail = [&](const std::string& reason) {
        if (problem) *problem = reason;
        return false;
    };
    if (!manufacturer_name_recordable(name))
        return fail("\"" + name + "\" is not a manufacturer string the switches can report");
    if (g.path.empty()) return fail("no system-wide settings file is configured");

    const auto unread = [&](const ConfigStore* store) {
        return fail(config_unread_text(g.path, store) + "; it was not changed");
    };
    ConfigStorePtr s(config_new());
    if (!config_read(s.get(), g.path.c_str())) {
        struct stat st {};
        if (::stat(g.path.c_str(), &st) == 0 || errno != ENOENT) return unread(s.get());
        if (!write_new_file(g.path, name, &why)) return fail(why);
        if (!contains(g.names, name)) g.names.push_back(name);
        return true;
    }
    // The text as it is, read again for the edit (and checked again, should it have changed).
    std::string text;
    const char* message = nullptr;
    s.reset(config_new());
    if (!config_read_file(g.path, &text, &message, &why))
        return fail(g.path + " could not be read: " + why + "; it was not changed");
    if (!config_read_text(s.get(), text)) return unread(s.get());
    std::vector<std::string> items = config_list_items(s.get(), kLink, nullptr, kManufacturer);
    if (!contains(items, name)) {
        std::string edited = text;
        items.push_back(name);
        ConfigStorePtr check(config_new());
        if (!config_text_add_param(&edited, kLink, kManufacturer, config_list_item_text(name)) ||
            !config_read_text(check.get(), edited) ||
            config_list_items(check.get(), kLink, nullptr, kManufacturer) != items)
            return fail("\"" + name + "\" cannot be kept in " + g.path);
        if (!config_replace_file(g.path, edited, &message, &why))
            return fail(g.path + " could not be written: " + why);
    }
    if (!contains(g.names, name)) g.names.push_back(name);
    return true;
}

void set_system_settings_path(const std::string& path) { state().path = path; }

const std::string& system_settings_path() { return state().path; }

const std::string& system_settings_problem() { return state().problem; }
