// The bridge's JSON payloads.
#include "payloads.h"

#include "device_settings.h"
#include "json_text.h"
#include "switch_json.h"
#include "vek_build_config.h"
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

// The entity's name: the line's name from the settings (the window's default, "Output #2",
// when it has none: it reads better in Home Assistant than the device's name alone, which
// every unnamed line would then share).
std::string entity_name(const SwitchInfo& info, EntityKind kind, int line) {
    const std::string line_name =
        line >= 0 ? info.line_names[static_cast<size_t>(line)] : std::string();
    switch (kind) {
        case EntityKind::Output:
        case EntityKind::Input:
            return line_name;
        case EntityKind::Count:
            return line_name + " count";
        case EntityKind::ResetCounters:
            break;
    }
    return "Reset counters";
}

// The keys of one entity that both layouts share: name, unique id, its topics, and where
// Home Assistant finds the switch's attributes. The counters stay primary entities: they
// are what people chart. The reset is a configuration button.
std::string entity_fields(const Topics& topics, const SwitchInfo& info, EntityKind kind, int line) {
    std::string out = member("name", entity_name(info, kind, line));
    out += ",";
    out += member("unique_id", topics.UniqueId(info.id, kind, line));
    out += ",";
    switch (kind) {
        case EntityKind::Output:
            out += member("state_topic", topics.Output(info.id, line));
            out += ",";
            out += member("command_topic", topics.OutputSet(info.id, line));
            out += ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
            break;
        case EntityKind::Input:
            out += member("state_topic", topics.Input(info.id, line));
            out += ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
            break;
        case EntityKind::Count:
            out += member("state_topic", topics.Count(info.id, line));
            out += ",\"state_class\":\"total_increasing\"";
            break;
        case EntityKind::ResetCounters:
            out += member("command_topic", topics.ResetCounters(info.id));
            out += ",\"payload_press\":\"PRESS\",\"entity_category\":\"config\"";
            break;
    }
    out += ",";
    out += member("json_attributes_topic", topics.Attributes(info.id));
    return out;
}

// What a user recognises of the hardware: the module in each slot.
std::string hardware_text(const SwitchInfo& info) {
    std::string out = "slot 0: ";
    out += module_word(info.slots[0]);
    out += ", slot 1: ";
    out += module_word(info.slots[1]);
    return out;
}

// The last word of the product string when it names the model ("VEK001"), else the
// family's name.
std::string model_id(const std::string& product) {
    const size_t space = product.find_last_of(' ');
    const std::string last = space == std::string::npos ? product : product.substr(space + 1);
    return last.rfind("VEK", 0) == 0 ? last : std::string("VEK0xx");
}

std::string device_block(const Topics& topics, const SwitchInfo& info) {
    std::string out = "{\"identifiers\":[";
    out += json_string(topics.DeviceIdentifier(info.id));
    out += "],";
    out += member("name", info.name);
    if (!info.manufacturer.empty()) {
        out += ",";
        out += member("manufacturer", info.manufacturer);
    }
    out += ",";
    out += member("model", info.product.empty() ? std::string("VEK0xx") : info.product);
    out += ",";
    out += member("model_id", model_id(info.product));
    if (!info.serial.empty()) {
        out += ",";
        out += member("serial_number", info.serial);
    }
    out += ",";
    out += member("hw_version", hardware_text(info));
    out += ",";
    out += member("via_device", topics.BridgeIdentifier());
    out += "}";
    return out;
}

std::string origin_block() {
    std::string out = "{\"name\":\"vek2mqtt\",";
    out += member("sw_version", VEK_VERSION_STRING);
    out += "}";
    return out;
}

// Availability: the bridge's status and the switch's own, both online.
std::string availability(const Topics& topics, int32_t id) {
    std::string out = "\"availability\":[{";
    out += member("topic", topics.Status());
    out += "},{";
    out += member("topic", topics.Availability(id));
    out += "}],\"availability_mode\":\"all\"";
    return out;
}

// The entities of a switch, in order: outputs, then per input line its input and counter,
// then the reset button.
std::vector<std::pair<EntityKind, int>> entities(const SwitchInfo& info) {
    std::vector<std::pair<EntityKind, int>> out;
    for (int line = 0; line < 12; ++line)
        if (info.IsOutput(line)) out.emplace_back(EntityKind::Output, line);
    for (int line = 4; line < 12; ++line) {
        if (!info.IsInput(line)) continue;
        out.emplace_back(EntityKind::Input, line);
        out.emplace_back(EntityKind::Count, line);
    }
    if (info.HasCounters()) out.emplace_back(EntityKind::ResetCounters, -1);
    return out;
}

}  // namespace

std::vector<Message> discovery_messages(const Topics& topics, const SwitchInfo& info, bool device) {
    std::vector<Message> out;
    if (!topics.DiscoveryEnabled()) return out;
    const std::string device_json = device_block(topics, info);
    if (device) {
        std::string payload = "{\"device\":" + device_json + ",\"origin\":" + origin_block() + "," +
                              availability(topics, info.id) + ",\"qos\":1,\"cmps\":{";
        bool first = true;
        for (const auto& [kind, line] : entities(info)) {
            if (!first) payload += ",";
            first = false;
            payload += json_string(Topics::ObjectId(kind, line));
            payload += ":{\"p\":";
            payload += json_string(Topics::Component(kind));
            payload += ",";
            payload += entity_fields(topics, info, kind, line);
            payload += "}";
        }
        payload += "}}";
        out.push_back({topics.DeviceConfig(info.id), std::move(payload)});
        return out;
    }
    for (const auto& [kind, line] : entities(info)) {
        std::string payload = "{" + entity_fields(topics, info, kind, line) + ",\"qos\":1," +
                              availability(topics, info.id) + ",\"device\":" + device_json +
                              ",\"origin\":" + origin_block() + "}";
        out.push_back({topics.DiscoveryConfig(info.id, kind, line), std::move(payload)});
    }
    return out;
}

std::vector<Message> bridge_discovery_messages(const Topics& topics, bool device) {
    std::vector<Message> out;
    if (!topics.DiscoveryEnabled()) return out;
    const std::string id = topics.BridgeIdentifier();
    std::string device_json = "{\"identifiers\":[" + json_string(id) + "],";
    device_json += member("name", "vek2mqtt " + topics.Node());
    device_json += ",\"model\":\"vek2mqtt\",";
    device_json += member("sw_version", VEK_VERSION_STRING);
    device_json += "}";
    // The connection shows "disconnected" (not "unavailable") when the bridge is gone: its
    // last will sets B/status to offline.
    std::string status = "\"name\":\"Connection\",";
    status += member("unique_id", id + "_status");
    status += ",\"device_class\":\"connectivity\",\"entity_category\":\"diagnostic\",";
    status += member("state_topic", topics.Status());
    status += ",\"payload_on\":\"online\",\"payload_off\":\"offline\"";
    std::string served = "\"name\":\"Switches\",";
    served += member("unique_id", id + "_switches");
    served += ",\"entity_category\":\"diagnostic\",";
    served += member("state_topic", topics.Manifest());
    served += ",\"value_template\":\"{{ value_json.switches | count }}\",";
    served += "\"state_class\":\"measurement\",\"availability\":[{";
    served += member("topic", topics.Status());
    served += "}]";
    if (device) {
        out.push_back({topics.BridgeConfig(),
                       "{\"device\":" + device_json + ",\"origin\":" + origin_block() +
                           ",\"qos\":1,\"cmps\":{\"status\":{\"p\":\"binary_sensor\"," + status +
                           "},\"switches\":{\"p\":\"sensor\"," + served + "}}}"});
        return out;
    }
    const std::string tail =
        ",\"qos\":1,\"device\":" + device_json + ",\"origin\":" + origin_block() + "}";
    out.push_back({topics.BridgeEntityConfig("binary_sensor", "status"), "{" + status + tail});
    out.push_back({topics.BridgeEntityConfig("sensor", "switches"), "{" + served + tail});
    return out;
}

// ---- The manifest ---------------------------------------------------------------------

std::string manifest_payload(const Manifest& manifest, const std::string& version) {
    std::string out = "{";
    out += member("instance", manifest.instance);
    out += ",";
    out += member("version", version);
    out += ",";
    out += member("discovery", manifest.discovery);
    out += ",";
    out += member("layout", manifest.layout);
    out += ",\"switches\":[";
    bool first = true;
    for (int32_t id : manifest.switches) {
        if (!first) out += ",";
        first = false;
        out += json_string(Topics::IdText(id));
    }
    out += "]}";
    return out;
}

namespace {

// A reader for the manifest's own form: one object whose values are strings without
// escapes or arrays of such strings. Anything else fails; nothing recurses.
class ManifestReader {
  public:
    explicit ManifestReader(std::string_view text) : s(text) {}

    bool Read(Manifest* out) {
        if (!Take('{')) return false;
        if (Take('}')) return AtEnd();
        for (;;) {
            std::string key;
            if (!String(&key) || !Take(':')) return false;
            if (Peek() == '[') {
                ++at;
                std::vector<std::string> items;
                if (!Take(']')) {
                    for (;;) {
                        std::string item;
                        if (!String(&item)) return false;
                        items.push_back(std::move(item));
                        if (Take(']')) break;
                        if (!Take(',')) return false;
                    }
                }
                if (key == "switches") {
                    for (const std::string& text : items) {
                        int32_t id = 0;
                        if (!parse_device_id_text(text, &id)) return false;
                        out->switches.insert(id);
                    }
                }
            } else {
                std::string value;
                if (!String(&value)) return false;
                if (key == "instance") out->instance = value;
                if (key == "discovery") out->discovery = value;
                if (key == "layout") out->layout = value;
            }
            if (Take('}')) return AtEnd();
            if (!Take(',')) return false;
        }
    }

  private:
    void Blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n'))
            ++at;
    }
    char Peek() {
        Blanks();
        return at < s.size() ? s[at] : '\0';
    }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at;
        return true;
    }
    bool AtEnd() {
        Blanks();
        return at == s.size();
    }
    // A string without escapes or control characters: all the manifest's strings are.
    bool String(std::string* out) {
        if (!Take('"')) return false;
        const size_t start = at;
        while (at < s.size() && s[at] != '"') {
            const auto c = static_cast<unsigned char>(s[at]);
            if (c < 0x20 || c == 0x7f || c == '\\') return false;
            ++at;
        }
        if (at == s.size()) return false;
        out->assign(s.substr(start, at - start));
        ++at;
        return true;
    }

    std::string_view s;
    size_t at = 0;
};

constexpr size_t kMaxManifest = 256 * 1024;

}  // namespace

std::optional<Manifest> parse_manifest(std::string_view payload) {
    if (payload.empty() || payload.size() > kMaxManifest) return std::nullopt;
    Manifest manifest;
    if (!ManifestReader(payload).Read(&manifest)) return std::nullopt;
    return manifest;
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
    for (int line = kOwnOutputCount; line < kLineCount; ++line) {
        if (!info.IsInput(line)) continue;
        if (!first) out += ",";
        first = false;
        out += "{\"input\":";
        out += std::to_string(input_of_line(line));
        out += ",\"line\":";
        out += std::to_string(line);
        out += ",\"counter\":";
        out += std::to_string(state.counters[static_cast<size_t>(input_of_line(line))]);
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
