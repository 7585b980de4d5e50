// Internals of the settings store shared with its tests and the per-device layer.
#pragma once

#include <string>
#include <string_view>

struct ConfigStore;
struct ConfigSection;

// A section found once for several look-ups (null when missing; a null name means the
// first section of the type), and the value of a key in it ("" when missing or no
// section). The section stays valid until it is removed or the store is freed.
const ConfigSection* config_find_section(const ConfigStore* store, const char* type,
                                         const char* name);
const char* config_section_value(const ConfigSection* section, std::string_view key);

// Longest line the reader accepts, without its line feed (1023 with it).
constexpr size_t kConfigMaxLineText = 1022;

// A value as the file would give it back: leading white space of the first line and
// trailing white space of every line removed, trailing white space of the whole text
// removed.
std::string config_normalise_value(std::string_view text);

// True when the parameter can be written as lines of at most kConfigMaxLineText
// characters that read back as the same key and value.
bool config_param_writable(std::string_view key, std::string_view value);

// Writes data over path the safe way: a temporary file in the same folder, every write,
// the flush to disk and the close checked, then renamed over the old file and the folder
// synced. The old file's permissions are kept. On failure the old file is untouched,
// *error (when given) says what failed, and the result is false.
bool config_replace_file(const std::string& path, std::string_view data, std::string* error);

// Test hook: make the next safe writes fail at the given step until reset to None.
enum class ConfigWriteFault { None, Open, Write, Sync, Close, Rename };
void config_inject_write_fault_for_testing(ConfigWriteFault fault);
