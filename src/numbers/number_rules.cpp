#include "number_rules.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads sign and magnitude; fails on no digits, trailing text, or a magnitude above limit.
bool parse_magnitude(std::string_view text, int base, uint64_t limit, bool* negative,
                     uint64_t* magnitude) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    *negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        *negative = text[i] == '-';
        ++i;
    }
    // A 0x prefix counts only when a hexadecimal digit follows it; a bare "0x" reads the 0
    // and stops at the x, which is then trailing text.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && digit_value(text[i + 2]) < 16) {
        i += 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i) {
        int d = digit_value(text[i]);
        if (d >= base) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > limit) return false;
        ++digits;
    }
    if (digits == 0 || i != text.size()) return false;
    *magnitude = value;
    return true;
}

}  // namespace

bool parse_whole_unsigned(std::string_view text, int base, uint32_t* out) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (base < 2 || base > 36) return false;
    if (!parse_magnitude(text, base, 0xFFFFFFFFull, &negative, &magnitude)) return false;
    uint32_t value = static_cast<uint32_t>(magnitude);
    *out = negative ? static_cast<uint32_t>(0u - value) : value;
    return true;
}

bool parse_whole_signed(std::string_view text, int base, int32_t* out) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (base < 2 || base > 36) return false;
    if (!parse_magnitude(text, base, 0x80000000ull, &negative, &magnitude)) return false;
    if (!negative && magnitude > 0x7FFFFFFFull) return false;
    *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
    return true;
}
