// The program's settings session: the settings store, loaded, reloaded and saved, with the
// failures of each told in one line.
#include "settings_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "config_store.h"
#include "config_store_internal.h"
#include "system_settings.h"

namespace {

struct SessionState {
    ConfigStorePtr store;
    std::string path;
    // The file was there but could not be read whole: keep it aside before the first save.
    bool keep_unreadable = false;
    // Why the file could not be read ("line 3: invalid header syntax", "Permission
    // denied"), and the same as a line for the user; both empty when it was read whole or
    // there was none.
    std::string load_reason;
    std::string load_problem;
    SaveFailureHandler save_failure_handler;
    std::string program = "vekmonitor";  // the name that starts the lines on standard error
};

SessionState& state() {
    static SessionState s;
    return s;
}

void report_save_failure(const std::string& reason) {
    const std::string message =
        "the settings were not saved to \"" + state().path + "\": " + reason;
    std::fprintf(stderr, "%s: %s\n", state().program.c_str(), message.c_str());
    if (state().save_failure_handler) state().save_failure_handler(message);
}

}  // namespace

bool load_settings(const char* path) {
    SessionState& g = state();
    if (g.store) return false;
    read_system_settings();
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
    g.load_problem = config_read_problem(g.path, s);
    return false;
}

const std::string& settings_load_problem() { return state().load_problem; }

bool reload_settings(std::string* error) {
    SessionState& g = state();
    if (!g.store) {
        if (error) *error = "no settings were loaded";
        return false;
    }
    ConfigStorePtr fresh(config_new());
    ConfigStore* s = fresh.get();
    if (!config_read(s, g.path.c_str())) {
        if (error) *error = config_unread_text(g.path, s);
        return false;
    }
    g.store = std::move(fresh);
    g.keep_unreadable = false;
    g.load_reason.clear();
    g.load_problem.clear();
    read_system_settings();
    return true;
}

bool save_settings() {
    SessionState& g = state();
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

ConfigStore* settings_store() { return state().store.get(); }

const std::string& settings_path() { return state().path; }

void settings_reset_for_testing() {
    SessionState& g = state();
    g.store.reset();
    g.path.clear();
    g.keep_unreadable = false;
    g.load_reason.clear();
    g.load_problem.clear();
    g.program = "vekmonitor";
    system_settings_reset_for_testing();
}
