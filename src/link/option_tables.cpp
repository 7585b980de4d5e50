// The rows of the option tables. The keys are part of vekctl's JSON output: never rename
// one.
#include "option_tables.h"

const OptionBit user_config_options[] = {
    {0x800000, "Scan 1-Wire bus", "scan_1wire_bus"},
    {0x400000, "Output 1-Wire IDs on connection", "output_1wire_ids_on_connection"},
    {0x200000, "Output 1-Wire IDs on disconnection", "output_1wire_ids_on_disconnection"},
    {0x100000, "Handle 1-Wire temperature gauges", "handle_1wire_temperature_gauges"},
    {0x80000, "Scan E-regs for iButton keys", "scan_eregs_for_ibutton_keys"},
    {0x40000, "Scan E-regs for temperature events", "scan_eregs_for_temperature_events"},
    {0x200, "Send output stream to COM-port", "send_output_stream_to_com_port"},
    {0x100, "Enable USB output stream", "enable_usb_output_stream"},
    {0, nullptr, nullptr},
};

const OptionBit reaction_options[] = {
    {0x40000000, "Increment counter when looped", "increment_counter_when_looped"},
    {0x20000000, "Increment counter when unlooped", "increment_counter_when_unlooped"},
    {0x10000000, "Keep counter's parity", "keep_counter_parity"},
    {0x8000000, "Output message when looped", "output_message_when_looped"},
    {0x4000000, "Output message when unlooped", "output_message_when_unlooped"},
    {0, nullptr, nullptr},
};

int slot_choice_index(int module_code) {
    for (int i = 0; i < kSlotChoiceCount; ++i) {
        if (slot_module_codes[i] == module_code) return i;
    }
    return -1;
}
