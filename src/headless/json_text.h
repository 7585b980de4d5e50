// JSON text for the programs without a window (vekctl, the MQTT bridge): one way to quote
// a string, so a name reads the same everywhere.
#pragma once

#include <string>
#include <string_view>

// The bytes as a quoted JSON string. Well-formed UTF-8 is kept as it is; other bytes are
// read as Latin-1, as the window shows them. Only what JSON requires is escaped: the
// quote, the backslash and the control characters below U+0020.
std::string json_string(std::string_view bytes);

inline const char* json_bool(bool value) { return value ? "true" : "false"; }
