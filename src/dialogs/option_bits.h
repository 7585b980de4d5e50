// Option tables: one check box per {mask, label} row, shared by the hardware configuration
// and reaction register dialogs.
#pragma once

#include <cstdint>
#include <vector>

class wxCheckBox;
class wxDialog;
class wxSizer;

struct OptionBit {
    uint32_t mask;
    const char* label;  // null in the row that ends a table
};

// Options of the user configuration word, in screen order; ends with {0, nullptr}.
extern const OptionBit user_config_options[];
// Options of a reaction register, in screen order; ends with {0, nullptr}.
extern const OptionBit reaction_options[];

// Module code of each slot choice entry: "None" 0, "Input" 4, "Output" 15.
inline constexpr int slot_module_codes[3] = {0, 4, 15};
inline constexpr int kSlotChoiceCount = 3;
// The slot choice entry of a module code, or -1 (no selection) for any other code.
int slot_choice_index(int module_code);

// Makes one check box per row of table (children of dialog, added to sizer with no flags
// and no border), hands them back through boxes in table order and returns their count.
int AddOptionCheckBoxes(wxDialog* dialog, wxSizer* sizer, const OptionBit* table,
                        std::vector<wxCheckBox*>* boxes);

// The word made of the masks of the ticked boxes.
uint32_t ticked_option_bits(const OptionBit* table, const std::vector<wxCheckBox*>& boxes);
// Ticks each box whose mask is set in word and clears the others.
void tick_option_boxes(const OptionBit* table, const std::vector<wxCheckBox*>& boxes,
                       uint32_t word);
