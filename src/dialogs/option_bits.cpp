#include "option_bits.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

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
