// The option and slot tables of the configuration words. No toolkit: the dialogs make
// check boxes and choices of them, vekctl and the bridge decode the words with them.
#pragma once

#include <cstdint>

// One option bit of a configuration word: its mask, its label as the dialogs show it, and
// a stable key for machine-readable output (lower case, words joined by '_').
struct OptionBit {
    uint32_t mask;
    const char* label;  // null in the row that ends a table
    const char* key;
};

// Options of the user configuration word, in screen order; ends with {0, nullptr, nullptr}.
extern const OptionBit user_config_options[];
// Options of a reaction register, in screen order; ends with {0, nullptr, nullptr}.
extern const OptionBit reaction_options[];

// Module code of each slot choice entry: "None" 0, "Input" 4, "Output" 15.
inline constexpr int slot_module_codes[3] = {0, 4, 15};
inline constexpr int kSlotChoiceCount = 3;
// The word a user types to confirm a write of the hardware configuration word (the Tune
// dialog asks for it; vekctl and a request over the broker must carry it too).
inline constexpr const char* kHardwareConfirmWord = "ljfpbi";
// The slot choice entry of a module code, or -1 (no selection) for any other code.
int slot_choice_index(int module_code);
