// The bridge's messages.
#include "publisher.h"

#include <vector>

#include "vek_lines.h"

namespace {

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

Publisher::Publisher(const Topics* topic_set, MqttClient* mqtt, BridgeLog* bridge_log)
    : topics(topic_set), client(mqtt), log(bridge_log) {}

void Publisher::Send(int32_t id, const std::string& topic, const std::string& payload) {
    if (client == nullptr || !client->Publish(topic, payload, true)) return;
    ++sent;
    retained[id].insert(topic);
    if (log->IsVerbose()) log->Verbose("published " + topic + " " + payload);
}

void Publisher::Status(bool online) {
    if (client == nullptr ||
        !client->Publish(topics->Status(), online ? "online" : "offline", true))
        return;
    ++sent;
    if (log->IsVerbose())
        log->Verbose("published " + topics->Status() + (online ? " online" : " offline"));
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

void Publisher::Switch(const SwitchInfo& info, const SwitchState& state, bool known) {
    // The configs first and the availability last: whoever sees "online" has the rest.
    const int32_t id = info.id;
    std::set<std::string> before;
    before.swap(retained[id]);

    for (const Message& m : discovery_messages(*topics, info)) Send(id, m.topic, m.payload);
    Attributes(info, state.connected);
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
            if (state_topic) retained[id].insert(t);
        }
    }
    // What this run published for the switch before and that no longer applies.
    const std::string availability = topics->Availability(id);
    if (client != nullptr && client->IsConnected()) {
        for (const std::string& t : before) {
            if (t == availability || retained[id].count(t) != 0) continue;
            if (client->Publish(t, "", true)) {
                ++sent;
                if (log->IsVerbose()) log->Verbose("cleared " + t);
            }
        }
    }
    Availability(id, state.connected);
}

void Publisher::ClearAll() {
    for (auto& [id, set] : retained) {
        for (const std::string& t : set) {
            if (client != nullptr && client->Publish(t, "", true)) ++sent;
        }
        set.clear();
    }
    retained.clear();
}
