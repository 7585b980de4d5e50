// Whole-text number rules for what the user types: the number is read from the entire
// text, with optional leading white space, an optional sign, for base 16 an optional 0x
// or 0X prefix, at least one digit and nothing after.
#pragma once

#include <cstdint>
#include <string_view>

// Unsigned 32-bit: a value beyond 32 bits fails; a minus sign negates modulo 2^32.
bool parse_whole_unsigned(std::string_view text, int base, uint32_t* out);
// Signed 32-bit: a value outside the signed 32-bit range fails.
bool parse_whole_signed(std::string_view text, int base, int32_t* out);
