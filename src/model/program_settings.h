// A program's settings, loaded the same way by the window, vekctl and the bridge: the
// settings file, the system-wide file's "[Link]" list with it, and the manufacturer strings
// the scan accepts from then on (the build's, the system-wide file's and the settings
// file's together). What each program does with a problem is its own affair: the window
// shows it, vekctl warns, the bridge refuses to start.
#pragma once

#include <string>
#include <vector>

struct ProgramSettings {
    // No settings file is there: the first run, everything at its default.
    bool missing = false;
    // The settings file is there but could not be read whole: one line that names it and
    // says what is not used ("PATH line 3: invalid header syntax; the rest of the file is
    // not used"). Empty when it was read whole or is missing.
    std::string problem;
    // The same for the system-wide file; empty as well when the system-wide file is the
    // settings file itself (its problem is then said once, above).
    std::string system_problem;

    // The problems above that are not empty, the settings file's first.
    std::vector<std::string> Problems() const;
};

// Loads the settings file at path once (see load_settings); program starts the settings
// layer's own lines on standard error ("vekctl: the settings were not saved ...").
ProgramSettings load_program_settings(const std::string& program, const std::string& path);

// The problems of the settings loaded now, as load_program_settings gave them (and as a
// reload leaves them), one line each, the settings file's first.
std::vector<std::string> program_settings_problems();

// Reads the settings file again (see reload_settings) and hands the scan the manufacturer
// strings that are accepted now. False, with *error saying why, when the file cannot be
// read whole: the settings in use are kept.
bool reload_program_settings(std::string* error);
