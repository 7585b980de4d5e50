// Texts from the settings file on their way to the toolkit. Names in the file are bytes:
// valid UTF-8 is shown as it is, anything else byte for byte as Latin-1, so the toolkit
// never sees invalid text (an encoded surrogate, a code point beyond U+10FFFF) and no name
// shows as nothing.
#pragma once

#include <wx/string.h>

#include <string>

#include "text_encoding.h"

inline wxString wx_text_from_settings(const std::string& bytes) {
    const std::string text = utf8_from_settings(bytes);
    return wxString::FromUTF8(text.data(), text.size());
}
