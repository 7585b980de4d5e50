// A switch as JSON: its description from the settings file, its state from a headless
// control set.
#include "switch_json.h"

#include "device_settings.h"
#include "json_text.h"
#include "vek_lines.h"

std::string switch_id_text(int32_t id) { return device_id_text(id); }

const char* module_word(int code) {
    switch (code) {
        case kModuleNone:
            return "none";
        case kModuleInput:
            return "input";
        case kModuleOutput:
            return "output";
        default:
            return "unknown";
    }
}

std::string slot_json(int slot, int module_code) {
    return "{\"slot\":" + std::to_string(slot) + ",\"code\":" + std::to_string(module_code) +
           ",\"module\":" + json_string(module_word(module_code)) + "}";
}

std::string switch_json_members(int32_t id, const SwitchState& state, SwitchJsonParts parts) {
    const DeviceSettings* s = device_settings(id);
    std::string out =
        "\"id\":" + json_string(switch_id_text(id)) + ",\"name\":" + json_string(device_name(s)) +
        ",\"connected\":" + json_bool(state.connected) + ",\"slots\":[" +
        slot_json(0, module_type(s, 0)) + "," + slot_json(1, module_type(s, 1)) + "],\"lines\":{";
    bool first = true;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        if (line_kind(s, line) == kModuleNone) continue;
        out +=
            (first ? "\"" : ",\"") + std::to_string(line) + "\":" + json_string(line_name(s, line));
        first = false;
    }
    out += "}";
    if (parts == SwitchJsonParts::Description) return out;

    out += ",\"outputs\":[";
    first = true;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        if (line_kind(s, line) != kModuleOutput) continue;
        out += (first ? "" : ",");
        out += "{\"line\":" + std::to_string(line) + ",\"on\":" + json_bool(state.outputs[line]) +
               ",\"name\":" + json_string(line_name(s, line)) + "}";
        first = false;
    }
    out += "],\"inputs\":[";
    first = true;
    for (int line = 4; line < SwitchState::kLineCount; ++line) {
        if (line_kind(s, line) != kModuleInput) continue;
        const int n = input_of_line(line);
        out += (first ? "" : ",");
        out += "{\"input\":" + std::to_string(n) + ",\"line\":" + std::to_string(line) +
               ",\"on\":" + json_bool(state.inputs[n]) +
               ",\"counter\":" + std::to_string(state.counters[n]) +
               ",\"name\":" + json_string(line_name(s, line)) + "}";
        first = false;
    }
    out += "]";
    return out;
}

std::string switch_json(int32_t id, const SwitchState& state, SwitchJsonParts parts) {
    std::string out = "{";  // appended: no false -Wrestrict warning of GCC 12 when optimising
    out += switch_json_members(id, state, parts);
    out += "}";
    return out;
}
