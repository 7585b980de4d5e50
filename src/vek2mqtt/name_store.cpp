// The bridge's own file of names.
#include "name_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "device_settings.h"
#include "json_text.h"
#include "switch_json.h"

namespace {

constexpr const char* kDevice = "Device";
constexpr int kLines = 12;

std::string line_key(int line) { return "Line:" + std::to_string(line); }

// Copies each name key the source section holds into the settings.
void lay_over(const ConfigStore* source, const char* section) {
    ConfigStore* settings = settings_store();
    if (settings == nullptr) return;
    if (config_has(source, kDevice, section, "Name"))
        config_set(settings, kDevice, section, "Name",
                   config_get(source, kDevice, section, "Name"));
    for (int line = 0; line < kLines; ++line) {
        const std::string key = line_key(line);
        if (config_has(source, kDevice, section, key.c_str()))
            config_set(settings, kDevice, section, key.c_str(),
                       config_get(source, kDevice, section, key.c_str()));
    }
}

std::string store_problem(const ConfigStore* store) {
    std::string why = config_error_message(store);
    const std::string detail = config_error_detail(store);
    if (!detail.empty()) why += " (" + detail + ")";
    if (config_error_line(store) > 0)
        why = "line " + std::to_string(config_error_line(store)) + ": " + why;
    return why;
}

}  // namespace

bool NameStore::Load(const std::string& file, std::string* why) {
    path = file;
    store.reset();
    problem.clear();
    if (path.empty()) {
        problem = "the bridge has no state file to keep names in (set [MQTT] StateFile)";
        return true;
    }
    ConfigStorePtr fresh(config_new());
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        store = std::move(fresh);  // the first name set creates it
        return true;
    }
    if (!config_read(fresh.get(), path.c_str())) {
        problem = "the state file " + json_string(path) + " cannot be read whole (" +
                  store_problem(fresh.get()) + "); it is left as it is";
        *why = problem;
        return false;
    }
    store = std::move(fresh);
    return true;
}

void NameStore::Apply() const {
    if (!store) return;
    const int count = config_section_count(store.get(), kDevice);
    for (int i = 0; i < count; ++i) {
        const char* section = config_section_name(store.get(), kDevice, i);
        if (section != nullptr && *section != '\0') lay_over(store.get(), section);
    }
}

bool NameStore::Set(int32_t id, const std::optional<std::string>& name,
                    const std::map<int, std::string>& lines, std::string* why) {
    if (!store) {
        *why = problem;
        return false;
    }
    // The change goes to a copy that replaces the names in use only once it is on disk.
    ConfigStorePtr next(config_new());
    config_read_text(next.get(), config_write_text(store.get()));
    const std::string section = switch_id_text(id);
    bool ok = true;
    if (name) ok = config_set(next.get(), kDevice, section.c_str(), "Name", name->c_str());
    for (const auto& [line, text] : lines)
        ok = ok &&
             config_set(next.get(), kDevice, section.c_str(), line_key(line).c_str(), text.c_str());
    if (!ok) {
        *why = "a name cannot be kept in the settings format (too long)";
        return false;
    }
    if (!config_write(next.get(), path.c_str())) {
        *why = "the state file " + json_string(path) +
               " cannot be written: " + store_problem(next.get());
        return false;
    }
    store = std::move(next);
    lay_over(store.get(), section.c_str());
    return true;
}
