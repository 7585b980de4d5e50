// What the bridge publishes, message by message, on the loop thread: the node's status and
// manifest, the bridge's own device, and per switch its availability, attributes, line
// states, counters and Home Assistant discovery configs. Everything is retained (QoS 1), so
// a subscriber that comes late sees what the switches do now. A full publish of a switch
// also clears (with an empty retained message) what an earlier full publish in this run
// sent and that no longer applies: the lines of a module that was taken out, or the
// discovery configs when discovery was turned off.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge_log.h"
#include "headless_ctrlset.h"
#include "mqtt_client.h"
#include "payloads.h"
#include "topics.h"

class Publisher {
  public:
    Publisher(const Topics* topics, MqttClient* client, BridgeLog* log);

    void SetClient(MqttClient* mqtt) { client = mqtt; }
    void SetTopics(const Topics* t) { topics = t; }
    // One discovery config per switch (true) or one per entity.
    void SetDeviceLayout(bool device) { device_layout = device; }

    // B/status.
    void Status(bool online);
    // B/switches.
    void Manifest(const std::string& payload);

    // How a device's discovery config takes over from an earlier run's: not at all, from
    // per-entity configs (to the one per device), or from the one per device (to per-entity
    // configs). Home Assistant's hand-over keeps each entity's id, name and area.
    enum class Handover { None, FromEntities, FromDevice };
    // The bridge's own device in Home Assistant.
    void Bridge(Handover handover = Handover::None);
    // Everything of one switch: discovery, attributes, and the line states and counters when
    // they are known (the switch answered a poll in this run), and its availability last:
    // whoever sees it "online" has the rest.
    void Switch(const SwitchInfo& info, const SwitchState& state, bool known,
                Handover handover = Handover::None);
    // One change.
    void Availability(int32_t id, bool online);
    void Attributes(const SwitchInfo& info, bool connected);
    void Output(int32_t id, int line, bool on);
    void Input(int32_t id, int line, bool on);
    void Count(int32_t id, int line, int value);
    // B/ID/config; kept and sent again with every full publish of the switch. With send
    // false it is only kept, for the next full publish.
    void Config(int32_t id, const std::string& payload, bool send = true);

    // Empties every retained topic this run published of the switch (left out now).
    void ClearSwitch(int32_t id);
    // Empties the given topics (what an earlier run left behind).
    void Clear(const std::vector<std::string>& topics_to_clear);
    // Empties every retained topic this run published (before the topics change).
    void ClearAll();

    // The switches this run published and has not cleared.
    std::set<int32_t> Published() const;

    // Messages sent since the start (for the benchmark; any thread).
    uint64_t Sent() const { return sent.load(); }

  private:
    // The configs, each entity handed over from its earlier topic first and the earlier
    // topics cleared after; recorded as the switch's (id) or the node's (nullopt).
    void Configs(const std::vector<Message>& configs, const std::vector<Message>& other_layout,
                 Handover handover, std::optional<int32_t> id);
    // Publishes a retained message of the switch (recorded, so that ClearSwitch and ClearAll
    // find it); of the node (recorded for ClearAll); or unrecorded (a hand-over, a clear).
    void Send(int32_t id, const std::string& topic, const std::string& payload);
    void SendNode(const std::string& topic, const std::string& payload);
    bool SendOnly(const std::string& topic, const std::string& payload, const char* what);

    const Topics* topics;
    MqttClient* client;
    BridgeLog* log;
    bool device_layout = true;
    // Per switch, and of the node, the retained topics published in this run.
    std::map<int32_t, std::set<std::string>> retained;
    std::set<std::string> node_retained;
    // The last configuration read of each switch.
    std::map<int32_t, std::string> switch_configs;
    std::atomic<uint64_t> sent{0};
};
