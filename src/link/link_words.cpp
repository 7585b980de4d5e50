// The formulas of the command and configuration words (see vek_words.h).
#include "option_tables.h"
#include "vek_words.h"

namespace {

// The union of the masks of an option table.
uint32_t option_mask(const OptionBit* table) {
    uint32_t mask = 0;
    for (; table->label != nullptr; ++table) mask |= table->mask;
    return mask;
}

}  // namespace

uint32_t link_switch_word(int line, bool on) {
    // The device has twelve lines; anything else gets a word that switches nothing.
    if (line < 0 || line > 11) return 0;
    const auto group = static_cast<uint32_t>(line / 4);
    const auto field = static_cast<uint32_t>(line % 4);
    const uint32_t action = on ? 0x1u : 0x2u;  // 01 on, 10 off
    return group << 8 | action << (2 * field);
}

int link_hw_slot_module(uint32_t hw_word, int slot) {
    if (slot < 0 || slot > 1) return 0;
    return static_cast<int>(hw_word >> (4 * slot) & 0xFu);
}

uint32_t link_hw_tact_length(uint32_t hw_word) { return hw_word >> 16; }

uint32_t link_hw_word(uint32_t tact_length, int slot0_module, int slot1_module) {
    return (tact_length & 0xFFFFu) << 16 | (static_cast<uint32_t>(slot1_module) & 0xFu) << 4 |
           (static_cast<uint32_t>(slot0_module) & 0xFu);
}

uint32_t link_user_delay(uint32_t user_word) { return user_word & 0xFFu; }

uint32_t link_user_word(uint32_t option_bits, uint32_t delay) {
    return (option_bits & option_mask(user_config_options)) | (delay & 0xFFu);
}

uint32_t link_reaction_on_action(uint32_t reg) { return (reg >> 16 & 0xFFu) << 8 | (reg & 0xFFu); }

uint32_t link_reaction_off_action(uint32_t reg) { return reg >> 8 & 0xFFFFu; }

uint32_t link_reaction_word(uint32_t option_bits, uint32_t on_action, uint32_t off_action) {
    return (option_bits & option_mask(reaction_options)) | (off_action & 0xFFFFu) << 8 |
           (on_action & 0xFFu);
}
