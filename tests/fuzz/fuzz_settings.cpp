// Settings reader: any bytes must read without crashing; what the reader accepts must
// survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The list rule of multi-item values takes any text too.
    (void)config_split_list(text.c_str());
    ConfigStorePtr first(config_new());
    if (!config_read_text(first.get(), text)) return 0;
    // The look-ups the program makes on every device section.
    for (int i = 0; i < config_section_count(first.get(), "Device"); ++i) {
        const char* name = config_section_name(first.get(), "Device", i);
        if (name == nullptr) std::abort();
        (void)config_get_long(first.get(), "Device", name, "Show", 1);
        (void)config_get_qualified(first.get(), "Device", name, "Line", "0", "");
        (void)config_get_qualified_long(first.get(), "Device", name, "Slot", "1", 0);
    }
    std::string written = config_write_text(first.get());
    ConfigStorePtr second(config_new());
    if (!config_read_text(second.get(), written)) std::abort();    // writer made a bad file
    if (config_write_text(second.get()) != written) std::abort();  // read back differently
    return 0;
}
