// The JSON payloads of the bridge: a switch's attributes and Home Assistant's discovery
// configs. Names come from the settings file and appear only inside these payloads, quoted
// by json_string (UTF-8 as it is, other bytes read as Latin-1).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "topics.h"

// What the payloads say about one switch: its Id, name, slot modules and line names, as
// the settings (with the modules the switch last reported) give them.
struct SwitchInfo {
    int32_t id = 0;
    std::string name;
    std::array<int, 2> slots{};  // module codes of slot 0 and slot 1
    std::array<std::string, 12> line_names;

    // The lines the switch has: 0..3 always outputs; the lines of an output module are
    // outputs, those of an input module inputs (with counters).
    bool IsOutput(int line) const;
    bool IsInput(int line) const;
    bool HasCounters() const;
};

// The switch as the settings describe it now.
SwitchInfo switch_info_from_settings(int32_t id);

struct Message {
    std::string topic;
    std::string payload;
};

// B/ID/attributes: {"id", "name", "lines" (number -> name, the lines the switch has),
// "slots" (module per slot: "input", "output" or "none"), "connected"}.
std::string attributes_payload(const SwitchInfo& info, bool connected);

// One retained config per entity: a switch per output, a binary_sensor per input, a sensor
// per counter and a button for the counter reset (when the switch has inputs).
std::vector<Message> discovery_messages(const Topics& topics, const SwitchInfo& info);
