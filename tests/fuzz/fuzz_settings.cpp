// Settings reader: any bytes must read without crashing; what the reader accepts must
// survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ConfigStorePtr first(config_new());
    if (!config_read_text(first.get(), text)) return 0;
    std::string written = config_write_text(first.get());
    ConfigStorePtr second(config_new());
    if (!config_read_text(second.get(), written)) std::abort();  // writer made a bad file
    if (config_write_text(second.get()) != written) std::abort();  // read back differently
    return 0;
}
