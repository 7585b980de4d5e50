// The bridge's topics.
#include "topics.h"

#include <charconv>

#include "vek_lines.h"

Topics::Topics(const std::string& topic, const std::string& node_name,
               const std::string& discovery_prefix, const std::string& birth_topic)
    : topic_base(topic),
      base(topic + "/" + node_name),
      node(node_name),
      discovery(discovery_prefix),
      birth(birth_topic) {}

std::string Topics::IdText(int32_t id) { return device_id_text(id); }

std::string Topics::SwitchBase(int32_t id) const { return base + "/" + IdText(id) + "/"; }

std::string Topics::Status() const { return base + "/status"; }

std::string Topics::Manifest() const { return base + "/switches"; }

std::string Topics::Availability(int32_t id) const { return SwitchBase(id) + "availability"; }

std::string Topics::Output(int32_t id, int line) const {
    return SwitchBase(id) + "output/" + std::to_string(line);
}

std::string Topics::OutputSet(int32_t id, int line) const { return Output(id, line) + "/set"; }

std::string Topics::Input(int32_t id, int line) const {
    return SwitchBase(id) + "input/" + std::to_string(line);
}

std::string Topics::Count(int32_t id, int line) const { return Input(id, line) + "/count"; }

std::string Topics::ResetCounters(int32_t id) const { return SwitchBase(id) + "reset_counters"; }

std::string Topics::Attributes(int32_t id) const { return SwitchBase(id) + "attributes"; }

std::vector<std::string> Topics::SwitchStateTopics(int32_t id) const {
    std::vector<std::string> all = {Attributes(id)};
    for (int line = 0; line < 12; ++line) all.push_back(Output(id, line));
    for (int line = 4; line < 12; ++line) {
        all.push_back(Input(id, line));
        all.push_back(Count(id, line));
    }
    all.push_back(Config(id));
    all.push_back(Availability(id));
    return all;
}

std::string Topics::Config(int32_t id) const { return SwitchBase(id) + "config"; }

std::string Topics::Request(int32_t id, RemoteRole role) const {
    return SwitchBase(id) + "request/" + remote_role_name(role);
}

std::string Topics::ReplyPrefix() const { return remote_reply_prefix(topic_base); }

std::string Topics::DeviceIdentifier(int32_t id) const { return "vek_" + node + "_" + IdText(id); }

std::string Topics::ObjectId(EntityKind kind, int line) {
    switch (kind) {
        case EntityKind::Output:
            return "output_" + std::to_string(line);
        case EntityKind::Input:
            return "input_" + std::to_string(line);
        case EntityKind::Count:
            return "count_" + std::to_string(line);
        case EntityKind::ResetCounters:
            break;
    }
    return "reset_counters";
}

const char* Topics::Component(EntityKind kind) {
    switch (kind) {
        case EntityKind::Output:
            return "switch";
        case EntityKind::Input:
            return "binary_sensor";
        case EntityKind::Count:
            return "sensor";
        case EntityKind::ResetCounters:
            break;
    }
    return "button";
}

std::string Topics::UniqueId(int32_t id, EntityKind kind, int line) const {
    return DeviceIdentifier(id) + "_" + ObjectId(kind, line);
}

std::string Topics::DiscoveryConfig(int32_t id, EntityKind kind, int line) const {
    return discovery + "/" + Component(kind) + "/" + DeviceIdentifier(id) + "/" +
           ObjectId(kind, line) + "/config";
}

std::string Topics::DeviceConfig(int32_t id) const {
    return discovery + "/device/" + DeviceIdentifier(id) + "/config";
}

std::vector<std::string> Topics::EntityConfigs(int32_t id) const {
    std::vector<std::string> all;
    for (int line = 0; line < 12; ++line)
        all.push_back(DiscoveryConfig(id, EntityKind::Output, line));
    for (int line = 4; line < 12; ++line) {
        all.push_back(DiscoveryConfig(id, EntityKind::Input, line));
        all.push_back(DiscoveryConfig(id, EntityKind::Count, line));
    }
    all.push_back(DiscoveryConfig(id, EntityKind::ResetCounters, -1));
    return all;
}

std::string Topics::BridgeIdentifier() const { return "vek_" + node; }

std::string Topics::BridgeConfig() const {
    return discovery + "/device/" + BridgeIdentifier() + "/config";
}

std::string Topics::BridgeEntityConfig(const char* component, const char* object) const {
    return discovery + "/" + component + "/" + BridgeIdentifier() + "/" + object + "/config";
}

std::vector<MqttSubscription> Topics::Subscriptions() const {
    std::vector<MqttSubscription> subs = {
        {base + "/+/output/+/set", 1}, {base + "/+/reset_counters", 1}, {base + "/+/request/+", 1}};
    if (DiscoveryEnabled()) subs.push_back({birth, 1});
    subs.push_back({Manifest(), 0});
    subs.push_back({base + "/+/availability", 0});
    return subs;
}

namespace {

// A line number 0..11 in decimal without leading zeros.
bool parse_line(std::string_view text, int* line) {
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return false;
    int value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value < 0 || value >= kLineCount) return false;
    *line = value;
    return true;
}

}  // namespace

IncomingTopic Topics::Parse(std::string_view topic) const {
    IncomingTopic in;
    if (DiscoveryEnabled() && topic == birth) {
        in.kind = IncomingTopic::Kind::Birth;
        return in;
    }
    if (topic == Manifest()) {
        in.kind = IncomingTopic::Kind::Manifest;
        return in;
    }
    if (topic.size() <= base.size() + 1 || topic.compare(0, base.size(), base) != 0 ||
        topic[base.size()] != '/')
        return in;
    std::string_view rest = topic.substr(base.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return in;
    int32_t id = 0;
    if (!parse_device_id_text(rest.substr(0, slash), &id)) return in;
    rest = rest.substr(slash + 1);
    if (rest == "availability") {
        in.kind = IncomingTopic::Kind::Availability;
        in.id = id;
        return in;
    }
    if (rest == "reset_counters") {
        in.kind = IncomingTopic::Kind::ResetCounters;
        in.id = id;
        return in;
    }
    constexpr std::string_view kRequest = "request/";
    if (rest.substr(0, kRequest.size()) == kRequest) {
        if (!remote_role_from_name(rest.substr(kRequest.size()), &in.role)) return in;
        in.kind = IncomingTopic::Kind::Request;
        in.id = id;
        return in;
    }
    constexpr std::string_view kOutput = "output/";
    constexpr std::string_view kSet = "/set";
    if (rest.size() <= kOutput.size() + kSet.size() || rest.substr(0, kOutput.size()) != kOutput ||
        rest.substr(rest.size() - kSet.size()) != kSet)
        return in;
    int line = 0;
    if (!parse_line(rest.substr(kOutput.size(), rest.size() - kOutput.size() - kSet.size()), &line))
        return in;
    in.kind = IncomingTopic::Kind::SetOutput;
    in.id = id;
    in.line = line;
    return in;
}
