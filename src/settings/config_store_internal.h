// Internals of the settings store shared with its tests and the per-device layer.
#pragma once

#include <cstddef>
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

// The messages the store keeps for a failed read or write of a file (the reason in words
// goes with them, see config_error_detail).
inline constexpr const char* kConfigMsgOpen = "couldn't open the file";
inline constexpr const char* kConfigMsgWrite = "couldn't write the file";
inline constexpr const char* kConfigMsgNotRegular = "not a regular file";
inline constexpr const char* kConfigMsgTooLarge = "file too large (max 16 MiB)";

// Largest file the reader takes and the writer writes: room for some 80,000 devices, and
// a bound on the memory a settings path can make the programs take.
inline constexpr size_t kConfigMaxFileSize = size_t{16} << 20;

// Reads the whole regular file at path into *data. Never blocks on something that is not
// a regular file (a FIFO, a device, a folder) and never reads more than
// kConfigMaxFileSize bytes. On failure *message is one of the messages above, *detail the
// reason in words ("Permission denied", "it is a folder, not a regular file") and the
// result is false.
bool config_read_file(const std::string& path, std::string* data, const char** message,
                      std::string* detail);

// Writes data over path the safe way: a temporary file in the same folder, every write,
// the flush to disk and the close checked, then renamed over the old file and the folder
// synced. A symbolic link is written through (to the file it names, created when
// missing) and stays a link. The old file's permissions are kept. Something that is not a
// regular file is never replaced, and a folder that cannot take the temporary file means
// no save (the file is never rewritten in place). On failure the old file is untouched,
// *message and *detail (when given) say what failed, and the result is false. After a
// successful save, temporary files that earlier saves of this file left behind (the
// writer was killed) are removed; one that a running writer holds is not.
bool config_replace_file(const std::string& path, std::string_view data, const char** message,
                         std::string* detail);

// Keeps the file at path beside it as <path>.unreadable-<date>-<time>[-n], as a hard link
// (instant, no space needed) or, where that is not possible, as a copy. True with *kept
// the new name, or with *kept empty when nothing is at path. False with *detail the reason
// when it cannot be kept; something that is not a regular file is never kept.
bool config_keep_file(const std::string& path, std::string* kept, std::string* detail);

// Test hook: make a step of the safe writes and of keeping a file fail, with the given
// errno (0: a usual one for the step), until reset with None (which clears every step).
// Several steps may fail at once.
enum class ConfigWriteFault {
    None,
    Open,         // creating the temporary file
    Permissions,  // giving it the old file's permissions
    Write,        // half of the data is written, then the write fails
    Sync,
    Close,
    Rename,
    KeepLink,  // keeping an unreadable file as a hard link
    KeepCopy,  // keeping it as a copy: the copy's write fails
};
void config_inject_write_fault_for_testing(ConfigWriteFault fault, int error = 0);
