// Every topic of the bridge, built in one place from the options, and the reading of the
// topics it receives. B is <Topic>/<Node>; ID is the switch's Id as the window shows it
// ("%04x"); L is a line number as in the settings file (0..3 the switch's own outputs,
// 4..7 slot 0, 8..11 slot 1). Topics are built from the options, Ids and line numbers only:
// nothing received ever becomes part of a topic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote_protocol.h"

// Home Assistant's component of each kind of entity.
enum class EntityKind { Output, Input, Count, ResetCounters };

// A received topic, read: a command or a request for a switch, Home Assistant's status, or
// neither.
struct IncomingTopic {
    enum class Kind { None, SetOutput, ResetCounters, Request, DiscoveryStatus } kind = Kind::None;
    int32_t id = 0;
    int line = -1;                       // SetOutput: the line, 0..11
    RemoteRole role = RemoteRole::Read;  // Request: the role of its topic
};

class Topics {
  public:
    // discovery_prefix empty: discovery is off.
    Topics(const std::string& topic, const std::string& node, const std::string& discovery_prefix);

    const std::string& Base() const { return base; }
    const std::string& Node() const { return node; }
    bool DiscoveryEnabled() const { return !discovery.empty(); }

    std::string Status() const;                              // B/status
    std::string Availability(int32_t id) const;              // B/ID/availability
    std::string Output(int32_t id, int line) const;          // B/ID/output/L
    std::string OutputSet(int32_t id, int line) const;       // B/ID/output/L/set
    std::string Input(int32_t id, int line) const;           // B/ID/input/L
    std::string Count(int32_t id, int line) const;           // B/ID/input/L/count
    std::string ResetCounters(int32_t id) const;             // B/ID/reset_counters
    std::string Attributes(int32_t id) const;                // B/ID/attributes
    std::string Config(int32_t id) const;                    // B/ID/config
    std::string Request(int32_t id, RemoteRole role) const;  // B/ID/request/<role>
    // <Topic>/reply/: the only place the bridge answers requests.
    std::string ReplyPrefix() const;
    const std::string& TopicBase() const { return topic_base; }

    // Home Assistant: the device's identifier vek_<Node>_<ID>, an entity's object id
    // (output_L, input_L, count_L, reset_counters), its unique id
    // vek_<Node>_<ID>_<object> and its config topic
    // <Discovery>/<component>/vek_<Node>_<ID>/<object>/config.
    std::string DeviceIdentifier(int32_t id) const;
    static std::string ObjectId(EntityKind kind, int line);
    static const char* Component(EntityKind kind);
    std::string UniqueId(int32_t id, EntityKind kind, int line) const;
    std::string DiscoveryConfig(int32_t id, EntityKind kind, int line) const;
    std::string DiscoveryStatus() const;  // <Discovery>/status

    // What the bridge subscribes to (QoS 1): the output commands, counter resets and
    // requests of its own switches, and Home Assistant's status when discovery is on.
    std::vector<std::string> Subscriptions() const;

    // Reads a received topic. Only the exact forms the bridge publishes match: the Id in
    // "%04x" form, the line in decimal without leading zeros.
    IncomingTopic Parse(std::string_view topic) const;

    static std::string IdText(int32_t id);  // "%04x"

  private:
    std::string SwitchBase(int32_t id) const;  // B/ID/

    std::string topic_base;  // <Topic>
    std::string base;        // <Topic>/<Node>
    std::string node;
    std::string discovery;
};
