// Serial number parsing: any text, no crash, no undefined behaviour (the accumulator wraps).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vek_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t a = -1, b = -1, id = -1;
    link_parse_serial(text.c_str(), &a, &b, &id);
    // The Id is stored only once two colons have been read.
    if (id != -1 && text.find(':') == std::string::npos) std::abort();
    return 0;
}
