// A switch as JSON, built in one place for every program without a window (vekctl's --json
// output, the bridge's attributes payload). Names come from the settings file and always go
// through json_string.
//
//   {"id":"1e61","name":"Pumps","connected":true,
//    "slots":[{"slot":0,"code":4,"module":"input"},{"slot":1,"code":15,"module":"output"}],
//    "lines":{"0":"Main pump","1":"Output #1",...,"4":"Door",...,"11":"Output #11"},
//    and with the state:
//    "outputs":[{"line":0,"on":true,"name":"Main pump"},...],
//    "inputs":[{"input":0,"line":4,"on":false,"counter":5,"name":"Door"},...]}
//
// "lines" names every line the switch has: 0..3 always, 4..7 and 8..11 when slot 0 or 1
// holds a module, as the settings record them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "headless_ctrlset.h"
#include "vek_words.h"

// The Id as the window shows it: "%04x" (at least four lower-case hexadecimal digits).
std::string switch_id_text(int32_t id);

// "none", "input", "output" for the module codes 0, 4, 15; "unknown" for any other code.
const char* module_word(int code);

// One slot, the same shape wherever a slot is shown: {"slot":0,"code":4,"module":"input"}.
std::string slot_json(int slot, int module_code);

// What a switch is called and which lines it has: from the settings file for a switch of
// this computer, from its bridge's attributes for a switch of another node.
struct SwitchDescription {
    int32_t id = 0;
    std::string node;  // "" for a switch of this computer
    std::string name;
    std::array<int, 2> slots{};  // module codes of slot 0 and slot 1
    std::array<std::string, 12> line_names;
    // The kind of a line: 15 (output) for 0..3, else its slot's module code; 0 for a line
    // outside 0..11.
    int LineKind(int line) const;
};
SwitchDescription description_from_settings(int32_t id);

enum class SwitchJsonParts {
    Description,  // id, name, connected, slots, lines
    WithState,    // and outputs and inputs with their state
};

// The members of the switch's object without the braces, so that a caller can add its own.
// A description with a node starts with "node".
std::string switch_json_members(const SwitchDescription& description, const SwitchState& state,
                                SwitchJsonParts parts);
std::string switch_json_members(int32_t id, const SwitchState& state, SwitchJsonParts parts);
// The switch's object.
std::string switch_json(const SwitchDescription& description, const SwitchState& state,
                        SwitchJsonParts parts);
std::string switch_json(int32_t id, const SwitchState& state, SwitchJsonParts parts);

// The configuration decoded, as vekctl config --json prints it and the bridge publishes it
// (retained, B/ID/config) and answers a read with:
//   {"id":"1a2b","name":"Boiler room","info_word":"00000102","hardware_word":"460000f4",
//    "user_word":"00c4011e","slots":[{"slot":0,"code":4,"module":"input"},...],
//    "tact_length":17920,"input_line_delay":30,"options":{"scan_1wire_bus":true,...},
//    "registers":[{"register":0,"value":"10345678","on_action":"3478",
//                  "off_action":"3456","options":{"keep_counter_parity":true,...}},...]}
// The members without the braces, so that a caller can add its own (vekctl's "node").
std::string config_json_members(int32_t id, const std::string& name, const ConfigWords& words);
