#include "option_bits.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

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
    {0x40000000, "Increment counter when looped"},
    {0x20000000, "Increment counter when unlooped"},
    {0x10000000, "Keep counter's parity"},
    {0x8000000, "Output message when looped"},
    {0x4000000, "Output message when unlooped"},
    {0, nullptr},
};

int slot_choice_index(int module_code) {
    for (int i = 0; i < kSlotChoiceCount; ++i) {
        if (slot_module_codes[i] == module_code) return i;
    }
    return -1;
}

int AddOptionCheckBoxes(wxDialog* dialog, wxSizer* sizer, const OptionBit* table,
                        std::vector<wxCheckBox*>* boxes) {
    int count = 0;
    while (table[count].label != nullptr) ++count;
    boxes->assign(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        auto* box = new wxCheckBox(dialog, wxID_ANY, wxString::FromUTF8(table[i].label));
        sizer->Add(box, 0, 0, 0);
        (*boxes)[static_cast<size_t>(i)] = box;
    }
    return count;
}

uint32_t ticked_option_bits(const OptionBit* table, const std::vector<wxCheckBox*>& boxes) {
    uint32_t word = 0;
    for (size_t i = 0; i < boxes.size() && table[i].label != nullptr; ++i) {
        if (boxes[i]->GetValue()) word |= table[i].mask;
    }
    return word;
}

void tick_option_boxes(const OptionBit* table, const std::vector<wxCheckBox*>& boxes,
                       uint32_t word) {
    for (size_t i = 0; i < boxes.size() && table[i].label != nullptr; ++i) {
        boxes[i]->SetValue((word & table[i].mask) != 0);
    }
}
