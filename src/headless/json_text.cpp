#include "json_text.h"

#include <cstdio>

#include "text_encoding.h"

std::string json_string(std::string_view bytes) {
    const std::string text = utf8_from_settings(bytes);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                // Control characters are escaped: C0 and DEL, and the C1 controls
                // U+0080..U+009F (0xC2 0x80..0x9F in UTF-8), which terminals act on.
                unsigned code = 0x100;
                if (byte < 0x20 || byte == 0x7f) {
                    code = byte;
                } else if (byte == 0xc2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80) {
                    code = static_cast<unsigned char>(text[i + 1]);
                    ++i;
                }
                if (code < 0x100) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", code);
                    out += buf;
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}
