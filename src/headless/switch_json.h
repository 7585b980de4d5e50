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

#include <cstdint>
#include <string>

#include "headless_ctrlset.h"

// The Id as the window shows it: "%04x" (at least four lower-case hexadecimal digits).
std::string switch_id_text(int32_t id);

// "none", "input", "output" for the module codes 0, 4, 15; "unknown" for any other code.
const char* module_word(int code);

// One slot, the same shape wherever a slot is shown: {"slot":0,"code":4,"module":"input"}.
std::string slot_json(int slot, int module_code);

enum class SwitchJsonParts {
    Description,  // id, name, connected, slots, lines
    WithState,    // and outputs and inputs with their state
};

// The members of the switch's object without the braces, so that a caller can add its own.
std::string switch_json_members(int32_t id, const SwitchState& state, SwitchJsonParts parts);
// The switch's object.
std::string switch_json(int32_t id, const SwitchState& state, SwitchJsonParts parts);
