// Home Assistant's discovery rules, checked.
#include "ha_rules.h"

#include <set>

namespace vek_test {

namespace {

bool id_ok(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

const std::set<std::string> kPlatforms = {"alarm_control_panel",
                                          "binary_sensor",
                                          "button",
                                          "camera",
                                          "climate",
                                          "cover",
                                          "device_automation",
                                          "device_tracker",
                                          "event",
                                          "fan",
                                          "humidifier",
                                          "image",
                                          "lawn_mower",
                                          "light",
                                          "lock",
                                          "notify",
                                          "number",
                                          "scene",
                                          "select",
                                          "sensor",
                                          "siren",
                                          "switch",
                                          "tag",
                                          "text",
                                          "update",
                                          "vacuum",
                                          "valve",
                                          "water_heater"};

const char* kShared[] = {"availability",       "availability_mode",     "availability_template",
                         "availability_topic", "command_topic",         "encoding",
                         "payload_available",  "payload_not_available", "qos",
                         "state_topic"};

const mini_json::Value* either(const mini_json::Value& v, const char* a, const char* b) {
    if (v.has(a)) return &v[a];
    if (v.has(b)) return &v[b];
    return nullptr;
}

// <prefix>/<component>/[<node_id>/]<object_id>/config, split.
bool split_topic(const std::string& prefix, const std::string& topic,
                 std::vector<std::string>* levels) {
    if (topic.rfind(prefix + "/", 0) != 0) return false;
    std::string rest = topic.substr(prefix.size() + 1);
    levels->clear();
    size_t start = 0;
    for (;;) {
        const size_t slash = rest.find('/', start);
        levels->push_back(rest.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return (levels->size() == 3 || levels->size() == 4) && levels->back() == "config";
}

}  // namespace

std::vector<Entity> HomeAssistantEntities(const std::string& prefix, const std::string& topic,
                                          const std::string& payload) {
    std::vector<Entity> out;
    std::vector<std::string> levels;
    mini_json::Value v;
    std::string error;
    if (!split_topic(prefix, topic, &levels) || !mini_json::parse(payload, &v, &error)) return out;
    const mini_json::Value* device = either(v, "device", "dev");
    if (levels[0] == "device") {
        const mini_json::Value* components = either(v, "cmps", "components");
        if (components == nullptr) return out;
        for (const auto& [id, c] : components->members) {
            Entity e;
            e.object = id;
            const mini_json::Value* platform = either(c, "p", "platform");
            e.platform = platform != nullptr ? platform->text : "";
            e.config = c;
            for (const char* key : kShared)
                if (v.has(key) && !c.has(key)) e.config.members[key] = v[key];
            if (device != nullptr) e.device = *device;
            out.push_back(std::move(e));
        }
        return out;
    }
    Entity e;
    e.object = levels[levels.size() - 2];
    e.platform = levels[0];
    e.config = v;
    if (device != nullptr) e.device = *device;
    out.push_back(std::move(e));
    return out;
}

std::vector<std::string> HomeAssistantProblems(const std::string& prefix, const std::string& topic,
                                               const std::string& payload) {
    std::vector<std::string> problems;
    std::vector<std::string> levels;
    if (!split_topic(prefix, topic, &levels)) return {"not a discovery topic: " + topic};
    for (size_t i = 0; i + 1 < levels.size(); ++i)
        if (!id_ok(levels[i])) problems.push_back("topic level not [a-zA-Z0-9_-]: " + levels[i]);
    mini_json::Value v;
    std::string error;
    if (!mini_json::parse(payload, &v, &error) || v.kind != mini_json::Value::Object)
        return {"payload is not a JSON object: " + error};
    const bool device_config = levels[0] == "device";
    if (device_config && levels.size() != 3) problems.push_back("a device config has no node_id");
    if (!device_config && kPlatforms.count(levels[0]) == 0)
        problems.push_back("unknown component " + levels[0]);

    const mini_json::Value* device = either(v, "device", "dev");
    if (device_config || device != nullptr) {
        if (device == nullptr || device->kind != mini_json::Value::Object)
            problems.push_back("no device mapping");
        else if (either(*device, "identifiers", "ids") == nullptr &&
                 either(*device, "connections", "cns") == nullptr)
            problems.push_back("the device has neither identifiers nor connections");
    }
    const mini_json::Value* origin = either(v, "origin", "o");
    if (device_config && origin == nullptr) problems.push_back("no origin mapping");
    if (origin != nullptr && (!origin->has("name") || (*origin)["name"].text.empty()))
        problems.push_back("the origin has no name");
    if (device_config) {
        const mini_json::Value* components = either(v, "cmps", "components");
        if (components == nullptr || components->kind != mini_json::Value::Object ||
            components->members.empty())
            problems.push_back("no components");
    }

    std::set<std::string> unique_ids;
    for (const Entity& e : HomeAssistantEntities(prefix, topic, payload)) {
        const std::string where = e.object + ": ";
        if (!id_ok(e.object)) problems.push_back(where + "id not [a-zA-Z0-9_-]");
        if (kPlatforms.count(e.platform) == 0) problems.push_back(where + "no known platform");
        const mini_json::Value* unique = either(e.config, "unique_id", "uniq_id");
        if (unique == nullptr || unique->text.empty()) {
            if (device_config || device != nullptr) problems.push_back(where + "no unique_id");
        } else if (!unique_ids.insert(unique->text).second) {
            problems.push_back(where + "unique_id twice: " + unique->text);
        }
        if (!e.config.has("qos") || e.config["qos"].number != 1)
            problems.push_back(where + "QoS is not 1");
    }
    return problems;
}

}  // namespace vek_test
