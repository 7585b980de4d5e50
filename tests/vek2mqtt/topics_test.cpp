// The bridge's topics: built in one place, and only the exact forms it publishes are read
// back as commands.
#include "topics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Topics, AreBuiltFromTopicNodeIdAndLine) {
    const Topics t("home/vek", "pi-4", "homeassistant");
    EXPECT_EQ(t.Base(), "home/vek/pi-4");
    EXPECT_EQ(t.Status(), "home/vek/pi-4/status");
    EXPECT_EQ(t.Availability(0x1a2b), "home/vek/pi-4/1a2b/availability");
    EXPECT_EQ(t.Output(0x1a2b, 9), "home/vek/pi-4/1a2b/output/9");
    EXPECT_EQ(t.OutputSet(0x0c01, 0), "home/vek/pi-4/0c01/output/0/set");
    EXPECT_EQ(t.Input(0x0c01, 4), "home/vek/pi-4/0c01/input/4");
    EXPECT_EQ(t.Count(0x0c01, 11), "home/vek/pi-4/0c01/input/11/count");
    EXPECT_EQ(t.ResetCounters(0x7775), "home/vek/pi-4/7775/reset_counters");
    EXPECT_EQ(t.Attributes(0x12345), "home/vek/pi-4/12345/attributes");
    EXPECT_EQ(t.Attributes(-1), "home/vek/pi-4/ffffffff/attributes");
    EXPECT_EQ(t.Config(0x1a2b), "home/vek/pi-4/1a2b/config");
    EXPECT_EQ(t.Request(0x1a2b, RemoteRole::Read), "home/vek/pi-4/1a2b/request/read");
    EXPECT_EQ(t.Request(0x1a2b, RemoteRole::Control), "home/vek/pi-4/1a2b/request/control");
    EXPECT_EQ(t.Request(0x1a2b, RemoteRole::Configure), "home/vek/pi-4/1a2b/request/configure");
    EXPECT_EQ(t.ReplyPrefix(), "home/vek/reply/");
    EXPECT_EQ(t.DiscoveryConfig(0x1a2b, EntityKind::Output, 9),
              "homeassistant/switch/vek_pi-4_1a2b/output_9/config");
    EXPECT_EQ(t.DiscoveryConfig(0x1a2b, EntityKind::Input, 5),
              "homeassistant/binary_sensor/vek_pi-4_1a2b/input_5/config");
    EXPECT_EQ(t.DiscoveryConfig(0x1a2b, EntityKind::Count, 5),
              "homeassistant/sensor/vek_pi-4_1a2b/count_5/config");
    EXPECT_EQ(t.DiscoveryConfig(0x1a2b, EntityKind::ResetCounters, -1),
              "homeassistant/button/vek_pi-4_1a2b/reset_counters/config");
    EXPECT_EQ(t.UniqueId(0x1a2b, EntityKind::Count, 5), "vek_pi-4_1a2b_count_5");
    EXPECT_EQ(t.DeviceIdentifier(0x1a2b), "vek_pi-4_1a2b");
    EXPECT_EQ(t.DeviceConfig(0x1a2b), "homeassistant/device/vek_pi-4_1a2b/config");
    EXPECT_EQ(t.BridgeConfig(), "homeassistant/device/vek_pi-4/config");
    EXPECT_EQ(t.BridgeIdentifier(), "vek_pi-4");
    EXPECT_EQ(t.Manifest(), "home/vek/pi-4/switches");
    EXPECT_EQ(t.BirthTopic(), "homeassistant/status");
    EXPECT_EQ(Topics("vek", "n", "ha", "ha/birth").BirthTopic(), "ha/birth");
}

// Filter and QoS, as "filter@qos".
std::vector<std::string> Shown(const std::vector<MqttSubscription>& subs) {
    std::vector<std::string> out;
    for (const MqttSubscription& s : subs) out.push_back(s.filter + "@" + std::to_string(s.qos));
    return out;
}

TEST(Topics, SubscriptionsCoverCommandsRequestsTheBirthMessageAndTheRetainedStateAtQos0) {
    EXPECT_EQ(Shown(Topics("vek", "n", "ha", "ha/birth").Subscriptions()),
              (std::vector<std::string>{"vek/n/+/output/+/set@1", "vek/n/+/reset_counters@1",
                                        "vek/n/+/request/+@1", "ha/birth@1", "vek/n/switches@0",
                                        "vek/n/+/availability@0"}));
    EXPECT_EQ(Shown(Topics("vek", "n", "").Subscriptions()),
              (std::vector<std::string>{"vek/n/+/output/+/set@1", "vek/n/+/reset_counters@1",
                                        "vek/n/+/request/+@1", "vek/n/switches@0",
                                        "vek/n/+/availability@0"}));
}

struct ParseRow {
    const char* name;
    const char* topic;
    IncomingTopic::Kind kind;
    int32_t id;
    int line;
    RemoteRole role = RemoteRole::Read;
};

class TopicParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(TopicParse, ReadsOnlyTheExactForms) {
    const Topics t("vek", "node", "homeassistant");
    const ParseRow& row = GetParam();
    const IncomingTopic in = t.Parse(row.topic);
    EXPECT_EQ(in.kind, row.kind);
    if (row.kind == IncomingTopic::Kind::SetOutput ||
        row.kind == IncomingTopic::Kind::ResetCounters ||
        row.kind == IncomingTopic::Kind::Availability) {
        EXPECT_EQ(in.id, row.id);
    }
    if (row.kind == IncomingTopic::Kind::SetOutput) {
        EXPECT_EQ(in.line, row.line);
    }
    if (row.kind == IncomingTopic::Kind::Request) {
        EXPECT_EQ(in.role, row.role);
    }
}

using K = IncomingTopic::Kind;
INSTANTIATE_TEST_SUITE_P(
    Topics, TopicParse,
    ::testing::Values(
        ParseRow{"SetOwnOutput", "vek/node/1a2b/output/3/set", K::SetOutput, 0x1a2b, 3},
        ParseRow{"SetSlotOutput", "vek/node/0c01/output/11/set", K::SetOutput, 0x0c01, 11},
        ParseRow{"LongId", "vek/node/12345/output/0/set", K::SetOutput, 0x12345, 0},
        ParseRow{"NegativeId", "vek/node/ffffffff/output/0/set", K::SetOutput, -1, 0},
        ParseRow{"ResetCounters", "vek/node/1a2b/reset_counters", K::ResetCounters, 0x1a2b, -1},
        ParseRow{"HomeAssistantStatus", "homeassistant/status", K::Birth, 0, -1},
        ParseRow{"Manifest", "vek/node/switches", K::Manifest, 0, -1},
        ParseRow{"Availability", "vek/node/0c01/availability", K::Availability, 0x0c01, -1},
        ParseRow{"OtherNodesManifest", "vek/other/switches", K::None, 0, 0},
        ParseRow{"AvailabilityBadId", "vek/node/0C01/availability", K::None, 0, 0},
        ParseRow{"ReadRequest", "vek/node/1a2b/request/read", K::Request, 0x1a2b, -1,
                 RemoteRole::Read},
        ParseRow{"ControlRequest", "vek/node/1a2b/request/control", K::Request, 0x1a2b, -1,
                 RemoteRole::Control},
        ParseRow{"ConfigureRequest", "vek/node/ffffffff/request/configure", K::Request, -1, -1,
                 RemoteRole::Configure},
        ParseRow{"UnknownRole", "vek/node/1a2b/request/admin", K::None, 0, 0},
        ParseRow{"RoleUpperCase", "vek/node/1a2b/request/Read", K::None, 0, 0},
        ParseRow{"RoleMissing", "vek/node/1a2b/request/", K::None, 0, 0},
        ParseRow{"RoleExtraLevel", "vek/node/1a2b/request/read/x", K::None, 0, 0},
        ParseRow{"RequestUpperCaseId", "vek/node/1A2B/request/read", K::None, 0, 0},
        ParseRow{"ReplyTopic", "vek/reply/node/1a2b", K::None, 0, 0},
        ParseRow{"UpperCaseId", "vek/node/1A2B/output/3/set", K::None, 0, 0},
        ParseRow{"PaddedId", "vek/node/01a2b/output/3/set", K::None, 0, 0},
        ParseRow{"ShortId", "vek/node/a2b/output/3/set", K::None, 0, 0},
        ParseRow{"IdNotHex", "vek/node/1a2g/output/3/set", K::None, 0, 0},
        ParseRow{"IdTooLong", "vek/node/123456789/output/3/set", K::None, 0, 0},
        ParseRow{"LineTwelve", "vek/node/1a2b/output/12/set", K::None, 0, 0},
        ParseRow{"LineLeadingZero", "vek/node/1a2b/output/03/set", K::None, 0, 0},
        ParseRow{"LineNegative", "vek/node/1a2b/output/-1/set", K::None, 0, 0},
        ParseRow{"LineEmpty", "vek/node/1a2b/output//set", K::None, 0, 0},
        ParseRow{"LineSign", "vek/node/1a2b/output/+1/set", K::None, 0, 0},
        ParseRow{"StateTopic", "vek/node/1a2b/output/3", K::None, 0, 0},
        ParseRow{"ExtraLevel", "vek/node/1a2b/output/3/set/x", K::None, 0, 0},
        ParseRow{"InputSet", "vek/node/1a2b/input/5/set", K::None, 0, 0},
        ParseRow{"OtherNode", "vek/other/1a2b/output/3/set", K::None, 0, 0},
        ParseRow{"NodePrefix", "vek/nodeX/1a2b/output/3/set", K::None, 0, 0},
        ParseRow{"ResetWithSuffix", "vek/node/1a2b/reset_counters/x", K::None, 0, 0},
        ParseRow{"OtherDiscovery", "other/status", K::None, 0, 0},
        ParseRow{"Empty", "", K::None, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Topics, HomeAssistantsBirthIsReadOnItsOwnTopicAndNotWithDiscoveryOff) {
    EXPECT_EQ(Topics("vek", "node", "").Parse("homeassistant/status").kind, K::None);
    const Topics custom("vek", "node", "ha", "ha/birth");
    EXPECT_EQ(custom.Parse("ha/birth").kind, K::Birth);
    EXPECT_EQ(custom.Parse("ha/status").kind, K::None);
}

}  // namespace
