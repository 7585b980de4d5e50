// The JSON payloads: attributes and Home Assistant discovery configs parse, carry the keys
// Home Assistant reads, and carry names from the settings file only as escaped JSON text.
#include "payloads.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device_settings.h"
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

class DiscoveryEntities : public ::testing::TestWithParam<EntityCount> {};

TEST_P(DiscoveryEntities, FollowTheSlotModules) {
    const EntityCount& row = GetParam();
    const Topics topics("vek", "node", "homeassistant");
    std::map<std::string, int> per_component;
    std::set<std::string> unique_ids;
    for (const Message& m : discovery_messages(topics, Sample(row.slot0, row.slot1))) {
        const Value v = Parse(m.payload);
        const std::string component = m.topic.substr(14, m.topic.find('/', 14) - 14);
        ++per_component[component];
        EXPECT_TRUE(unique_ids.insert(v["unique_id"].text).second) << "duplicate unique_id";
        // The topic ends in <component>/vek_<Node>_<ID>/<object>/config and the unique id
        // is vek_<Node>_<ID>_<object>.
        const std::string object = m.topic.substr(0, m.topic.size() - 7);
        EXPECT_EQ(v["unique_id"].text,
                  "vek_node_1a2b_" + object.substr(object.find_last_of('/') + 1));
        EXPECT_EQ(m.topic.find("homeassistant/" + component + "/vek_node_1a2b/"), 0u);
    }
    EXPECT_EQ(per_component["switch"], row.switches);
    EXPECT_EQ(per_component["binary_sensor"], row.binary_sensors);
    EXPECT_EQ(per_component["sensor"], row.sensors);
    EXPECT_EQ(per_component["button"], row.buttons);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DiscoveryEntities,
    ::testing::Values(EntityCount{"NoModules", kModuleNone, kModuleNone, 4, 0, 0, 0},
                      EntityCount{"InputAndOutput", kModuleInput, kModuleOutput, 8, 4, 4, 1},
                      EntityCount{"TwoInputs", kModuleInput, kModuleInput, 4, 8, 8, 1},
                      EntityCount{"TwoOutputs", kModuleOutput, kModuleOutput, 12, 0, 0, 0},
                      EntityCount{"OnlySlot1Input", kModuleNone, kModuleInput, 4, 4, 4, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// The keys Home Assistant reads, per component.
TEST(Payloads, DiscoveryConfigsCarryHomeAssistantsKeys) {
    const Topics topics("vek", "node", "homeassistant");
    std::map<std::string, Value> by_object;
    for (const Message& m : discovery_messages(topics, Sample(kModuleInput, kModuleOutput))) {
        const std::string object = m.topic.substr(0, m.topic.size() - 7);
        by_object[object.substr(object.find_last_of('/') + 1)] = Parse(m.payload);
    }
    for (const auto& [object, v] : by_object) {
        SCOPED_TRACE(object);
        ASSERT_EQ(v["availability"].size(), 2u);
        EXPECT_EQ(v["availability"][0]["topic"].text, "vek/node/status");
        EXPECT_EQ(v["availability"][1]["topic"].text, "vek/node/1a2b/availability");
        EXPECT_EQ(v["availability_mode"].text, "all");
        ASSERT_EQ(v["device"]["identifiers"].size(), 1u);
        EXPECT_EQ(v["device"]["identifiers"][0].text, "vek_node_1a2b");
        EXPECT_EQ(v["device"]["name"].text, "Boiler \"room\"");
        EXPECT_EQ(v["device"]["model"].text, "VEK0xx");
    }
    const Value& out = by_object["output_9"];
    EXPECT_EQ(out["name"].text, "Line 9");
    EXPECT_EQ(out["state_topic"].text, "vek/node/1a2b/output/9");
    EXPECT_EQ(out["command_topic"].text, "vek/node/1a2b/output/9/set");
    EXPECT_EQ(out["payload_on"].text, "ON");
    EXPECT_EQ(out["payload_off"].text, "OFF");
    EXPECT_EQ(by_object["output_0"]["name"].text, "Pump \xc3\xa4");

    const Value& in = by_object["input_4"];
    EXPECT_EQ(in["name"].text, "Door\ncontact");
    EXPECT_EQ(in["state_topic"].text, "vek/node/1a2b/input/4");
    EXPECT_EQ(in["payload_on"].text, "ON");
    EXPECT_EQ(in["payload_off"].text, "OFF");
    EXPECT_FALSE(in.has("command_topic"));

    const Value& count = by_object["count_7"];
    EXPECT_EQ(count["name"].text, "Line 7 count");
    EXPECT_EQ(count["state_topic"].text, "vek/node/1a2b/input/7/count");
    EXPECT_EQ(count["state_class"].text, "total_increasing");

    const Value& button = by_object["reset_counters"];
    EXPECT_EQ(button["command_topic"].text, "vek/node/1a2b/reset_counters");
    EXPECT_FALSE(button.has("state_topic"));
}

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
