// What the bridge publishes, message by message, on the loop thread: the node's status,
// and per switch its availability, attributes, line states, counters and Home Assistant
// discovery configs. Everything is retained (QoS 1), so a subscriber that comes late sees
// what the switches do now. A full publish of a switch also clears (with an empty retained
// message) what an earlier full publish in this run sent and that no longer applies: the
// lines of a module that was taken out, or the discovery configs when discovery was
// turned off.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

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

    // B/status.
    void Status(bool online);
    // Everything of one switch: availability, attributes, discovery, and the line states and
    // counters when they are known (the switch answered a poll in this run).
    void Switch(const SwitchInfo& info, const SwitchState& state, bool known);
    // One change.
    void Availability(int32_t id, bool online);
    void Attributes(const SwitchInfo& info, bool connected);
    void Output(int32_t id, int line, bool on);
    void Input(int32_t id, int line, bool on);
    void Count(int32_t id, int line, int value);
    // B/ID/config; kept and sent again with every full publish of the switch. With send
    // false it is only kept, for the next full publish.
    void Config(int32_t id, const std::string& payload, bool send = true);

    // Empties every retained topic this run published (before the topics change).
    void ClearAll();

    // Messages sent since the start (for the benchmark; any thread).
    uint64_t Sent() const { return sent.load(); }

  private:
    void Send(int32_t id, const std::string& topic, const std::string& payload);

    const Topics* topics;
    MqttClient* client;
    BridgeLog* log;
    // Per switch (-1: the node), the retained topics published in this run.
    std::map<int32_t, std::set<std::string>> retained;
    // The last configuration read of each switch.
    std::map<int32_t, std::string> configs;
    std::atomic<uint64_t> sent{0};
};
