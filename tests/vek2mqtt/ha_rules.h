// Home Assistant's documented rules for MQTT discovery messages, as a checker for the
// bridge's configs: what a config must hold for Home Assistant to set its entities up.
#pragma once

#include <string>
#include <vector>

#include "mini_json.h"

namespace vek_test {

// The problems of one retained discovery message under prefix (empty: none found).
// A device config (<prefix>/device/<object_id>/config) needs a device mapping with
// identifiers, an origin mapping with a name, and a components mapping ("cmps" or
// "components") in which every component has a platform ("p" or "platform") that MQTT
// discovery supports and, for an entity, a unique_id. A per-entity config
// (<prefix>/<component>/[<node_id>/]<object_id>/config) needs a unique_id when it has a
// device. Ids in topics are [a-zA-Z0-9_-]; unique ids are unique within the message.
// Every entity must end up with QoS 1 (its own or the device config's).
std::vector<std::string> HomeAssistantProblems(const std::string& prefix, const std::string& topic,
                                               const std::string& payload);

// A component of a device config with the shared options merged in as Home Assistant does
// (availability, availability_mode, qos, state_topic, command_topic, encoding), and its
// platform; or the per-entity config itself with the platform from its topic.
struct Entity {
    std::string object;  // the component id, or the topic's object_id
    std::string platform;
    mini_json::Value config;
    mini_json::Value device;
};
std::vector<Entity> HomeAssistantEntities(const std::string& prefix, const std::string& topic,
                                          const std::string& payload);

}  // namespace vek_test
