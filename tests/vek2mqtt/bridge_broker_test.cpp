// The bridge and what the broker holds across runs: what an earlier run left of a switch no
// longer served (cleared, another node's left alone), Home Assistant's entities handed over
// between discovery layouts, two bridges with one Node, a storm of birth messages, and a
// reconnect while the command queue is full. A real Mosquitto with default limits and real
// MQTT clients throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge_test_fixture.h"
#include "ha_rules.h"
#include "mini_json.h"
#include "published_place.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using vek_test::B;
using vek_test::BridgeRunner;
using vek_test::BridgeTest;
using vek_test::HasPayload;
using vek_test::Json;
using vek_test::Latest;
using vek_test::PlugSwitch;
using vek_test::Received;
using vek_test::TestClient;
using vek_test::WaitUntil;

// The index of the first message on the topic with the payload (or any payload when
// payload is null) at or after from; -1 when none.
long IndexOf(const std::vector<Received>& all, const std::string& topic, const char* payload,
             long from = 0) {
    for (size_t i = static_cast<size_t>(from); i < all.size(); ++i)
        if (all[i].topic == topic && (payload == nullptr || all[i].payload == payload))
            return static_cast<long>(i);
    return -1;
}

class EarlierRun : public BridgeTest {
  protected:
    // Retained messages a test client leaves on the broker, as another node (or an older
    // bridge) would.
    void Plant(const std::map<std::string, std::string>& messages) {
        TestClient planter(broker.Port(), {"#"});
        ASSERT_TRUE(planter.WaitConnected());
        for (const auto& [topic, payload] : messages)
            ASSERT_TRUE(planter.Publish(topic, payload, true));
        ASSERT_TRUE(planter.WaitFor([&](const auto& all) {
            const auto latest = Latest(all);
            return std::all_of(messages.begin(), messages.end(), [&](const auto& m) {
                return latest.count(m.first) != 0 && latest.at(m.first).payload == m.second;
            });
        }));
    }
    // The retained topics under the filter, by topic.
    std::set<std::string> RetainedTopics(const std::string& filter) {
        std::set<std::string> out;
        for (const auto& [topic, m] : Retained(filter)) out.insert(topic);
        return out;
    }

    const std::map<std::string, std::string> other_node = {
        {"vek/other/0c01/availability", "online"},
        {"vek/other/switches", "{\"instance\":\"x\",\"switches\":[\"0c01\"]}"},
        {"homeassistant/device/vek_other_0c01/config", "{\"device\":{}}"}};
};

struct GoneRow {
    const char* name;
    const char* settings;  // the second run's settings file
    bool unplug;           // the switch is unplugged while the bridge is stopped
    bool cleared;
};

class SwitchGoneBetweenRuns : public EarlierRun, public ::testing::WithParamInterface<GoneRow> {};

TEST_P(SwitchGoneBetweenRuns, IsClearedUnlessShownAlwaysAndAnotherNodeIsLeftAlone) {
    const GoneRow& row = GetParam();
    PlugSwitch({0x1a2b, 0x460000F4});
    const int gone = PlugSwitch({0x0c01, 0x46000004});
    Plant(other_node);
    {
        auto watch = Watch();
        StartBridge();
        WaitOnline(*watch, "1a2b");
        WaitOnline(*watch, "0c01");
        ASSERT_TRUE(WaitState(*watch, B + "0c01/output/3", "OFF"));
        runner.reset();  // a clean stop: everything stays retained, the status offline
    }
    ASSERT_FALSE(RetainedTopics("homeassistant/device/vek_test_0c01/config").empty());
    if (row.unplug) {
        ASSERT_TRUE(vek_sim::unplug(gone));
    }
    WriteSettings(row.settings);
    // A switch of the earlier run's that no run serves any more, to know when the bridge has
    // done its clearing.
    Plant({{B + "0777/availability", "online"}});

    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitUntil([&] { return RetainedTopics(B + "0777/#").empty(); }))
        << ::testing::PrintToString(runner->LogLines());
    if (row.cleared) {
        EXPECT_TRUE(WaitUntil([&] {
            return RetainedTopics(B + "0c01/#").empty() &&
                   RetainedTopics("homeassistant/device/vek_test_0c01/config").empty();
        })) << ::testing::PrintToString(RetainedTopics(B + "0c01/#"));
        EXPECT_EQ(runner->LogLinesWith("cleared switch 0c01"), 1);
    } else {
        // Shown always: it stays, offline.
        EXPECT_EQ(Retained(B + "0c01/availability").at(B + "0c01/availability").payload, "offline");
        EXPECT_FALSE(RetainedTopics("homeassistant/device/vek_test_0c01/config").empty());
    }
    // The switch served is whole, and another node's topics are untouched.
    EXPECT_EQ(Retained(B + "1a2b/availability").at(B + "1a2b/availability").payload, "online");
    EXPECT_FALSE(RetainedTopics("homeassistant/device/vek_test_1a2b/config").empty());
    for (const auto& [topic, payload] : other_node) {
        const auto held = Retained(topic);
        ASSERT_EQ(held.count(topic), 1u) << topic;
        EXPECT_EQ(held.at(topic).payload, payload);
    }
    // The manifest follows at the loop's next tick.
    EXPECT_TRUE(WaitUntil([&] {
        const auto held = Retained(B + "switches");
        return held.count(B + "switches") == 1 &&
               Json(held.at(B + "switches").payload)["switches"].size() == (row.cleared ? 1u : 2u);
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, SwitchGoneBetweenRuns,
    ::testing::Values(GoneRow{"Unplugged", "", true, true},
                      GoneRow{"SetToIgnore", "[Device 0c01]\nShow = Ignore\n", false, true},
                      GoneRow{"ShownAlwaysStays", "[Device 0c01]\nShow = Always\n", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct RenameRow {
    const char* name;
    bool bridge_online_there;  // the old Node's status says a bridge is online there
};

class NodeRenamedBetweenRuns : public EarlierRun,
                               public ::testing::WithParamInterface<RenameRow> {};

// The bridge remembers (--state-dir) where it published: started with another Node, it
// clears what it left under the old one, unless a bridge is online there.
TEST_P(NodeRenamedBetweenRuns, ClearsTheOldNodeUnlessABridgeIsOnlineThere) {
    const RenameRow& row = GetParam();
    PlugSwitch({0x1a2b, 0x460000F4});
    const std::string state = dir.file("state");
    std::filesystem::create_directory(state);
    Plant(other_node);
    {
        auto watch = Watch();
        StartBridge({"--state-dir", state}, "first");
        ASSERT_TRUE(WaitState(*watch, "vek/first/1a2b/availability", "online")) << Dump(*watch);
        ASSERT_TRUE(WaitUntil([&] {
            const auto place = read_published_place(state);
            return place && place->node == "first";
        }));
        runner.reset();
    }
    if (row.bridge_online_there) Plant({{"vek/first/status", "online"}});

    auto watch = Watch();
    StartBridge({"--state-dir", state}, "second");
    ASSERT_TRUE(WaitState(*watch, "vek/second/1a2b/availability", "online")) << Dump(*watch);
    ASSERT_TRUE(WaitUntil([&] {
        const auto place = read_published_place(state);
        return place && place->node == "second";
    })) << ::testing::PrintToString(runner->LogLines());
    if (row.bridge_online_there) {
        EXPECT_EQ(runner->LogLinesWith("a bridge is online there now"), 1);
        EXPECT_FALSE(RetainedTopics("vek/first/#").empty());
        EXPECT_FALSE(RetainedTopics("homeassistant/device/vek_first_1a2b/config").empty());
    } else {
        // The clears are on their way to the broker when the place is written down.
        EXPECT_TRUE(WaitUntil([&] { return RetainedTopics("vek/first/#").empty(); }))
            << ::testing::PrintToString(RetainedTopics("vek/first/#"));
        EXPECT_TRUE(WaitUntil([&] {
            return RetainedTopics("homeassistant/device/vek_first_1a2b/config").empty() &&
                   RetainedTopics("homeassistant/device/vek_first/config").empty();
        }));
        EXPECT_EQ(runner->LogLinesWith("cleared what this bridge published under vek/first"), 1);
    }
    for (const auto& [topic, payload] : other_node) {
        const auto held = Retained(topic);
        ASSERT_EQ(held.count(topic), 1u) << topic;
        EXPECT_EQ(held.at(topic).payload, payload);
    }
    EXPECT_FALSE(RetainedTopics("homeassistant/device/vek_second_1a2b/config").empty());
}

INSTANTIATE_TEST_SUITE_P(Bridge, NodeRenamedBetweenRuns,
                         ::testing::Values(RenameRow{"OldNodeOffline", false},
                                           RenameRow{"ABridgeOnlineThere", true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct HandOverRow {
    const char* name;
    const char* first;   // the first run's layout
    const char* second;  // the second run's
    bool no_manifest;    // the first run is a bridge from before the manifest
};

class HandOver : public EarlierRun, public ::testing::WithParamInterface<HandOverRow> {};

// Home Assistant keeps an entity's id, name and area only when it is handed over: the
// hand-over message on the old topic, then the new config, then the old topic cleared.
TEST_P(HandOver, MovesEveryEntityToTheNewLayoutAndLeavesNothingBehind) {
    const HandOverRow& row = GetParam();
    PlugSwitch({0x1a2b, 0x460000F4});
    std::set<std::string> unique_ids_before;
    {
        auto watch = Watch();
        StartBridge({"--discovery-layout", row.first});
        WaitOnline(*watch, "1a2b");
        runner.reset();
    }
    for (const auto& [topic, m] : Retained("homeassistant/#"))
        for (const auto& e : vek_test::HomeAssistantEntities("homeassistant", topic, m.payload))
            unique_ids_before.insert(e.config["unique_id"].text);
    ASSERT_EQ(unique_ids_before.size(), 19u);  // the switch's 17 and the bridge's own 2
    if (row.no_manifest) {
        // A bridge from before the manifest had no device of its own either.
        Plant({{B + "switches", ""},
               {"homeassistant/binary_sensor/vek_test/status/config", ""},
               {"homeassistant/sensor/vek_test/switches/config", ""}});
        unique_ids_before.erase("vek_test_status");
        unique_ids_before.erase("vek_test_switches");
    }

    const std::map<std::string, Received> old_configs = Retained("homeassistant/#");
    auto watch = Watch({"homeassistant/#"});
    ASSERT_TRUE(watch->WaitFor([&](const auto& all) { return all.size() >= old_configs.size(); }));
    watch->Clear();
    StartBridge({"--discovery-layout", row.second});

    const std::string device_topic = "homeassistant/device/vek_test_1a2b/config";
    const bool to_device = std::string(row.second) == "device";
    // Done: the old form is gone and the new one is there, the bridge's own device too.
    ASSERT_TRUE(WaitUntil([&] {
        std::set<std::string> unique_ids;
        bool old_form = false;
        for (const auto& [topic, m] : Retained("homeassistant/#")) {
            old_form = old_form || (topic.rfind("homeassistant/device/", 0) == 0) != to_device;
            for (const auto& e : vek_test::HomeAssistantEntities("homeassistant", topic, m.payload))
                unique_ids.insert(e.config["unique_id"].text);
        }
        return !old_form && std::includes(unique_ids.begin(), unique_ids.end(),
                                          unique_ids_before.begin(), unique_ids_before.end());
    })) << ::testing::PrintToString(Retained("homeassistant/#").size());

    const std::vector<Received> all = watch->Messages();
    if (to_device) {
        const long device = IndexOf(all, device_topic, nullptr);
        ASSERT_GE(device, 0);
        int handed = 0;
        for (const auto& [topic, m] : old_configs) {
            if (topic.find("/vek_test_1a2b/") == std::string::npos) continue;
            SCOPED_TRACE(topic);
            const long migrate = IndexOf(all, topic, "{\"migrate_discovery\":true}");
            ASSERT_GE(migrate, 0);
            EXPECT_LT(migrate, device);
            EXPECT_GT(IndexOf(all, topic, "", device), device);
            ++handed;
        }
        EXPECT_EQ(handed, 17);
    } else {
        const long migrate = IndexOf(all, device_topic, "{\"migrate_discovery\":true}");
        const long first_entity =
            IndexOf(all, "homeassistant/switch/vek_test_1a2b/output_0/config", nullptr);
        ASSERT_GE(migrate, 0);
        EXPECT_LT(migrate, first_entity);
        EXPECT_GT(IndexOf(all, device_topic, "", first_entity), first_entity);
    }
    // Done once: the next connect hands nothing over.
    EXPECT_EQ(Json(Retained(B + "switches").at(B + "switches").payload)["layout"].text, row.second);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, HandOver,
    ::testing::Values(HandOverRow{"FromPerEntityConfigs", "entity", "device", false},
                      HandOverRow{"FromABridgeBeforeTheManifest", "entity", "device", true},
                      HandOverRow{"BackToPerEntityConfigs", "device", "entity", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EarlierRun, TwoBridgesWithOneNodeSayItOnceAndClearNothingUntilOneIsGone) {
    PlugSwitch({0x1a2b, 0x460000F4});
    // What an earlier run left, to be cleared once the clash is over and only then.
    Plant({{B + "0777/availability", "online"}});
    timing.slow_line = 60s;
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    std::vector<std::string> args = {settings_path, "--broker", broker.Url(), "--node", "test"};
    auto second = std::make_unique<BridgeRunner>(args, timing);
    ASSERT_TRUE(second->Started()) << second->Error();

    const std::string clash = "another bridge uses the Node \"test\"";
    ASSERT_TRUE(WaitUntil(
        [&] { return runner->LogLinesWith(clash) >= 1 && second->LogLinesWith(clash) >= 1; }, 30s))
        << ::testing::PrintToString(runner->LogLines());
    // Many more takeovers later: still one line each, and nothing cleared meanwhile.
    const uint64_t connects = runner->Get().FullPublishes();
    ASSERT_TRUE(WaitUntil([&] { return runner->Get().FullPublishes() >= connects + 5; }, 30s));
    EXPECT_EQ(runner->LogLinesWith(clash), 1) << ::testing::PrintToString(runner->LogLines());
    EXPECT_EQ(second->LogLinesWith(clash), 1) << ::testing::PrintToString(second->LogLines());
    EXPECT_LE(runner->LogLinesWith("lost the broker"), 1);
    EXPECT_EQ(Retained(B + "0777/availability").count(B + "0777/availability"), 1u);

    second.reset();
    EXPECT_TRUE(WaitUntil([&] { return runner->LogLinesWith("no other bridge") == 1; }, 30s))
        << ::testing::PrintToString(runner->LogLines());
    EXPECT_TRUE(WaitUntil([&] { return Retained(B + "0777/#").empty(); }));
    EXPECT_TRUE(WaitState(*watch, B + "status", "online"));
}

TEST_F(BridgeTest, AStormOfBirthMessagesCostsAFewRepublishesAndNoCommand) {
    for (int32_t id = 0x1a20; id < 0x1a28; ++id) PlugSwitch({id, 0x46000044});
    auto watch = Watch();
    StartBridge();
    for (int32_t id = 0x1a20; id < 0x1a28; ++id) WaitOnline(*watch, Topics::IdText(id));
    const uint64_t before = runner->Get().FullPublishes();

    TestClient home_assistant(broker.Port(), {});
    ASSERT_TRUE(home_assistant.WaitConnected());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(home_assistant.Publish("homeassistant/status", "online"));
    ASSERT_TRUE(home_assistant.Publish(B + "1a20/output/2/set", "ON"));
    ASSERT_TRUE(WaitState(*watch, B + "1a20/output/2", "ON")) << Dump(*watch);
    // Every pace period at most one republish, however many births came in it.
    ASSERT_TRUE(WaitUntil([&] { return runner->Get().FullPublishes() > before; }));
    const auto periods = (std::chrono::steady_clock::now() - start) / timing.birth_pace;
    EXPECT_LE(runner->Get().FullPublishes() - before, static_cast<uint64_t>(periods) + 2);
    EXPECT_EQ(runner->LogLinesWith("too many commands"), 0);
}

TEST_F(BridgeTest, AReconnectWhileTheCommandQueueIsFullStillRepublishesEverything) {
    PlugSwitch({0x1a2b, 0x460000F4});
    const int slow = PlugSwitch({0x0c01, 0x46000004});
    timing.command_max_age = 2s;
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    WaitOnline(*watch, "0c01");
    // Every transfer of one switch takes long: its commands pile up until the queue is full.
    ASSERT_TRUE(vek_sim::set_delay(slow, 200ms));
    TestClient sender(broker.Port(), {});
    ASSERT_TRUE(sender.WaitConnected());
    for (size_t i = 0; i <= CommandQueue::kMaxEvents + 50; ++i)
        ASSERT_TRUE(sender.Publish(B + "0c01/output/1/set", i % 2 ? "ON" : "OFF"));
    ASSERT_TRUE(WaitUntil([&] {
        return runner->LogLinesWith("too many commands are waiting") >= 1;
    })) << ::testing::PrintToString(runner->LogLines());

    broker.Stop();  // its retained messages are gone with it (no persistence)
    ASSERT_TRUE(broker.Start()) << broker.Log();
    auto fresh = Watch({"vek/#", "homeassistant/#"});
    EXPECT_TRUE(WaitState(*fresh, B + "status", "online")) << Dump(*fresh);
    EXPECT_TRUE(WaitState(*fresh, B + "1a2b/availability", "online")) << Dump(*fresh);
    EXPECT_TRUE(fresh->WaitMessage("homeassistant/device/vek_test_1a2b/config")) << Dump(*fresh);
    EXPECT_TRUE(WaitState(*fresh, B + "1a2b/output/0", "OFF")) << Dump(*fresh);
    ASSERT_TRUE(vek_sim::set_delay(slow, 0ms));
}

}  // namespace
