// A program's settings and the manufacturer strings its scans accept.
#include "program_settings.h"

#include "device_settings.h"
#include "vek_link.h"

std::vector<std::string> ProgramSettings::Problems() const {
    std::vector<std::string> lines;
    if (!problem.empty()) lines.push_back(problem);
    if (!system_problem.empty()) lines.push_back(system_problem);
    return lines;
}

namespace {

// The system-wide file's problem, unless that file is the settings file (said once then).
std::string system_problem() {
    return system_settings_path() != settings_path() ? system_settings_problem() : std::string();
}

}  // namespace

ProgramSettings load_program_settings(const std::string& program, const std::string& path) {
    set_settings_program_name(program);
    ProgramSettings loaded;
    const bool whole = load_settings(path.c_str());
    loaded.problem = settings_load_problem();
    loaded.missing = !whole && loaded.problem.empty();
    loaded.system_problem = system_problem();
    link_set_manufacturer_names(accepted_manufacturer_names());
    return loaded;
}

std::vector<std::string> program_settings_problems() {
    ProgramSettings now;
    now.problem = settings_load_problem();
    now.system_problem = system_problem();
    return now.Problems();
}

bool reload_program_settings(std::string* error) {
    if (!reload_settings(error)) return false;
    link_set_manufacturer_names(accepted_manufacturer_names());
    return true;
}
