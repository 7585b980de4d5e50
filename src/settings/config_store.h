// The settings file's store: section types, sections and parameters in creation order,
// read from and written to an INI-like text file. Texts are 8-bit bytes, no encoding.
// Functions return bool and keep the line and message of the last read or write failure
// in the store; getters never fail and return the empty text or the given default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ConfigStore;  // defined in config_store.cpp

ConfigStore* config_new();
void config_free(ConfigStore* store);

struct ConfigStoreDeleter {
    void operator()(ConfigStore* store) const { config_free(store); }
};
using ConfigStorePtr = std::unique_ptr<ConfigStore, ConfigStoreDeleter>;

// Adds the file's content to the store. False when the file cannot be opened, is not a
// regular file, is larger than 16 MiB, or a line is bad; what was read before the bad line
// stays in the store.
bool config_read(ConfigStore* store, const char* path);
// Same, from text in memory (the reader used by config_read).
bool config_read_text(ConfigStore* store, const std::string& text);
// Writes the whole store over the file, safely (a new file beside it put in place). False
// when the file cannot be written; the old file is then as it was.
bool config_write(ConfigStore* store, const char* path);
// The text config_write would write.
std::string config_write_text(const ConfigStore* store);

// Line of the last read failure (from 1), -1 when none; message of the last failure or "".
int config_error_line(const ConfigStore* store);
const char* config_error_message(const ConfigStore* store);
// The last failure for a user: for a bad line its number, the message and what such a line
// looks like ("line 3: invalid dictionary line syntax (a line is "[Section]" or "Key =
// value")"); else the reason (the detail below, or the message); "" when none.
std::string config_error_text(const ConfigStore* store);
// The reason for the last failure to read or write a file, in words ("Permission denied",
// "it is a folder, not a regular file", "writing the new file failed (No space left on
// device)"); "" when none, and for a bad line (its line and message say it all).
const char* config_error_detail(const ConfigStore* store);
// A file the store could not read whole, for a user: "PATH line 3: <the reader's words>
// (<what such a line looks like>)", or "PATH could not be read: <reason>".
std::string config_unread_text(const std::string& path, const ConfigStore* store);
// The same with what of the file is used: "...; line 3 and the lines after it are not
// used" (what came before a bad line is), or "...; none of it is used".
std::string config_read_problem(const std::string& path, const ConfigStore* store);

int config_type_count(const ConfigStore* store);
int config_section_count(const ConfigStore* store, const char* type);
const char* config_section_name(const ConfigStore* store, const char* type, int index);

// A null name means the first section of the type. Returned texts stay valid until the
// value is changed or the store is freed.
const char* config_get(const ConfigStore* store, const char* type, const char* name,
                       const char* key);
// Whether the section holds the key, with any value (the empty one included).
bool config_has(const ConfigStore* store, const char* type, const char* name, const char* key);
const char* config_get_or(const ConfigStore* store, const char* type, const char* name,
                          const char* key, const char* def);
const char* config_get_qualified(const ConfigStore* store, const char* type, const char* name,
                                 const char* key, const char* qualifier, const char* def);
int32_t config_get_long(const ConfigStore* store, const char* type, const char* name,
                        const char* key, int32_t def);
int32_t config_get_qualified_long(const ConfigStore* store, const char* type, const char* name,
                                  const char* key, const char* qualifier, int32_t def);

// Setters return false (and change nothing) for a type, name or key that the reader
// could not read back.
bool config_set(ConfigStore* store, const char* type, const char* name, const char* key,
                const char* text);
bool config_add(ConfigStore* store, const char* type, const char* name, const char* key,
                const char* text);
bool config_add_long(ConfigStore* store, const char* type, const char* name, const char* key,
                     int32_t number);
void config_remove_section(ConfigStore* store, const char* type, const char* name);

// Items of a list value (commas, double-quoted items).
std::vector<std::string> config_split_list(const char* text);

// List keys, read and changed item by item by the list rule above. A null name means the
// first section of the type, as for config_get.
// The non-empty items of the key's value (none when the type, section or key is missing).
std::vector<std::string> config_list_items(const ConfigStore* store, const char* type,
                                           const char* name, const char* key);
// Adds the item (unless it is there) as a line of the file would: true when the value then
// reads back with it; false, with the value as it was, when it cannot be kept so.
bool config_list_add(ConfigStore* store, const char* type, const char* name, const char* key,
                     const std::string& item);
// Takes every copy of the item out of the value.
void config_list_remove(ConfigStore* store, const char* type, const char* name, const char* key,
                        const std::string& item);
// The item as a list value holds it: quoted when a bare item would not read back the same.
std::string config_list_item_text(const std::string& item);

// Adds the line "key = value" to the text of a settings file that reads whole, where the
// reader adds it to the first section of the type: after the last line of that section's
// parameters, or right after the header that opens it when it has none. Without such a
// section, "[type]" and the line go at the end, after a blank line. Every other byte stays
// as it was (comments, blank lines, order, other sections, the file's line ends). False,
// with the text unchanged, when the key or value cannot be such a line or a header of the
// text is bad.
bool config_text_add_param(std::string* text, const char* type, const char* key,
                           const std::string& value);
