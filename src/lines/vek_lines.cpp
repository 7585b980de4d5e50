// The Id's text form.
#include "vek_lines.h"

#include <charconv>
#include <cstdio>

std::string device_id_text(int32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
    return buf;
}

bool parse_device_id_text(std::string_view text, int32_t* id) {
    if (text.size() < 4 || text.size() > 8) return false;
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value, 16);
    if (ec != std::errc() || p != end) return false;
    if (device_id_text(static_cast<int32_t>(value)) != text) return false;
    *id = static_cast<int32_t>(value);
    return true;
}
