// The JSON payloads: attributes and Home Assistant discovery configs parse, carry the keys
// Home Assistant reads, and carry names from the settings file only as escaped JSON text.
#include "payloads.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "device_settings.h"
#include "ha_rules.h"
#include "mini_json.h"
#include "test_support.h"

namespace {

using mini_json::Value;

Value Parse(const std::string& text) {
    Value v;
    std::string error;
    EXPECT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

SwitchInfo Sample(int slot0, int slot1) {
    SwitchInfo info;
    info.id = 0x1a2b;
    info.name = "Boiler \"room\"";
    info.manufacturer = "Maker";
    info.product = "Electric circuit switch VEK001";
    info.serial = "1:2:1a2b";
    info.slots = {slot0, slot1};
    for (int line = 0; line < 12; ++line)
        info.line_names[static_cast<size_t>(line)] = "Line " + std::to_string(line);
    info.line_names[4] = "Door\ncontact";
    info.line_names[0] = "Pump \xe4";  // not UTF-8: read as Latin-1
    return info;
}

TEST(Payloads, AttributesNameTheLinesTheSwitchHas) {
    const Value v = Parse(attributes_payload(Sample(kModuleInput, kModuleNone), true));
    EXPECT_EQ(v["id"].text, "1a2b");
    EXPECT_EQ(v["name"].text, "Boiler \"room\"");
    EXPECT_TRUE(v["connected"].boolean);
    ASSERT_EQ(v["lines"].size(), 8u);  // 0..3 outputs, 4..7 inputs; slot 1 empty
    EXPECT_EQ(v["lines"]["0"].text, "Pump \xc3\xa4");
    EXPECT_EQ(v["lines"]["4"].text, "Door\ncontact");
    EXPECT_FALSE(v["lines"].has("8"));
    ASSERT_EQ(v["slots"].size(), 2u);
    EXPECT_EQ(v["slots"][0].text, "input");
    EXPECT_EQ(v["slots"][1].text, "none");
}

struct EntityCount {
    const char* name;
    int slot0;
    int slot1;
    int switches;
    int binary_sensors;
    int sensors;
    int buttons;
};

class DiscoveryEntities : public ::testing::TestWithParam<std::tuple<EntityCount, bool>> {};

// Both layouts carry the same entities, with the same unique ids and discovery ids
// (<node_id> <object_id>: the device's identifier and the component's id), which is what
// lets Home Assistant hand them over from one layout to the other.
TEST_P(DiscoveryEntities, FollowTheSlotModulesAndHomeAssistantsRules) {
    const auto& [row, device] = GetParam();
    const Topics topics("vek", "node", "homeassistant");
    std::map<std::string, int> per_platform;
    std::set<std::string> unique_ids;
    const std::vector<Message> messages =
        discovery_messages(topics, Sample(row.slot0, row.slot1), device);
    ASSERT_EQ(messages.size() == 1, device);
    for (const Message& m : messages) {
        EXPECT_EQ(vek_test::HomeAssistantProblems("homeassistant", m.topic, m.payload),
                  std::vector<std::string>{})
            << m.topic << " " << m.payload;
        for (const vek_test::Entity& e :
             vek_test::HomeAssistantEntities("homeassistant", m.topic, m.payload)) {
            ++per_platform[e.platform];
            EXPECT_TRUE(unique_ids.insert(e.config["unique_id"].text).second) << "duplicate";
            EXPECT_EQ(e.config["unique_id"].text, "vek_node_1a2b_" + e.object);
            if (!device) {
                EXPECT_EQ(m.topic,
                          "homeassistant/" + e.platform + "/vek_node_1a2b/" + e.object + "/config");
            }
        }
    }
    if (device) {
        EXPECT_EQ(messages[0].topic, "homeassistant/device/vek_node_1a2b/config");
    }
    EXPECT_EQ(per_platform["switch"], row.switches);
    EXPECT_EQ(per_platform["binary_sensor"], row.binary_sensors);
    EXPECT_EQ(per_platform["sensor"], row.sensors);
    EXPECT_EQ(per_platform["button"], row.buttons);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DiscoveryEntities,
    ::testing::Combine(
        ::testing::Values(EntityCount{"NoModules", kModuleNone, kModuleNone, 4, 0, 0, 0},
                          EntityCount{"InputAndOutput", kModuleInput, kModuleOutput, 8, 4, 4, 1},
                          EntityCount{"TwoInputs", kModuleInput, kModuleInput, 4, 8, 8, 1},
                          EntityCount{"TwoOutputs", kModuleOutput, kModuleOutput, 12, 0, 0, 0},
                          EntityCount{"OnlySlot1Input", kModuleNone, kModuleInput, 4, 4, 4, 1}),
        ::testing::Bool()),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) ? "PerSwitch" : "PerEntity");
    });

// The keys Home Assistant reads, per entity, in both layouts.
class DiscoveryKeys : public ::testing::TestWithParam<bool> {};

TEST_P(DiscoveryKeys, AreHomeAssistantsKeys) {
    const Topics topics("vek", "node", "homeassistant");
    std::map<std::string, Value> by_object;
    Value device;
    for (const Message& m :
         discovery_messages(topics, Sample(kModuleInput, kModuleOutput), GetParam())) {
        for (const vek_test::Entity& e :
             vek_test::HomeAssistantEntities("homeassistant", m.topic, m.payload)) {
            by_object[e.object] = e.config;
            device = e.device;
        }
        const Value v = Parse(m.payload);
        EXPECT_EQ(v["origin"]["name"].text, "vek2mqtt");
        EXPECT_FALSE(v["origin"]["sw_version"].text.empty());
    }
    ASSERT_EQ(by_object.size(), 17u);
    // The device: what the bridge knows of the switch, and the bridge it comes through.
    ASSERT_EQ(device["identifiers"].size(), 1u);
    EXPECT_EQ(device["identifiers"][0].text, "vek_node_1a2b");
    EXPECT_EQ(device["name"].text, "Boiler \"room\"");
    EXPECT_EQ(device["manufacturer"].text, "Maker");
    EXPECT_EQ(device["model"].text, "Electric circuit switch VEK001");
    EXPECT_EQ(device["model_id"].text, "VEK001");
    EXPECT_EQ(device["serial_number"].text, "1:2:1a2b");
    EXPECT_EQ(device["hw_version"].text, "slot 0: input, slot 1: output");
    EXPECT_EQ(device["via_device"].text, "vek_node");
    EXPECT_FALSE(device.has("sw_version"));  // the bridge's version is the origin's
    for (const auto& [object, v] : by_object) {
        SCOPED_TRACE(object);
        ASSERT_EQ(v["availability"].size(), 2u);
        EXPECT_EQ(v["availability"][0]["topic"].text, "vek/node/status");
        EXPECT_EQ(v["availability"][1]["topic"].text, "vek/node/1a2b/availability");
        EXPECT_EQ(v["availability_mode"].text, "all");
        EXPECT_EQ(v["json_attributes_topic"].text, "vek/node/1a2b/attributes");
    }
    const Value& out = by_object["output_9"];
    EXPECT_EQ(out["name"].text, "Line 9");
    EXPECT_EQ(out["state_topic"].text, "vek/node/1a2b/output/9");
    EXPECT_EQ(out["command_topic"].text, "vek/node/1a2b/output/9/set");
    EXPECT_EQ(out["payload_on"].text, "ON");
    EXPECT_EQ(out["payload_off"].text, "OFF");
    EXPECT_FALSE(out.has("entity_category"));
    EXPECT_EQ(by_object["output_0"]["name"].text, "Pump \xc3\xa4");

    const Value& in = by_object["input_4"];
    EXPECT_EQ(in["name"].text, "Door\ncontact");
    EXPECT_EQ(in["state_topic"].text, "vek/node/1a2b/input/4");
    EXPECT_EQ(in["payload_on"].text, "ON");
    EXPECT_EQ(in["payload_off"].text, "OFF");
    EXPECT_FALSE(in.has("command_topic"));

    // Counters are what people chart: primary entities.
    const Value& count = by_object["count_7"];
    EXPECT_EQ(count["name"].text, "Line 7 count");
    EXPECT_EQ(count["state_topic"].text, "vek/node/1a2b/input/7/count");
    EXPECT_EQ(count["state_class"].text, "total_increasing");
    EXPECT_FALSE(count.has("entity_category"));

    const Value& button = by_object["reset_counters"];
    EXPECT_EQ(button["command_topic"].text, "vek/node/1a2b/reset_counters");
    EXPECT_EQ(button["entity_category"].text, "config");
    EXPECT_FALSE(button.has("state_topic"));
}

INSTANTIATE_TEST_SUITE_P(Payloads, DiscoveryKeys, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "PerSwitch" : "PerEntity"; });

TEST(Payloads, AnUnseenSwitchIsTheFamilysModelWithoutMakerOrSerial) {
    SwitchInfo info = Sample(kModuleNone, kModuleNone);
    info.manufacturer.clear();
    info.product.clear();
    info.serial.clear();
    const std::vector<Message> m = discovery_messages(Topics("vek", "node", "ha"), info);
    ASSERT_EQ(m.size(), 1u);
    const Value device = Parse(m[0].payload)["device"];
    EXPECT_EQ(device["model"].text, "VEK0xx");
    EXPECT_EQ(device["model_id"].text, "VEK0xx");
    EXPECT_FALSE(device.has("manufacturer"));
    EXPECT_FALSE(device.has("serial_number"));
}

class BridgeDevice : public ::testing::TestWithParam<bool> {};

TEST_P(BridgeDevice, IsItsConnectionAndItsSwitchCountBothDiagnostic) {
    const Topics topics("vek", "node", "homeassistant");
    std::map<std::string, vek_test::Entity> by_object;
    for (const Message& m : bridge_discovery_messages(topics, GetParam())) {
        EXPECT_EQ(vek_test::HomeAssistantProblems("homeassistant", m.topic, m.payload),
                  std::vector<std::string>{})
            << m.topic << " " << m.payload;
        for (vek_test::Entity& e :
             vek_test::HomeAssistantEntities("homeassistant", m.topic, m.payload))
            by_object[e.object] = e;
    }
    ASSERT_EQ(by_object.size(), 2u);
    const vek_test::Entity& status = by_object["status"];
    EXPECT_EQ(status.platform, "binary_sensor");
    EXPECT_EQ(status.config["device_class"].text, "connectivity");
    EXPECT_EQ(status.config["entity_category"].text, "diagnostic");
    EXPECT_EQ(status.config["state_topic"].text, "vek/node/status");
    EXPECT_EQ(status.config["payload_on"].text, "online");
    EXPECT_EQ(status.config["payload_off"].text, "offline");
    // Shown as disconnected, never as unavailable, when the bridge is gone.
    EXPECT_FALSE(status.config.has("availability"));
    const vek_test::Entity& served = by_object["switches"];
    EXPECT_EQ(served.platform, "sensor");
    EXPECT_EQ(served.config["entity_category"].text, "diagnostic");
    EXPECT_EQ(served.config["state_topic"].text, "vek/node/switches");
    EXPECT_NE(served.config["value_template"].text.find("value_json.switches"), std::string::npos);
    EXPECT_EQ(status.device["identifiers"][0].text, "vek_node");
    EXPECT_FALSE(status.device["sw_version"].text.empty());
}

INSTANTIATE_TEST_SUITE_P(Payloads, BridgeDevice, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "PerSwitch" : "PerEntity"; });

TEST(Payloads, TheManifestReadsBackAsWritten) {
    Manifest m;
    m.instance = "0123456789abcdef";
    m.discovery = "home/assistant";
    m.layout = "entity";
    m.switches = {0x0c01, 0x1a2b, -1};
    const std::string text = manifest_payload(m, "1.2.3");
    EXPECT_EQ(Parse(text)["switches"].size(), 3u);
    const std::optional<Manifest> back = parse_manifest(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->instance, m.instance);
    EXPECT_EQ(back->discovery, m.discovery);
    EXPECT_EQ(back->layout, m.layout);
    EXPECT_EQ(back->switches, m.switches);
}

struct GarbageRow {
    const char* name;
    std::string payload;
};

class ManifestGarbage : public ::testing::TestWithParam<GarbageRow> {};

// Anyone allowed to publish on the manifest's topic: nothing they send is read as Ids.
TEST_P(ManifestGarbage, IsNotAManifest) {
    EXPECT_FALSE(parse_manifest(GetParam().payload).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, ManifestGarbage,
    ::testing::Values(GarbageRow{"Empty", ""}, GarbageRow{"NotJson", "online"},
                      GarbageRow{"Open", "{"}, GarbageRow{"Array", "[\"1a2b\"]"},
                      GarbageRow{"Nested", "{\"switches\":[[\"1a2b\"]]}"},
                      GarbageRow{"DeepNesting", std::string(100000, '[')},
                      GarbageRow{"UpperCaseId", "{\"switches\":[\"1A2B\"]}"},
                      GarbageRow{"IdTooLong", "{\"switches\":[\"123456789\"]}"},
                      GarbageRow{"IdWithSlash", "{\"switches\":[\"1a2b/#\"]}"},
                      GarbageRow{"Escape", "{\"instance\":\"a\\\"b\"}"},
                      GarbageRow{"ControlCharacter", "{\"instance\":\"a\x01\"}"},
                      GarbageRow{"TrailingText", "{\"switches\":[]} x"},
                      GarbageRow{"Number", "{\"switches\":[1]}"},
                      GarbageRow{"TooLong", "{\"instance\":\"" + std::string(300000, 'a') + "\"}"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Payloads, NoDiscoveryWhenItIsOff) {
    EXPECT_TRUE(
        discovery_messages(Topics("vek", "node", ""), Sample(kModuleInput, kModuleInput)).empty());
}

// The names and modules come from the settings file, with the module the switch reported
// deciding a slot.
TEST(Payloads, SwitchInfoReadsTheSettings) {
    vek_test::TempDir dir;
    const std::string path = dir.file("vekmonitor.conf");
    vek_test::write_file(path,
                         "[Device 1a2b]\nName = Boiler room\nModule0 = output\n"
                         "Module0:seen = input\nModule1 = output\nLine:5 = Door\n");
    settings_reset_for_testing();
    ASSERT_TRUE(load_settings(path.c_str()));
    const SwitchInfo info = switch_info_from_settings(0x1a2b);
    settings_reset_for_testing();
    EXPECT_EQ(info.name, "Boiler room");
    EXPECT_EQ(info.slots[0], kModuleInput);
    EXPECT_EQ(info.slots[1], kModuleOutput);
    EXPECT_EQ(info.line_names[5], "Door");
    EXPECT_EQ(info.line_names[4], "Input #0");
    EXPECT_EQ(info.line_names[9], "Output #9");
    EXPECT_TRUE(info.IsInput(5));
    EXPECT_TRUE(info.IsOutput(9));
    EXPECT_FALSE(info.IsOutput(5));
    EXPECT_FALSE(info.IsInput(2));
}

}  // namespace
