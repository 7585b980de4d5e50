#include "option_tables.h"

const OptionBit user_config_options[] = {
    {0x800000, "Scan 1-Wire bus"},
    {0x400000, "Output 1-Wire IDs on connection"},
    {0x200000, "Output 1-Wire IDs on disconnection"},
    {0x100000, "Handle 1-Wire temperature gauges"},
    {0x80000, "Scan E-regs for iButton keys"},
    {0x40000, "Scan E-regs for temperature events"},
    {0x200, "Send output stream to COM-port"},
    {0x100, "Enable USB output stream"},
    {0, nullptr},
};

const OptionBit reaction_options[] = {
    {0x40000000, "Increment counter when looped"}, {0x20000000, "Increment counter when unlooped"},
    {0x10000000, "Keep counter's parity"},         {0x8000000, "Output message when looped"},
    {0x4000000, "Output message when unlooped"},   {0, nullptr},
};

int slot_choice_index(int module_code) {
    for (int i = 0; i < kSlotChoiceCount; ++i) {
        if (slot_module_codes[i] == module_code) return i;
    }
    return -1;
}
