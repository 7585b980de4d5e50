// Names in the settings file are bytes of no stated encoding. Names typed in the programs
// are stored as UTF-8; a file edited in a legacy encoding may hold other bytes. Everything
// that shows a name (the window, JSON output, MQTT payloads) goes through these two
// functions, so a name always reads the same and invalid text never reaches a toolkit or a
// JSON parser.
#pragma once

#include <string>
#include <string_view>

// True when the bytes are well-formed UTF-8: shortest forms only, no encoded surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF.
bool utf8_valid(std::string_view bytes);

// The bytes as UTF-8 text: well-formed UTF-8 unchanged; anything else read byte for byte
// as Latin-1 (each byte its own code point), so no byte is lost or turned into another.
std::string utf8_from_settings(std::string_view bytes);
