// Manufacturer strings: the "[Link]" sections. The switches are recognised by their USB
// manufacturer string. Three lists accept strings, and each only adds to the others: the
// build's own (VEK_MANUFACTURER_NAMES), the system-wide file's "[Link]" section (see
// system_settings.h), and the settings file's "[Link]" section. The settings file's
// "Declined" strings are those the user said no to: nobody asks about them again, and they
// take nothing away from the lists. Items of a list key are split by the list rule (a comma
// separates items; an item in double quotes may hold commas, and "" in quotes is one
// quote); repeated lines add items; empty items are skipped.
#pragma once

#include <string>
#include <vector>

#include "system_settings.h"

// The strings accepted for the scan: the build's, the system-wide file's, the settings
// file's, in that order, each once. Every program hands this list to the link layer.
std::vector<std::string> accepted_manufacturer_names();
// The settings file's "Manufacturer" items; empty when the section or key is missing.
std::vector<std::string> settings_manufacturer_names();
// The settings file's "Declined" items.
std::vector<std::string> declined_manufacturer_names();

// Records the string in the settings file's "Manufacturer" list (unless it is there) and
// drops it from "Declined"; the caller saves. False, changing nothing, when the string is
// not recordable or no settings are loaded.
bool accept_manufacturer_name(const std::string& name);
// Records the string in the settings file's "Declined" list (unless it is there); the
// caller saves. False as for accept_manufacturer_name.
bool decline_manufacturer_name(const std::string& name);
