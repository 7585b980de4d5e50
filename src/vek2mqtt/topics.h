// Every topic of the bridge, built in one place from the options, and the reading of the
// topics it receives. B is <Topic>/<Node>; ID is the switch's Id as the window shows it
// ("%04x"); L is a line number as in the settings file (0..3 the switch's own outputs,
// 4..7 slot 0, 8..11 slot 1). Topics are built from the options, Ids and line numbers only:
// nothing received ever becomes part of a topic (an Id read from a received topic or from
// the bridge's own manifest is checked to be exactly what IdText writes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_client.h"
#include "remote_protocol.h"

// Home Assistant's component of each kind of entity.
enum class EntityKind { Output, Input, Count, ResetCounters };

// A received topic, read: a command or a request for a switch, Home Assistant's birth
// message, or one of the node's own retained topics that the bridge reads back at every connect.
struct IncomingTopic {
    enum class Kind {
        None,
        SetOutput,
        ResetCounters,
        Request,       // B/ID/request/<role>
        Birth,         // Home Assistant's status (BirthTopic)
        Manifest,      // B/switches
        Availability,  // B/ID/availability
    } kind = Kind::None;
    int32_t id = 0;
    int line = -1;                       // SetOutput: the line, 0..11
    RemoteRole role = RemoteRole::Read;  // Request: the role of its topic
};

class Topics {
  public:
    // discovery_prefix empty: discovery is off. birth_topic: where Home Assistant announces
    // itself (read only while discovery is on).
    Topics(const std::string& topic, const std::string& node, const std::string& discovery_prefix,
           const std::string& birth_topic = "homeassistant/status");

    const std::string& Base() const { return base; }
    const std::string& Node() const { return node; }
    const std::string& DiscoveryPrefix() const { return discovery; }
    bool DiscoveryEnabled() const { return !discovery.empty(); }

    std::string Status() const;                              // B/status
    std::string Manifest() const;                            // B/switches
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
    // Every retained state topic a switch can have (whatever its modules): attributes, the
    // twelve outputs, the eight inputs and counters, and the availability last.
    std::vector<std::string> SwitchStateTopics(int32_t id) const;

    // Home Assistant. A switch is the device vek_<Node>_<ID>; its entities have the object
    // ids output_L, input_L, count_L and reset_counters, and the unique ids
    // vek_<Node>_<ID>_<object>. With one config per switch it is published at
    // <Discovery>/device/vek_<Node>_<ID>/config, the object ids naming its components; with
    // one per entity at <Discovery>/<component>/vek_<Node>_<ID>/<object>/config. Both forms
    // give an entity the same discovery id in Home Assistant, which is what lets it hand an
    // entity over from one form to the other.
    std::string DeviceIdentifier(int32_t id) const;
    static std::string ObjectId(EntityKind kind, int line);
    static const char* Component(EntityKind kind);
    std::string UniqueId(int32_t id, EntityKind kind, int line) const;
    std::string DiscoveryConfig(int32_t id, EntityKind kind, int line) const;
    std::string DeviceConfig(int32_t id) const;
    // Every per-entity config topic a switch can have, whatever its modules.
    std::vector<std::string> EntityConfigs(int32_t id) const;

    // The bridge itself is the device vek_<Node> (its connection and the switches it serves).
    std::string BridgeIdentifier() const;
    std::string BridgeConfig() const;  // <Discovery>/device/vek_<Node>/config
    std::string BridgeEntityConfig(const char* component, const char* object) const;
    const std::string& BirthTopic() const { return birth; }

    // What the bridge subscribes to: the output commands, counter resets and requests of its
    // own switches and Home Assistant's birth message (QoS 1); and, to find what an earlier run
    // left on the broker, its own manifest and the switches' availability (QoS 0: a broker
    // with default limits drops retained QoS 1 messages beyond about a thousand queued).
    std::vector<MqttSubscription> Subscriptions() const;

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
    std::string birth;
};
