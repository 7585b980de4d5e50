// What the bridge publishes, message by message, on the loop thread: the node's status,
// and per switch its availability, attributes, line states, counters and Home Assistant
// discovery configs. Everything is retained (QoS 1), so a subscriber that comes late sees
// what the switches do now. A full publish of a switch also clears (with an empty retained
// message) what an earlier full publish in this run sent and that no longer applies: the
// lines of a module that was taken out, or the discovery configs when discovery was
// turned off.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "bridge_log.h"
#include "mqtt_client.h"
#include "payloads.h"
#include "topics.h"

// The state of a switch as its control set recorded it.
struct SwitchState {
    bool connected = false;
    bool known = false;  // the lines and counters below come from a poll
    std::array<bool, 12> outputs{};  // by line
    std::array<bool, 8> inputs{};    // by input index (line - 4)
    std::array<int, 8> counters{};   // by input index
};

class Publisher {
  public:
    Publisher(const Topics* topics, MqttClient* client, BridgeLog* log);

    void SetClient(MqttClient* mqtt) { client = mqtt; }
    void SetTopics(const Topics* t) { topics = t; }

    // B/status.
    void Status(bool online);
    // Everything of one switch: availability, attributes, discovery, and the states when
    // known.
    void Switch(const SwitchInfo& info, const SwitchState& state);
    // One change.
    void Availability(int32_t id, bool online);
    void Attributes(const SwitchInfo& info, bool connected);
    void Output(int32_t id, int line, bool on);
    void Input(int32_t id, int line, bool on);
    void Count(int32_t id, int line, int value);

    // Empties every retained topic this run published (before the topics change).
    void ClearAll();

    // Messages sent since the start (for the log and the benchmark).
    uint64_t Sent() const { return sent; }

  private:
    void Send(int32_t id, const std::string& topic, const std::string& payload);

    const Topics* topics;
    MqttClient* client;
    BridgeLog* log;
    // Per switch (-1: the node), the retained topics published in this run.
    std::map<int32_t, std::set<std::string>> retained;
    uint64_t sent = 0;
};
