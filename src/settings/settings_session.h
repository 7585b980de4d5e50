// The program's settings session: the one settings store of the program, loaded once from
// its settings file, read again on request, saved on demand, and every failure of these
// told in one line that names the file. The system-wide file's list is read with it.
#pragma once

#include <functional>
#include <string>

struct ConfigStore;

// True when the file was read whole; false when settings were loaded before or the read
// failed (the program goes on with what could be read). A file that is there but could
// not be read whole is kept aside (<path>.unreadable-<date>-<time>) before the first save;
// something that is not a regular file (a folder, a FIFO, a device) is never read, kept
// or replaced.
bool load_settings(const char* path);
// What went wrong reading the settings file, as one line that names it: "PATH line 3:
// invalid header syntax; the rest of the file is not used", "PATH could not be read:
// Permission denied; none of it is used". Empty when the file was read whole or there was
// none (the first run).
const std::string& settings_load_problem();
// True when the file was written (safely: the old file stays intact on any failure).
// A failure leaves the settings in memory as they were, so a later save can succeed.
bool save_settings();

// Reads the file load_settings was given once more and, when it reads whole, puts its
// content in place of the settings in memory (for a program that re-reads its settings on
// request), and the system-wide file's list with it; records handed out stay valid. False,
// with the settings unchanged and *error
// (when given) saying why ("PATH line 3: invalid header syntax"), when nothing was loaded
// or the file cannot be read whole.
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

// The loaded store (null before load_settings) and its path.
ConfigStore* settings_store();
const std::string& settings_path();

// Forgets the loaded store, its path, the system-wide list and the program name (not the
// system-wide file's path; the per-device records, which hold only their Id, stay). For
// tests only.
void settings_reset_for_testing();
