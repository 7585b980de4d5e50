// The bridge's messages.
#include "publisher.h"

#include <algorithm>
#include <vector>

#include "vek_lines.h"

namespace {

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

Publisher::Publisher(const Topics* topic_set, MqttClient* mqtt, BridgeLog* bridge_log)
    : topics(topic_set), client(mqtt), log(bridge_log) {}

bool Publisher::SendOnly(const std::string& topic, const std::string& payload, const char* what) {
    if (client == nullptr || !client->Publish(topic, payload, true)) return false;
    ++sent;
    if (log->IsVerbose()) log->Verbose(std::string(what) + " " + topic + " " + payload);
    return true;
}

void Publisher::Send(int32_t id, const std::string& topic, const std::string& payload) {
    if (SendOnly(topic, payload, "published")) retained[id].insert(topic);
}

void Publisher::SendNode(const std::string& topic, const std::string& payload) {
    if (SendOnly(topic, payload, "published")) node_retained.insert(topic);
}

void Publisher::Status(bool online) {
    SendOnly(topics->Status(), online ? "online" : "offline", "published");
}

void Publisher::Manifest(const std::string& payload) { SendNode(topics->Manifest(), payload); }

void Publisher::Configs(const std::vector<Message>& configs,
                        const std::vector<Message>& other_layout, Handover handover,
                        std::optional<int32_t> id) {
    const bool hand_over = handover != Handover::None && topics->DiscoveryEnabled();
    if (hand_over) {
        for (const Message& m : other_layout)
            SendOnly(m.topic, std::string(kMigrateDiscovery), "handed over");
    }
    for (const Message& m : configs) {
        if (id)
            Send(*id, m.topic, m.payload);
        else
            SendNode(m.topic, m.payload);
    }
    if (hand_over) {
        for (const Message& m : other_layout) SendOnly(m.topic, "", "cleared");
    }
}

void Publisher::Bridge(Handover handover) {
    Configs(bridge_discovery_messages(*topics, device_layout),
            bridge_discovery_messages(*topics, !device_layout), handover, std::nullopt);
}

void Publisher::Availability(int32_t id, bool online) {
    Send(id, topics->Availability(id), online ? "online" : "offline");
}

void Publisher::Attributes(const SwitchInfo& info, bool connected) {
    Send(info.id, topics->Attributes(info.id), attributes_payload(info, connected));
}

void Publisher::Output(int32_t id, int line, bool on) {
    Send(id, topics->Output(id, line), on_off(on));
}

void Publisher::Input(int32_t id, int line, bool on) {
    Send(id, topics->Input(id, line), on_off(on));
}

void Publisher::Count(int32_t id, int line, int value) {
    Send(id, topics->Count(id, line), std::to_string(value));
}

void Publisher::Config(int32_t id, const std::string& payload, bool send) {
    switch_configs[id] = payload;
    if (send) Send(id, topics->Config(id), payload);
}

void Publisher::Switch(const SwitchInfo& info, const SwitchState& state, bool known,
                       Handover handover) {
    const int32_t id = info.id;
    std::set<std::string> before;
    before.swap(retained[id]);

    // The earlier layout's topics: those of the entities the switch has now are handed
    // over; with a hand-over from per-entity configs, those of lines it no longer has (a
    // module taken out meanwhile) are cleared as well.
    std::vector<Message> earlier = discovery_messages(*topics, info, !device_layout);
    Configs(discovery_messages(*topics, info, device_layout), earlier, handover, id);
    if (handover == Handover::FromEntities && topics->DiscoveryEnabled()) {
        std::set<std::string> handed;
        for (const Message& m : earlier) handed.insert(m.topic);
        for (const std::string& t : topics->EntityConfigs(id))
            if (handed.count(t) == 0) SendOnly(t, "", "cleared");
    }

    Attributes(info, state.connected);
    if (auto it = switch_configs.find(id); it != switch_configs.end())
        Send(id, topics->Config(id), it->second);
    if (known) {
        for (int line = 0; line < kLineCount; ++line) {
            if (info.IsOutput(line)) Output(id, line, state.outputs[static_cast<size_t>(line)]);
            if (info.IsInput(line)) {
                const auto index = static_cast<size_t>(input_of_line(line));
                Input(id, line, state.inputs[index]);
                Count(id, line, state.counters[index]);
            }
        }
    } else {
        // Not polled yet: the states published before (in this run) still stand.
        for (const std::string& t : before) {
            const bool state_topic =
                t.find("/output/") != std::string::npos || t.find("/input/") != std::string::npos;
            if (state_topic && t.rfind(topics->Base() + "/", 0) == 0) retained[id].insert(t);
        }
    }
    // What this run published for the switch before and that no longer applies.
    const std::string availability = topics->Availability(id);
    if (client != nullptr && client->IsConnected()) {
        for (const std::string& t : before) {
            if (t == availability || retained[id].count(t) != 0) continue;
            SendOnly(t, "", "cleared");
        }
    }
    Availability(id, state.connected);
}

void Publisher::ClearSwitch(int32_t id) {
    const auto it = retained.find(id);
    if (it == retained.end()) return;
    // The configs first (Home Assistant removes the entities), the availability last.
    std::vector<std::string> order(it->second.begin(), it->second.end());
    const std::string availability = topics->Availability(id);
    std::stable_partition(order.begin(), order.end(),
                          [&](const std::string& t) { return t != availability; });
    for (const std::string& t : order) SendOnly(t, "", "cleared");
    retained.erase(it);
    switch_configs.erase(id);
}

void Publisher::Clear(const std::vector<std::string>& topics_to_clear) {
    for (const std::string& t : topics_to_clear) SendOnly(t, "", "cleared");
}

void Publisher::ClearAll() {
    for (auto& [id, set] : retained)
        for (const std::string& t : set) SendOnly(t, "", "cleared");
    retained.clear();
    for (const std::string& t : node_retained) SendOnly(t, "", "cleared");
    node_retained.clear();
    switch_configs.clear();
}

std::set<int32_t> Publisher::Published() const {
    std::set<int32_t> ids;
    for (const auto& [id, set] : retained)
        if (!set.empty()) ids.insert(id);
    return ids;
}
