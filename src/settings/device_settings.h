// Per-device settings: the one settings store of the program, loaded once and saved on
// demand, and the keys of each device's "Device" section.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ConfigStore;

enum class ShowMode : int { Always = 0, Default = 1, Never = 2, Ignore = 3 };

// Module codes: the kind of a slot and of a line.
constexpr int kModuleNone = 0;
constexpr int kModuleInput = 4;
constexpr int kModuleOutput = 15;

struct DeviceSettings {
    int32_t id = 0;
    std::string id_text;  // "%04x" of the id: the name of the device's section
};

// True when the file was read whole; false when settings were loaded before or the read
// failed (the program goes on with what could be read). A file that is there but could
// not be read whole is kept aside (<path>.unreadable-<date>-<time>) before the first save;
// something that is not a regular file (a folder, a FIFO, a device) is never read, kept
// or replaced.
bool load_settings(const char* path);
// What went wrong reading the settings file, as one line that names it, with what such a
// line looks like and what of the file is used: "PATH line 3: invalid dictionary line syntax
// (a line is "[Section]" or "Key = value"); line 3 and the lines after it are not used",
// "PATH could not be read: Permission denied; none of it is used". Empty when the file was
// read whole or there was none (the first run).
const std::string& settings_load_problem();
// True when the file was written (safely: the old file stays intact on any failure).
// A failure leaves the settings in memory as they were, so a later save can succeed.
bool save_settings();

// Reads the file load_settings was given once more and, when it reads whole, puts its
// content in place of the settings in memory (for a program that re-reads its settings on
// request), and the system-wide file's list with it; records handed out stay valid. False,
// with the settings unchanged and *error
// (when given) saying why ("PATH line 3: invalid header syntax (a section line is ...)"),
// when nothing was loaded or the file cannot be read whole.
bool reload_settings(std::string* error);

// Every failed save is reported as one line that names the file and the reason ("the
// settings were not saved to "PATH": writing the new file failed (No space left on
// device)"); it goes to standard error and to this handler (the window shows it), once
// per failed save. Null removes the handler.
using SaveFailureHandler = std::function<void(const std::string& message)>;
void set_save_failure_handler(SaveFailureHandler handler);
// The program name that starts the settings layer's own lines on standard error
// ("vekmonitor" unless set).
void set_settings_program_name(const std::string& name);

// The record of an Id, created on first request; records stay valid until the end.
DeviceSettings* device_settings(int32_t id);

std::string device_name(const DeviceSettings* dev);
void set_device_name(DeviceSettings* dev, const std::string& name);
ShowMode show_mode(const DeviceSettings* dev);
void set_show_mode(DeviceSettings* dev, ShowMode mode);
std::string line_name(const DeviceSettings* dev, int line);
void set_line_name(DeviceSettings* dev, int line, const std::string& name);
int line_kind(const DeviceSettings* dev, int line);
int module_type(const DeviceSettings* dev, int slot);
void set_module_type(DeviceSettings* dev, int slot, int code, bool seen);
std::vector<int32_t> always_shown_ids();

// ---- Manufacturer strings: the "[Link]" sections ----------------------------------------
// The switches are recognised by their USB manufacturer string. Three lists accept strings,
// and each only adds to the others: the build's own (VEK_MANUFACTURER_NAMES), the
// system-wide file's "[Link]" section (the only part of that file that is read), and the
// settings file's "[Link]" section. The settings file's "Declined" strings are those the
// user said no to: nobody asks about them again, and they take nothing away from the lists.
// Items of a list key are split by the list rule (a comma separates items; an item in
// double quotes may hold commas, and "" in quotes is one quote); repeated lines add items;
// empty items are skipped.

// The strings accepted for the scan: the build's, the system-wide file's, the settings
// file's, in that order, each once. Every program hands this list to the link layer.
std::vector<std::string> accepted_manufacturer_names();
// The settings file's "Manufacturer" items; empty when the section or key is missing.
std::vector<std::string> settings_manufacturer_names();
// The system-wide file's "Manufacturer" items, as load_settings read them.
std::vector<std::string> system_manufacturer_names();
// The settings file's "Declined" items.
std::vector<std::string> declined_manufacturer_names();

// Whether a text can be kept as a manufacturer string: not empty, and 7-bit printable text
// only, as the scan compares the switches' strings (anything else reads as '?' there).
bool manufacturer_name_recordable(const std::string& name);
// Records the string in the settings file's "Manufacturer" list (unless it is there) and
// drops it from "Declined"; the caller saves. False, changing nothing, when the string is
// not recordable or no settings are loaded.
bool accept_manufacturer_name(const std::string& name);
// Records the string in the settings file's "Declined" list (unless it is there); the
// caller saves. False as for accept_manufacturer_name.
bool decline_manufacturer_name(const std::string& name);
// Adds the string to the system-wide file's "Manufacturer" list and writes that file
// (safely; its folder is made when missing). False with the reason in *problem when the
// string is not recordable, the file is there but cannot be read whole (it is then left
// alone), or it cannot be written. The lists in memory take the string on success.
bool accept_manufacturer_name_system_wide(const std::string& name, std::string* problem);

// The system-wide file: the build setting VEK_SYSTEM_SETTINGS_FILE
// (/etc/vekmonitor/vekmonitor.conf) unless set otherwise before load_settings; an empty
// path reads none. A missing file is normal.
void set_system_settings_path(const std::string& path);
const std::string& system_settings_path();
// What went wrong reading the system-wide file, as one line that names it; empty when it
// was read whole or is not there.
const std::string& system_settings_problem();

// The loaded store (null before load_settings) and its path.
ConfigStore* settings_store();
const std::string& settings_path();

// Forgets the loaded store, its path, every record, the system-wide list and the program
// name (not the system-wide file's path). For tests only.
void settings_reset_for_testing();
