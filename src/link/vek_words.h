// The switches' configuration and command words: one formula per word and field, here
// and nowhere else. Pure functions without hidapi; the device object, the dialogs, vekctl
// and the bridge build and read the words only through them.
//
//   command 28, output switch word: group (line / 4) in bits 8 and up; in bits 0..7 four
//     2-bit fields, the field of line 4 * group + j in bits 2j..2j+1: 01 on, 10 off
//   hardware configuration word: bits 0..3 module code of slot 0, bits 4..7 slot 1,
//     bits 16..31 tact length
//   user configuration word: bits 0..7 input line delay; option bits 8..9 and 18..23
//   reaction register: bits 0..7 low byte of the ON action code, bits 8..15 low byte of
//     the OFF action code, bits 16..23 the high byte of both; option bits 26..30
#pragma once

#include <array>
#include <cstdint>

// The words of a switch's configuration as report 2 carries them: the info word, the
// hardware and user configuration words and the eight reaction registers.
struct ConfigWords {
    uint32_t info = 0;
    uint32_t hardware = 0;
    uint32_t user = 0;
    std::array<uint32_t, 8> registers{};
};

// ---- Command 28 -------------------------------------------------------------------------

// The output switch word for one line (0..11); 0, which switches nothing, for any other.
uint32_t link_switch_word(int line, bool on);

// ---- Hardware configuration word ---------------------------------------------------------

// The module code (0..15) of slot 0 or 1; 0 for any other slot.
int link_hw_slot_module(uint32_t hw_word, int slot);
// The tact length, 0..65535.
uint32_t link_hw_tact_length(uint32_t hw_word);
// The word of a tact length (its low 16 bits) and two module codes (their low 4 bits);
// bits 8..15 are 0.
uint32_t link_hw_word(uint32_t tact_length, int slot0_module, int slot1_module);

// ---- User configuration word ------------------------------------------------------------

// The input line delay, 0..255.
uint32_t link_user_delay(uint32_t user_word);
// The word of the option bits (only those of user_config_options are kept) and a delay
// (its low 8 bits).
uint32_t link_user_word(uint32_t option_bits, uint32_t delay);

// ---- Reaction register ------------------------------------------------------------------

// The ON action code: (bits 16..23 << 8) | bits 0..7.
uint32_t link_reaction_on_action(uint32_t reg);
// The OFF action code: bits 8..23.
uint32_t link_reaction_off_action(uint32_t reg);
// The register of the option bits (only those of reaction_options are kept) and the two
// action codes. The codes share their high byte, which is taken from the OFF code; of the
// ON code only the low byte is used.
uint32_t link_reaction_word(uint32_t option_bits, uint32_t on_action, uint32_t off_action);
