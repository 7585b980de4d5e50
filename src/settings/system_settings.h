// The system-wide settings file: its "[Link]" section lists manufacturer strings for every
// user and service of the machine, and nothing else of it is read. Read with the settings
// file (load_settings, reload_settings); written by an administrator's accept.
#pragma once

#include <string>
#include <vector>

// The system-wide file: the build setting VEK_SYSTEM_SETTINGS_FILE
// (/etc/vekmonitor/vekmonitor.conf) unless set otherwise before load_settings; an empty
// path reads none. A missing file is normal.
void set_system_settings_path(const std::string& path);
const std::string& system_settings_path();
// What went wrong reading the system-wide file, as one line that names it; empty when it
// was read whole or is not there.
const std::string& system_settings_problem();
// The system-wide file's "Manufacturer" items, as the last read found them.
std::vector<std::string> system_manufacturer_names();

// Whether a text can be kept as a manufacturer string: not empty, and 7-bit printable text
// only, as the scan compares the switches' strings (anything else reads as '?' there).
bool manufacturer_name_recordable(const std::string& name);

// Adds the string to the system-wide file's "Manufacturer" list and writes that file
// (safely; its folder is made when missing). False with the reason in *problem when the
// string is not recordable, the file is there but cannot be read whole (it is then left
// alone), or it cannot be written. The list in memory takes the string on success.
bool accept_manufacturer_name_system_wide(const std::string& name, std::string* problem);

// Reads the system-wide file's list again (the settings session does, at every load and
// reload), and forgets it (not the path) for a test that starts over.
void read_system_settings();
void system_settings_reset_for_testing();
