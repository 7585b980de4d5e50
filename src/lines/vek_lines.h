// Lines, slots, modules and Ids of a switch: the numbering that the window, vekctl, the
// bridge and the settings file share, written once.
//
//   A switch has twelve lines: 0..3 its own relay outputs, 4..7 the lines of slot 0 and
//   8..11 those of slot 1. A slot holds an input module (four inputs, each with a 16-bit
//   counter), an output module (four relays) or none. The lines of input modules are also
//   numbered as inputs 0..7, input = line - 4 (slot 1's lines are inputs 4..7 whatever
//   slot 0 holds), and an input's counter has the input's number. An output keeps its line
//   number.
//
//   A device Id is shown, written in files and topics, and read back as "%04x": lower-case
//   hexadecimal, at least four digits, the 32-bit pattern of the signed Id (ffffffff is -1).
//
// No other library: the settings and the link layer build on it as every program does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kLineCount = 12;
constexpr int kOwnOutputCount = 4;  // lines 0..3
constexpr int kInputCount = 8;      // inputs 0..7, lines 4..11

// Module codes: the kind of a slot and of a line.
constexpr int kModuleNone = 0;
constexpr int kModuleInput = 4;
constexpr int kModuleOutput = 15;

// The slot a line belongs to: 0 for lines 4..7, 1 for lines 8..11, -1 for the own outputs
// and for any number that is no line.
constexpr int line_slot(int line) { return line >= 4 && line < kLineCount ? (line - 4) / 4 : -1; }

// The kind of a line, given the module codes of slot 0 and slot 1: output for the own
// outputs (and, as the settings file has it, for any number below 4); the code of its slot
// for a slot's line; none for a number above 11.
constexpr int line_kind_of(int line, int slot0_module, int slot1_module) {
    if (line < kOwnOutputCount) return kModuleOutput;
    const int slot = line_slot(line);
    return slot == 0 ? slot0_module : slot == 1 ? slot1_module : kModuleNone;
}

// Input number <-> line: input = line - 4. -1 for what has no counterpart.
constexpr int input_of_line(int line) {
    return line >= kOwnOutputCount && line < kLineCount ? line - kOwnOutputCount : -1;
}
constexpr int line_of_input(int input) {
    return input >= 0 && input < kInputCount ? input + kOwnOutputCount : -1;
}

// The Id as text: "%04x" of its 32-bit pattern ("1a2b", "12345", "ffffffff").
std::string device_id_text(int32_t id);
// The exact inverse: 4 to 8 lower-case hexadecimal digits, zero-padded to four only, as
// device_id_text writes them. False (*id untouched) for any other text.
bool parse_device_id_text(std::string_view text, int32_t* id);
