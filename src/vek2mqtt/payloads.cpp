// The bridge's JSON payloads.
#include "payloads.h"

#include "device_settings.h"
#include "json_text.h"
#include "switch_json.h"
#include "vek_lines.h"

namespace {

// "key":"value" with the value quoted.
std::string member(const char* key, const std::string& text) {
    return std::string("\"") + key + "\":" + json_string(text);
}

}  // namespace

bool SwitchInfo::IsOutput(int line) const {
    return line >= 0 && line < kLineCount &&
           line_kind_of(line, slots[0], slots[1]) == kModuleOutput;
}

bool SwitchInfo::IsInput(int line) const {
    return line >= 0 && line < kLineCount && line_kind_of(line, slots[0], slots[1]) == kModuleInput;
}

bool SwitchInfo::HasCounters() const {
    return slots[0] == kModuleInput || slots[1] == kModuleInput;
}

SwitchInfo switch_info_from_settings(int32_t id) {
    const DeviceSettings* settings = device_settings(id);
    SwitchInfo info;
    info.id = id;
    info.name = device_name(settings);
    info.slots = {module_type(settings, 0), module_type(settings, 1)};
    for (int line = 0; line < kLineCount; ++line)
        info.line_names[static_cast<size_t>(line)] = line_name(settings, line);
    return info;
}

std::string attributes_payload(const SwitchInfo& info, bool connected) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) of a literal + string when
    // optimising.
    std::string out = "{";
    out += member("id", Topics::IdText(info.id));
    out += ",";
    out += member("name", info.name);
    out += ",\"lines\":{";
    bool first = true;
    for (int line = 0; line < 12; ++line) {
        if (!info.IsOutput(line) && !info.IsInput(line)) continue;
        if (!first) out += ",";
        first = false;
        out += "\"";
        out += std::to_string(line);
        out += "\":";
        out += json_string(info.line_names[static_cast<size_t>(line)]);
    }
    out += "},\"slots\":[\"";
    out += module_word(info.slots[0]);
    out += "\",\"";
    out += module_word(info.slots[1]);
    out += "\"],\"connected\":";
    out += json_bool(connected);
    out += "}";
    return out;
}

namespace {

std::string discovery_payload(const Topics& topics, const SwitchInfo& info, EntityKind kind,
                              int line) {
    const std::string line_name =
        line >= 0 ? info.line_names[static_cast<size_t>(line)] : std::string();
    std::string name;
    switch (kind) {
        case EntityKind::Output:
        case EntityKind::Input:
            name = line_name;
            break;
        case EntityKind::Count:
            name = line_name + " count";
            break;
        case EntityKind::ResetCounters:
            name = "Reset counters";
            break;
    }
    std::string out = "{";
    out += member("name", name);
    out += ",";
    out += member("unique_id", topics.UniqueId(info.id, kind, line));
    out += ",";
    switch (kind) {
        case EntityKind::Output:
            out += member("state_topic", topics.Output(info.id, line)) + "," +
                   member("command_topic", topics.OutputSet(info.id, line)) +
                   ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",";
            break;
        case EntityKind::Input:
            out += member("state_topic", topics.Input(info.id, line)) +
                   ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",";
            break;
        case EntityKind::Count:
            out += member("state_topic", topics.Count(info.id, line)) +
                   ",\"state_class\":\"total_increasing\",";
            break;
        case EntityKind::ResetCounters:
            out += member("command_topic", topics.ResetCounters(info.id)) +
                   ",\"payload_press\":\"PRESS\",";
            break;
    }
    out += "\"qos\":1,\"availability\":[{" + member("topic", topics.Status()) + "},{" +
           member("topic", topics.Availability(info.id)) +
           "}],\"availability_mode\":\"all\",\"device\":{\"identifiers\":[" +
           json_string(topics.DeviceIdentifier(info.id)) + "]," + member("name", info.name) +
           ",\"model\":\"VEK0xx\"}}";
    return out;
}

}  // namespace

std::vector<Message> discovery_messages(const Topics& topics, const SwitchInfo& info) {
    std::vector<Message> out;
    if (!topics.DiscoveryEnabled()) return out;
    auto add = [&](EntityKind kind, int line) {
        out.push_back({topics.DiscoveryConfig(info.id, kind, line),
                       discovery_payload(topics, info, kind, line)});
    };
    for (int line = 0; line < 12; ++line)
        if (info.IsOutput(line)) add(EntityKind::Output, line);
    for (int line = 4; line < 12; ++line) {
        if (!info.IsInput(line)) continue;
        add(EntityKind::Input, line);
        add(EntityKind::Count, line);
    }
    if (info.HasCounters()) add(EntityKind::ResetCounters, -1);
    return out;
}
