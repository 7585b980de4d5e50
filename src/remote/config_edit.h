// An edit of a switch's configuration: what one write changes, as vekctl's
// "config --set KEY=VALUE" and a request's JSON fields give it. What an edit leaves out
// keeps the value the switch has when the write is made: the writer reads the switch first
// and applies the edit to what it read.
//
// A whole word given alone is written as it is. Fields (the options, the delay, the tact
// length, the slots, the action codes) are applied the way the Tune dialog and the
// register dialog build their words, so the bits that no dialog shows are written as 0, as
// the dialogs write them.
//
// The keys, shared by vekctl --set and the request bodies (the snake_case keys of vekctl
// config --json):
//   user configuration:  user_word=HEX, input_line_delay=0..255, and each option key of
//                        user_config_options (scan_1wire_bus=on|off, ...)
//   hardware word:       hardware_word=HEX, tact_length=0..65535, slot0=none|input|output,
//                        slot1=...
//   reaction register N: registers.N=HEX, registers.N.on_action=HEX,
//                        registers.N.off_action=HEX (0..ffff), and each option key of
//                        reaction_options (registers.N.keep_counter_parity=on|off, ...)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json_reader.h"

struct UserConfigEdit {
    std::optional<uint32_t> word;   // user_word
    std::optional<uint32_t> delay;  // input_line_delay
    uint32_t set = 0;               // option bits switched on
    uint32_t clear = 0;             // option bits switched off
    bool Any() const { return word || delay || set != 0 || clear != 0; }
};

struct HardwareConfigEdit {
    std::optional<uint32_t> word;             // hardware_word
    std::optional<uint32_t> tact;             // tact_length
    std::array<std::optional<int>, 2> slots;  // module codes 0, 4 or 15
    bool Any() const { return word || tact || slots[0] || slots[1]; }
};

struct RegisterEdit {
    std::optional<uint32_t> value;       // the register's word
    std::optional<uint32_t> on_action;   // 0..0xffff
    std::optional<uint32_t> off_action;  // 0..0xffff
    uint32_t set = 0;
    uint32_t clear = 0;
    bool Any() const { return value || on_action || off_action || set != 0 || clear != 0; }
};

struct ConfigEdit {
    UserConfigEdit user;
    HardwareConfigEdit hardware;
    std::array<RegisterEdit, 8> registers;
};

// The word after the edit, from the word the switch has now.
uint32_t apply_user_edit(const UserConfigEdit& edit, uint32_t current);
uint32_t apply_hardware_edit(const HardwareConfigEdit& edit, uint32_t current);
// Setting one action code gives the other one its high byte, as the register dialog does;
// both codes given must share their high byte (see register_edit_valid).
uint32_t apply_register_edit(const RegisterEdit& edit, uint32_t current);
// False with why when both action codes are given with different high bytes.
bool register_edit_valid(const RegisterEdit& edit, std::string* why);

// One KEY=VALUE of vekctl --set. False with why ("unknown key ...", "bad value ...").
bool config_edit_assign(const std::string& key, const std::string& value, ConfigEdit* edit,
                        std::string* why);

// ---- Request bodies ---------------------------------------------------------------------

// The fields of a request object: false with the field's name and why when one is of the
// wrong type or value. Keys that belong to no edit are left to the caller.
bool user_edit_from_json(const JsonValue& body, UserConfigEdit* edit, std::string* field,
                         std::string* why);
bool hardware_edit_from_json(const JsonValue& body, HardwareConfigEdit* edit, std::string* field,
                             std::string* why);
bool register_edit_from_json(const JsonValue& body, RegisterEdit* edit, std::string* field,
                             std::string* why);

// The members (without braces, with a leading comma when not empty) that the functions
// above read back as the same edit.
std::string user_edit_json(const UserConfigEdit& edit);
std::string hardware_edit_json(const HardwareConfigEdit& edit);
std::string register_edit_json(const RegisterEdit& edit);

// A word as the JSON carries it: eight lower-case hexadecimal digits ("%08x"), or four for
// an action code.
std::string config_hex(uint32_t value, int digits = 8);
// A word as a client writes it: 1..8 hexadecimal digits with an optional 0x prefix.
bool config_parse_hex(std::string_view text, uint32_t* value);
