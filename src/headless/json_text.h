// JSON text for the programs without a window (vekctl, the MQTT bridge): one way to quote
// a string, so a name reads the same everywhere.
#pragma once

#include <string>
#include <string_view>

// The bytes as a quoted JSON string. Well-formed UTF-8 is kept as it is; other bytes are
// read as Latin-1, as the window shows them. Escaped: the quote, the backslash and every
// control character (U+0000..U+001F as JSON requires, and DEL and U+0080..U+009F, which
// JSON allows raw but a terminal or a log acts on).
std::string json_string(std::string_view bytes);

inline const char* json_bool(bool value) { return value ? "true" : "false"; }
