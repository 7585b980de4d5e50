// Whole-text number rules: no crash, and the signed and unsigned readings agree on every
// text that the signed rule accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "number_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int base : {10, 16}) {
        int32_t s = 0;
        uint32_t u = 0;
        bool signed_ok = parse_whole_signed(text, base, &s);
        bool unsigned_ok = parse_whole_unsigned(text, base, &u);
        if (signed_ok && (!unsigned_ok || static_cast<uint32_t>(s) != u)) std::abort();
    }
    return 0;
}
