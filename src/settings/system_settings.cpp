// The system-wide settings file: its "[Link]" list, read with the settings file and
// written by an administrator's accept.
#include "system_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "config_store.h"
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

bool accept_manufacturer_name_system_wide(const std::string& name, std::string* problem) {
    SystemState& g = state();
    const auto fail = [&](const std::string& reason) {
        if (problem) *problem = reason;
        return false;
    };
    if (!manufacturer_name_recordable(name))
        return fail("\"" + name + "\" is not a manufacturer string the switches can report");
    if (g.path.empty()) return fail("no system-wide settings file is configured");
    ConfigStorePtr s(config_new());
    if (!config_read(s.get(), g.path.c_str())) {
        struct stat st {};
        if (::stat(g.path.c_str(), &st) == 0 || errno != ENOENT) {
            return fail(config_unread_text(g.path, s.get()) + "; it was not changed");
        }
        s.reset(config_new());  // no file yet: a new one with the section alone
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(g.path).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail("the folder " + folder.string() + " could not be made: " + ec.message());
    }
    if (!config_list_add(s.get(), kLink, nullptr, kManufacturer, name))
        return fail("\"" + name + "\" cannot be kept in " + g.path);
    if (!config_write(s.get(), g.path.c_str())) {
        const char* reason = *config_error_detail(s.get()) ? config_error_detail(s.get())
                                                           : config_error_message(s.get());
        return fail(g.path + " could not be written: " + reason);
    }
    if (!contains(g.names, name)) g.names.push_back(name);
    return true;
}

void set_system_settings_path(const std::string& path) { state().path = path; }

const std::string& system_settings_path() { return state().path; }

const std::string& system_settings_problem() { return state().problem; }
