// The bridge's JSON payloads.
#include "payloads.h"

#include "device_settings.h"
#include "json_text.h"
#include "switch_json.h"

namespace {

int slot_of_line(int line) { return line < 4 ? -1 : (line - 4) / 4; }

// "key":"value" with the value quoted.
std::string member(const char* key, const std::string& text) {
    return std::string("\"") + key + "\":" + json_string(text);
}

}  // namespace

bool SwitchInfo::IsOutput(int line) const {
    if (line < 0 || line > 11) return false;
    return line < 4 || slots[static_cast<size_t>(slot_of_line(line))] == kModuleOutput;
}

bool SwitchInfo::IsInput(int line) const {
    if (line < 4 || line > 11) return false;
    return slots[static_cast<size_t>(slot_of_line(line))] == kModuleInput;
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
    for (int line = 0; line < 12; ++line)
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

std::string config_payload(int32_t id, const ConfigWords& words) {
    std::string out = "{";
    out += config_json_members(id, device_name(device_settings(id)), words);
    out += "}";
    return out;
}

namespace {

std::string answer_head(const AnswerHeader& h, bool ok) {
    std::string out = "{\"request_id\":";
    out += h.request_id ? json_string(*h.request_id) : std::string("null");
    out += ",\"ok\":";
    out += json_bool(ok);
    out += ",";
    out += member("node", h.node);
    if (h.id) {
        out += ",";
        out += member("id", Topics::IdText(*h.id));
    }
    if (h.op) {
        out += ",";
        out += member("op", remote_op_name(*h.op));
    }
    return out;
}

}  // namespace

std::string answer_payload(const AnswerHeader& header, const std::string& result) {
    std::string out = answer_head(header, true);
    out += ",\"result\":";
    out += result;
    out += "}";
    return out;
}

std::string error_payload(const AnswerHeader& header, RemoteError error, const std::string& message,
                          const std::string& field) {
    std::string out = answer_head(header, false);
    out += ",\"error\":{";
    out += member("code", remote_error_code(error));
    out += ",";
    out += member("message", message);
    out += ",\"field\":";
    out += field.empty() ? std::string("null") : json_string(field);
    out += "}}";
    return out;
}

std::string outputs_result(const std::vector<int>& lines, const SwitchState& state) {
    std::string out = "{\"outputs\":[";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += ",";
        out += "{\"line\":";
        out += std::to_string(lines[i]);
        out += ",\"on\":";
        out += json_bool(state.outputs[static_cast<size_t>(lines[i])]);
        out += "}";
    }
    out += "]}";
    return out;
}

std::string counters_result(const SwitchInfo& info, const SwitchState& state) {
    std::string out = "{\"inputs\":[";
    bool first = true;
    for (int line = 4; line < 12; ++line) {
        if (!info.IsInput(line)) continue;
        if (!first) out += ",";
        first = false;
        out += "{\"input\":";
        out += std::to_string(line - 4);
        out += ",\"line\":";
        out += std::to_string(line);
        out += ",\"counter\":";
        out += std::to_string(state.counters[static_cast<size_t>(line - 4)]);
        out += "}";
    }
    out += "]}";
    return out;
}

std::string change_id_result(int32_t id, int32_t new_id) {
    std::string out = "{";
    out += member("id", Topics::IdText(id));
    out += ",";
    out += member("new_id", Topics::IdText(new_id));
    out += "}";
    return out;
}

std::string names_result(int32_t id, bool connected) {
    SwitchState state;
    state.connected = connected;
    return switch_json(id, state, SwitchJsonParts::Description);
}
