// Option tables: one check box per {mask, label} row, shared by the hardware configuration
// and reaction register dialogs.
#pragma once

#include <cstdint>
#include <vector>

#include "option_tables.h"

class wxCheckBox;
class wxDialog;
class wxSizer;

// Makes one check box per row of table (children of dialog, added to sizer with no flags
// and no border), hands them back through boxes in table order and returns their count.
int AddOptionCheckBoxes(wxDialog* dialog, wxSizer* sizer, const OptionBit* table,
                        std::vector<wxCheckBox*>* boxes);

// The word made of the masks of the ticked boxes.
uint32_t ticked_option_bits(const OptionBit* table, const std::vector<wxCheckBox*>& boxes);
// Ticks each box whose mask is set in word and clears the others.
void tick_option_boxes(const OptionBit* table, const std::vector<wxCheckBox*>& boxes,
                       uint32_t word);
