// A switch as JSON: its description from the settings file, its state from a headless
// control set.
#include "switch_json.h"

#include "device_settings.h"
#include "json_text.h"
#include "option_tables.h"
#include "vek_lines.h"
#include "vek_words.h"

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

int SwitchDescription::LineKind(int line) const {
    return line < 0 ? kModuleNone : line_kind_of(line, slots[0], slots[1]);
}

SwitchDescription description_from_settings(int32_t id) {
    const DeviceSettings* s = device_settings(id);
    SwitchDescription d;
    d.id = id;
    d.name = device_name(s);
    d.slots = {module_type(s, 0), module_type(s, 1)};
    for (int line = 0; line < SwitchState::kLineCount; ++line)
        d.line_names[static_cast<size_t>(line)] = line_name(s, line);
    return d;
}

std::string switch_json_members(const SwitchDescription& d, const SwitchState& state,
                                SwitchJsonParts parts) {
    std::string out;
    if (!d.node.empty()) {
        out += "\"node\":";
        out += json_string(d.node);
        out += ",";
    }
    out += "\"id\":" + json_string(switch_id_text(d.id)) + ",\"name\":" + json_string(d.name) +
           ",\"connected\":" + json_bool(state.connected) + ",\"slots\":[" +
           slot_json(0, d.slots[0]) + "," + slot_json(1, d.slots[1]) + "],\"lines\":{";
    bool first = true;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        if (d.LineKind(line) == kModuleNone) continue;
        out += (first ? "\"" : ",\"") + std::to_string(line) +
               "\":" + json_string(d.line_names[static_cast<size_t>(line)]);
        first = false;
    }
    out += "}";
    if (parts == SwitchJsonParts::Description) return out;

    out += ",\"outputs\":[";
    first = true;
    for (int line = 0; line < SwitchState::kLineCount; ++line) {
        if (d.LineKind(line) != kModuleOutput) continue;
        out += (first ? "" : ",");
        out += "{\"line\":" + std::to_string(line) + ",\"on\":" + json_bool(state.outputs[line]) +
               ",\"name\":" + json_string(d.line_names[static_cast<size_t>(line)]) + "}";
        first = false;
    }
    out += "],\"inputs\":[";
    first = true;
    for (int line = 4; line < SwitchState::kLineCount; ++line) {
        if (d.LineKind(line) != kModuleInput) continue;
        const int n = input_of_line(line);
        out += (first ? "" : ",");
        out += "{\"input\":" + std::to_string(n) + ",\"line\":" + std::to_string(line) +
               ",\"on\":" + json_bool(state.inputs[n]) +
               ",\"counter\":" + std::to_string(state.counters[n]) +
               ",\"name\":" + json_string(d.line_names[static_cast<size_t>(line)]) + "}";
        first = false;
    }
    out += "]";
    return out;
}

std::string switch_json_members(int32_t id, const SwitchState& state, SwitchJsonParts parts) {
    return switch_json_members(description_from_settings(id), state, parts);
}

std::string switch_json(const SwitchDescription& description, const SwitchState& state,
                        SwitchJsonParts parts) {
    std::string out = "{";  // appended: no false -Wrestrict warning of GCC 12 when optimising
    out += switch_json_members(description, state, parts);
    out += "}";
    return out;
}

std::string switch_json(int32_t id, const SwitchState& state, SwitchJsonParts parts) {
    return switch_json(description_from_settings(id), state, parts);
}

namespace {

std::string hex_text(uint32_t word, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, static_cast<unsigned>(word));
    return buf;
}

// The options of a word as one JSON object, by their stable keys.
std::string options_json(const OptionBit* table, uint32_t word) {
    std::string out = "{";
    for (const OptionBit* o = table; o->label != nullptr; ++o) {
        if (o != table) out += ",";
        out += json_string(o->key);
        out += ":";
        out += json_bool(word & o->mask);
    }
    out += "}";
    return out;
}

}  // namespace

std::string config_json_members(int32_t id, const std::string& name, const ConfigWords& w) {
    std::string out = "\"id\":";
    out += json_string(switch_id_text(id));
    out += ",\"name\":";
    out += json_string(name);
    out += ",\"info_word\":\"";
    out += hex_text(w.info, 8);
    out += "\",\"hardware_word\":\"";
    out += hex_text(w.hardware, 8);
    out += "\",\"user_word\":\"";
    out += hex_text(w.user, 8);
    out += "\",\"slots\":[";
    out += slot_json(0, link_hw_slot_module(w.hardware, 0));
    out += ",";
    out += slot_json(1, link_hw_slot_module(w.hardware, 1));
    out += "],\"tact_length\":";
    out += std::to_string(link_hw_tact_length(w.hardware));
    out += ",\"input_line_delay\":";
    out += std::to_string(link_user_delay(w.user));
    out += ",\"options\":";
    out += options_json(user_config_options, w.user);
    out += ",\"registers\":[";
    for (size_t n = 0; n < w.registers.size(); ++n) {
        const uint32_t r = w.registers[n];
        if (n != 0) out += ",";
        out += "{\"register\":";
        out += std::to_string(n);
        out += ",\"value\":\"";
        out += hex_text(r, 8);
        out += "\",\"on_action\":\"";
        out += hex_text(link_reaction_on_action(r), 4);
        out += "\",\"off_action\":\"";
        out += hex_text(link_reaction_off_action(r), 4);
        out += "\",\"options\":";
        out += options_json(reaction_options, r);
        out += "}";
    }
    out += "]";
    return out;
}
