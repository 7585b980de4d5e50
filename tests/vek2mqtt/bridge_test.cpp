// The bridge on the emulator against a real broker, watched by a real MQTT client: what a
// subscriber sees (discovery configs, retained states, changes, availability), commands on
// the wire (the emulator's log), malformed commands, the broker going away, Home
// Assistant's birth message, show modes, the event log and a reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_test_fixture.h"
#include "device_settings.h"
#include "ha_rules.h"
#include "mini_json.h"
#include "vek_link.h"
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
using vek_test::SwitchSpec;
using vek_test::TestBroker;
using vek_test::TestClient;
using vek_test::WaitUntil;

// ---- What a subscriber sees -----------------------------------------------------------

TEST_F(BridgeTest, DiscoveryConfigsOfEverySwitchAreRetainedAndNameItsLines) {
    PlugSwitch({0x1a2b, 0x460000F4});  // slot 0 input, slot 1 output
    PlugSwitch({0x0c01, 0x46000044});  // two input modules
    WriteSettings("[Device 1a2b]\nName = Boiler room\nLine:0 = Pump\nLine:5 = Door\n");
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    WaitOnline(*watch, "0c01");

    // One retained config per switch and one for the bridge, each as Home Assistant's
    // rules want it.
    const auto configs = Retained("homeassistant/#");
    std::map<std::string, std::map<std::string, int>> per_device;  // device -> platform -> n
    std::map<std::string, vek_test::Entity> entities;              // unique id -> entity
    for (const auto& [topic, m] : configs) {
        SCOPED_TRACE(topic);
        EXPECT_TRUE(m.retained);
        EXPECT_EQ(vek_test::HomeAssistantProblems("homeassistant", topic, m.payload),
                  std::vector<std::string>{})
            << m.payload;
        for (const vek_test::Entity& e :
             vek_test::HomeAssistantEntities("homeassistant", topic, m.payload)) {
            ++per_device[e.device["identifiers"][0].text][e.platform];
            entities[e.config["unique_id"].text] = e;
            // Every topic a config names is one the bridge serves.
            for (const char* key : {"state_topic", "command_topic", "json_attributes_topic"}) {
                if (e.config.has(key)) {
                    EXPECT_EQ(e.config[key].text.rfind(B, 0), 0u) << e.config[key].text;
                }
            }
        }
    }
    EXPECT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs.count("homeassistant/device/vek_test_1a2b/config"), 1u);
    EXPECT_EQ(per_device["vek_test_1a2b"],
              (std::map<std::string, int>{
                  {"binary_sensor", 4}, {"button", 1}, {"sensor", 4}, {"switch", 8}}));
    EXPECT_EQ(per_device["vek_test_0c01"],
              (std::map<std::string, int>{
                  {"binary_sensor", 8}, {"button", 1}, {"sensor", 8}, {"switch", 4}}));
    EXPECT_EQ(per_device["vek_test"],
              (std::map<std::string, int>{{"binary_sensor", 1}, {"sensor", 1}}));
    const vek_test::Entity& pump = entities.at("vek_test_1a2b_output_0");
    EXPECT_EQ(pump.config["name"].text, "Pump");
    EXPECT_EQ(pump.config["availability"][0]["topic"].text, "vek/test/status");
    EXPECT_EQ(pump.device["name"].text, "Boiler room");
    EXPECT_EQ(pump.device["via_device"].text, "vek_test");
    // The emulator's USB strings.
    EXPECT_EQ(pump.device["model"].text, "Electric circuit switch VEK0xx");
    EXPECT_EQ(
        pump.device["serial_number"].text.substr(pump.device["serial_number"].text.size() - 5),
        ":1a2b");
    EXPECT_FALSE(pump.device["manufacturer"].text.empty());
    EXPECT_EQ(entities.at("vek_test_1a2b_input_5").config["name"].text, "Door");
    // What the bridge device's count reads: the manifest names the switches once their
    // workers have reported them (at the loop's next tick after).
    EXPECT_TRUE(WaitUntil([&] {
        const auto held = Retained(B + "switches");
        return held.count(B + "switches") == 1 &&
               Json(held.at(B + "switches").payload)["switches"].size() == 2u;
    }));
}

TEST_F(BridgeTest, ASubscriberThatComesLateSeesTheRetainedStatesOfTheLinesTheSwitchHas) {
    // Output 1 on, input line 5 (slot 0) on, output line 10 (slot 1) on; counter of line 5
    // at 42.
    PlugSwitch({0x1a2b, 0x460000F4, uint16_t(1u << 1 | 1u << 9 | 1u << 14), {0, 42, 0, 7}});
    WriteSettings("[Device 1a2b]\nName = Boiler room\n");
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/input/5/count", "42")) << Dump(*watch);
    ASSERT_TRUE(watch->WaitMessage(B + "1a2b/config")) << Dump(*watch);

    const auto retained = Retained("vek/#");
    std::map<std::string, std::string> want = {{B + "status", "online"},
                                               {B + "1a2b/availability", "online"}};
    for (int line = 0; line < 4; ++line) want[B + "1a2b/output/" + std::to_string(line)] = "OFF";
    for (int line = 8; line < 12; ++line) want[B + "1a2b/output/" + std::to_string(line)] = "OFF";
    want[B + "1a2b/output/1"] = "ON";
    want[B + "1a2b/output/10"] = "ON";
    for (int line = 4; line < 8; ++line) {
        want[B + "1a2b/input/" + std::to_string(line)] = "OFF";
        want[B + "1a2b/input/" + std::to_string(line) + "/count"] = "0";
    }
    want[B + "1a2b/input/5"] = "ON";
    want[B + "1a2b/input/5/count"] = "42";
    want[B + "1a2b/input/7/count"] = "7";
    std::map<std::string, std::string> got;
    for (const auto& [topic, m] : retained) {
        EXPECT_TRUE(m.retained) << topic;
        if (topic != B + "1a2b/attributes" && topic != B + "switches" && topic != B + "1a2b/config")
            got[topic] = m.payload;
    }
    EXPECT_EQ(got, want);  // no topic for a line the switch does not have
    // The configuration, read when the switch was paired.
    const mini_json::Value config = Json(retained.at(B + "1a2b/config").payload);
    EXPECT_EQ(config["hardware_word"].text, "460000f4");
    EXPECT_EQ(config["name"].text, "Boiler room");
    const mini_json::Value attributes = Json(retained.at(B + "1a2b/attributes").payload);
    EXPECT_EQ(attributes["name"].text, "Boiler room");
    EXPECT_TRUE(attributes["connected"].boolean);
    EXPECT_EQ(attributes["slots"][0].text, "input");
    EXPECT_EQ(attributes["slots"][1].text, "output");
}

TEST_F(BridgeTest, AnInputEdgeAndItsCounterReachTheirTopics) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/input/6", "OFF"));

    ASSERT_TRUE(vek_sim::set_input(dev, 2, true));  // input 2 is line 6
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/input/6", "ON")) << Dump(*watch);
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/input/6/count", "1")) << Dump(*watch);
    ASSERT_TRUE(vek_sim::set_input(dev, 2, false));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/input/6", "OFF")) << Dump(*watch);
    EXPECT_TRUE(HasPayload(watch->Messages(), B + "1a2b/input/6/count", "1"));
}

// ---- Commands -------------------------------------------------------------------------

struct SetRow {
    const char* name;
    uint16_t lines;  // the switch's line state word before
    int line;
    const char* payload;
    bool refuse;         // the switch refuses the transfer
    const char* result;  // what is published afterwards
};

class SetCommand : public BridgeTest, public ::testing::WithParamInterface<SetRow> {};

TEST_P(SetCommand, ReachesTheWireAndThePublishedStateIsTheSwitchs) {
    const SetRow& row = GetParam();
    const int dev = PlugSwitch({0x1a2b, 0x460000F4, row.lines});
    // The emulator fails whichever transfer comes next: with a long poll interval, the
    // command's comes before the next poll's.
    auto watch = Watch();
    if (row.refuse)
        StartBridge({"--poll-interval", "60000"});
    else
        StartBridge();
    WaitOnline(*watch, "1a2b");
    const std::string state = B + "1a2b/output/" + std::to_string(row.line);
    ASSERT_TRUE(watch->WaitFor([&](const auto& all) { return Latest(all).count(state) != 0; }));
    vek_sim::clear_log(dev);
    if (row.refuse) vek_sim::fail_next(dev, 1);

    watch->Clear();
    ASSERT_TRUE(watch->Publish(state + "/set", row.payload));
    // The published state, after the command, is what the switch reports. (The start's
    // republish at the broker's connect may still come meanwhile, with the state before.)
    ASSERT_TRUE(WaitUntil([&] { return !vek_sim::switch_words(dev).empty(); }, 10s));
    ASSERT_TRUE(WaitState(*watch, state, row.result)) << Dump(*watch);
    const bool on = std::string(row.result) == "ON";
    const int bit = row.line < 4 ? row.line : row.line + 4;
    EXPECT_EQ(bool(vek_sim::state(dev)->lines & (1u << bit)), on);
    const bool wanted_on = std::string(row.payload) == "ON" || std::string(row.payload) == "on" ||
                           std::string(row.payload) == "oN";
    if (!row.refuse) {
        EXPECT_EQ(vek_sim::switch_words(dev),
                  std::vector<uint32_t>{link_switch_word(row.line, wanted_on)});
    }
    EXPECT_EQ(runner->LogLinesWith("ignored"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, SetCommand,
    ::testing::Values(SetRow{"OwnOutputOn", 0, 2, "ON", false, "ON"},
                      SetRow{"OwnOutputOffLowerCase", 1u << 2, 2, "off", false, "OFF"},
                      SetRow{"MixedCase", 0, 0, "oN", false, "ON"},
                      SetRow{"SlotOutput", 0, 9, "ON", false, "ON"},
                      SetRow{"AlreadyOnIsConfirmed", 1u << 3, 3, "ON", false, "ON"},
                      SetRow{"RefusedKeepsTheRealState", 0, 2, "ON", true, "OFF"}),
    [](const auto& p) { return std::string(p.param.name); });

struct ResetRow {
    const char* name;
    uint32_t hw_word;
    std::array<uint16_t, 8> counters;
};

class CounterReset : public BridgeTest, public ::testing::WithParamInterface<ResetRow> {};

// Every counter of the switch is published once after a reset: those the reset changed by
// the poll that follows, those already at 0 as the switch confirms them.
TEST_P(CounterReset, ReadsReport6AndPublishesEachCounterOnce) {
    const ResetRow& row = GetParam();
    const int dev = PlugSwitch({0x1a2b, row.hw_word, 0, row.counters});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/input/6/count", "9"));
    std::vector<std::string> counts;
    for (int line = 4; line < 12; ++line)
        if (switch_info_from_settings(0x1a2b).IsInput(line))
            counts.push_back(B + "1a2b/input/" + std::to_string(line) + "/count");
    watch->Clear();
    ASSERT_TRUE(watch->Publish(B + "1a2b/reset_counters", "PRESS"));
    ASSERT_TRUE(watch->WaitFor([&](const auto& all) {
        return std::all_of(counts.begin(), counts.end(),
                           [&](const std::string& t) { return HasPayload(all, t, "0"); });
    })) << Dump(*watch);
    EXPECT_EQ(vek_test::CounterResets(dev), 1);
    for (const std::string& t : counts) {
        const auto all = watch->Messages();
        EXPECT_EQ(
            std::count_if(all.begin(), all.end(), [&](const Received& m) { return m.topic == t; }),
            1)
            << t << "\n"
            << Dump(*watch);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, CounterReset,
    ::testing::Values(ResetRow{"InputAndOutputModule", 0x460000F4, {3, 0, 9, 0}},
                      ResetRow{"TwoInputModules", 0x46000044, {3, 0, 9, 0, 0, 5, 0, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

// The emulator received the command word that switches the line on.
bool SwitchedOn(int dev, int line) {
    const std::vector<uint32_t> words = vek_sim::switch_words(dev);
    return std::count(words.begin(), words.end(), link_switch_word(line, true)) != 0;
}

struct AgeRow {
    const char* name;
    std::chrono::milliseconds max_age;
    bool carried_out;
};

class CommandAge : public BridgeTest, public ::testing::WithParamInterface<AgeRow> {};

// A command that waited behind a switch that answers slowly is carried out within the age
// limit and dropped beyond it: a relay must not switch long after someone asked.
TEST_P(CommandAge, DecidesWhetherAWaitingCommandIsCarriedOut) {
    const AgeRow& row = GetParam();
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    timing.command_max_age = row.max_age;
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(vek_sim::set_delay(dev, 500ms));  // every transfer
    // The second waits at least the first's transfer (500 ms).
    ASSERT_TRUE(watch->Publish(B + "1a2b/output/1/set", "ON"));
    ASSERT_TRUE(watch->Publish(B + "1a2b/output/2/set", "ON"));
    ASSERT_TRUE(WaitUntil([&] {
        return SwitchedOn(dev, 2) ||
               runner->LogLinesWith("line 2 on for switch 1a2b: it waited") == 1;
    })) << ::testing::PrintToString(runner->LogLines());
    EXPECT_EQ(SwitchedOn(dev, 2), row.carried_out);
    EXPECT_EQ(runner->LogLinesWith("line 2 on for switch 1a2b: it waited"),
              row.carried_out ? 0 : 1);
    ASSERT_TRUE(vek_sim::set_delay(dev, 0ms));
}

INSTANTIATE_TEST_SUITE_P(Bridge, CommandAge,
                         ::testing::Values(AgeRow{"WithinTheLimit", 60000ms, true},
                                           AgeRow{"BeyondTheLimit", 200ms, false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadCommand {
    const char* name;
    const char* topic;  // under vek/test/
    std::string payload;
    bool retained;    // published retained before the bridge subscribes
    const char* log;  // a part of the one log line
};

class MalformedCommand : public BridgeTest, public ::testing::WithParamInterface<BadCommand> {};

TEST_P(MalformedCommand, ChangesNothingAndTheBridgeGoesOn) {
    const BadCommand& row = GetParam();
    const int dev = PlugSwitch({0x1a2b, 0x460000F4, 1u << 1});
    WriteSettings("[Device 0777]\nShow = Always\n");
    auto watch = Watch();
    TestClient sender(broker.Port(), {});
    ASSERT_TRUE(sender.WaitConnected());
    if (row.retained) {
        ASSERT_TRUE(sender.Publish(B + row.topic, row.payload, true));
        // Held by the broker before the bridge subscribes, so that it comes as retained.
        ASSERT_TRUE(watch->WaitMessage(B + row.topic, row.payload));
    }
    StartBridge();
    WaitOnline(*watch, "1a2b");
    if (!row.retained) {
        ASSERT_TRUE(sender.Publish(B + row.topic, row.payload));
    }

    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith(row.log) == 1; }))
        << ::testing::PrintToString(runner->LogLines());
    EXPECT_TRUE(vek_sim::switch_words(dev).empty());
    EXPECT_EQ(vek_test::CounterResets(dev), 0);
    EXPECT_EQ(vek_sim::state(dev)->lines, 1u << 1);

    // The bridge goes on: a good command is carried out.
    ASSERT_TRUE(sender.Publish(B + "1a2b/output/2/set", "ON"));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/output/2", "ON")) << Dump(*watch);
    EXPECT_EQ(vek_sim::switch_words(dev), std::vector<uint32_t>{link_switch_word(2, true)});
    EXPECT_EQ(runner->LogLinesWith("ignored"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, MalformedCommand,
    ::testing::Values(
        BadCommand{"NotOnOrOff", "1a2b/output/1/set", "TOGGLE", false, "is not ON or OFF"},
        BadCommand{"Number", "1a2b/output/1/set", "0", false, "is not ON or OFF"},
        BadCommand{"Empty", "1a2b/output/1/set", "", false, "is not ON or OFF"},
        BadCommand{"Padded", "1a2b/output/1/set", " OFF", false, "is not ON or OFF"},
        BadCommand{"OnWithNul", "1a2b/output/1/set", std::string("OFF\0", 4), false,
                   "is not ON or OFF"},
        BadCommand{"TooLong", "1a2b/output/1/set", std::string(65, 'O'), false,
                   "longer than 64 bytes"},
        BadCommand{"Retained", "1a2b/output/1/set", "OFF", true, "retained"},
        BadCommand{"RetainedReset", "1a2b/reset_counters", "PRESS", true, "retained"},
        BadCommand{"ResetTooLong", "1a2b/reset_counters", std::string(100, 'x'), false,
                   "longer than 64 bytes"},
        BadCommand{"UnknownSwitch", "0bad/output/1/set", "OFF", false, "no switch 0bad"},
        BadCommand{"NotAnswering", "0777/output/1/set", "ON", false, "not answering"},
        BadCommand{"InputLine", "1a2b/output/5/set", "ON", false, "is not an output"},
        BadCommand{"UpperCaseId", "1A2B/output/1/set", "OFF", false, "not a command topic"},
        BadCommand{"LineTwelve", "1a2b/output/12/set", "ON", false, "not a command topic"},
        BadCommand{"LeadingZeroLine", "1a2b/output/01/set", "OFF", false, "not a command topic"}),
    [](const auto& p) { return std::string(p.param.name); });

// Anyone allowed to publish on the command topics can send any number of bad messages: the
// log tells the first few per period, then counts, and prints nothing raw of them.
TEST_F(BridgeTest, AFloodOfBadCommandsIsToldAFewTimesAndCounted) {
    PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    TestClient sender(broker.Port(), {});
    ASSERT_TRUE(sender.WaitConnected());
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(sender.Publish(B + "1a2b/output/1/set", "\x1b[2J\xc2\x9b" + std::to_string(i)));
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith("more like this") == 1; }))
        << ::testing::PrintToString(runner->LogLines());
    EXPECT_EQ(runner->LogLinesWith("is not ON or OFF"), 11);  // 10, and the count's last
    EXPECT_EQ(runner->LogLinesWith("50 more like this"), 1)
        << ::testing::PrintToString(runner->LogLines());
    for (const std::string& line : runner->LogLines()) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    }
}

// ---- Switches coming and going --------------------------------------------------------

TEST_F(BridgeTest, UnpluggedGoesOfflineAndPluggedBackComesOnlineWithItsStates) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/output/1", "OFF"));

    ASSERT_TRUE(vek_sim::unplug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "offline")) << Dump(*watch);
    // The attributes say so too (published before the availability).
    EXPECT_FALSE(
        Json(Latest(watch->Messages())[B + "1a2b/attributes"].payload)["connected"].boolean);
    // While away, line 1 was switched on.
    vek_sim::FirmwareState fw = *vek_sim::state(dev);
    fw.lines = uint16_t(fw.lines | 1u << 1);
    ASSERT_TRUE(vek_sim::set_state(dev, fw));

    ASSERT_TRUE(vek_sim::replug(dev));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/availability", "online")) << Dump(*watch);
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/output/1", "ON")) << Dump(*watch);
    EXPECT_EQ(runner->LogLinesWith("stopped answering"), 1);
}

// ---- A switch that stops answering ------------------------------------------------------

// One switch hangs (every transfer blocks, as a switch that does not answer does on hidraw):
// it is published offline within the bound while its transfer still runs, and the other
// switch's edges and commands pass meanwhile. A command to the hung one is refused with a
// log line. Once it answers again it is back online.
TEST_F(BridgeTest, AHungSwitchGoesOfflineAndHoldsUpNoOther) {
    const int healthy = PlugSwitch({0x1a2b, 0x460000F4});
    const int hung = PlugSwitch({0x0c01, 0x46000044});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    WaitOnline(*watch, "0c01");

    ASSERT_TRUE(vek_sim::set_hang(hung, vek_sim::kHangForever));
    ASSERT_TRUE(WaitState(*watch, B + "0c01/availability", "offline")) << Dump(*watch);
    EXPECT_EQ(vek_sim::blocked_transfers(hung), 1) << "offline while its transfer runs";

    ASSERT_TRUE(vek_sim::set_input(healthy, 2, true));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/input/6", "ON")) << Dump(*watch);
    ASSERT_TRUE(watch->Publish(B + "1a2b/output/9/set", "ON"));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/output/9", "ON")) << Dump(*watch);
    EXPECT_TRUE(vek_sim::state(healthy)->lines & (1u << 13));
    ASSERT_TRUE(watch->Publish(B + "0c01/reset_counters", "PRESS"));
    EXPECT_TRUE(WaitUntil([&] { return runner->LogLinesWith("is not answering") == 1; }));
    EXPECT_EQ(vek_sim::blocked_transfers(hung), 1) << "still its one transfer";

    ASSERT_TRUE(vek_sim::set_hang(hung, 0ms));
    EXPECT_TRUE(WaitState(*watch, B + "0c01/availability", "online")) << Dump(*watch);
    EXPECT_EQ(runner->LogLinesWith("stopped answering"), 1);
}

// Pulled out while a transfer waits on it: offline, and back with its states once it is
// plugged in again.
TEST_F(BridgeTest, ASwitchUnpluggedDuringABlockedTransferComesBackWhenPluggedIn) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(vek_sim::set_hang(dev, vek_sim::kHangForever));
    ASSERT_TRUE(WaitUntil([&] { return vek_sim::blocked_transfers(dev) == 1; }));
    ASSERT_TRUE(vek_sim::unplug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "offline")) << Dump(*watch);
    ASSERT_TRUE(vek_sim::set_hang(dev, 0ms));
    ASSERT_TRUE(vek_sim::set_lines(dev, 1u << 1));
    ASSERT_TRUE(vek_sim::replug(dev));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/availability", "online")) << Dump(*watch);
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/output/1", "ON")) << Dump(*watch);
}

// ON then OFF to one switch, sent back to back while the switch is slow: they reach it in
// that order, it ends OFF, and OFF is what is published last.
TEST_F(BridgeTest, TwoCommandsToOneSwitchEndAsTheLastOneSaid) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    const std::string state = B + "1a2b/output/2";
    ASSERT_TRUE(WaitState(*watch, state, "OFF"));
    vek_sim::clear_log(dev);
    ASSERT_TRUE(vek_sim::set_delay(dev, 50ms));
    ASSERT_TRUE(watch->Publish(state + "/set", "ON"));
    ASSERT_TRUE(watch->Publish(state + "/set", "OFF"));
    ASSERT_TRUE(WaitUntil([&] { return vek_sim::switch_words(dev).size() == 2; }, 10s));
    EXPECT_EQ(vek_sim::switch_words(dev),
              (std::vector<uint32_t>{link_switch_word(2, true), link_switch_word(2, false)}));
    EXPECT_TRUE(WaitState(*watch, state, "OFF")) << Dump(*watch);
    EXPECT_FALSE(vek_sim::state(dev)->lines & (1u << 2));
}

// A switch that answers again is published "online" only after its first poll: a subscriber
// that sees "online" has the states of now, not those from before it went away.
TEST_F(BridgeTest, ASwitchBackIsOnlineOnlyAfterItsFreshStates) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4, 1u << 1, {4, 0, 0, 0}});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/output/1", "ON"));
    ASSERT_TRUE(vek_sim::unplug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "offline"));
    vek_sim::FirmwareState fw = *vek_sim::state(dev);
    fw.lines = uint16_t(1u << 2);  // line 1 off, line 2 on
    fw.counters = {9, 0, 0, 0};
    ASSERT_TRUE(vek_sim::set_state(dev, fw));
    watch->Clear();
    ASSERT_TRUE(vek_sim::replug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "online")) << Dump(*watch);
    const auto all = watch->Messages();
    const auto online = std::find_if(all.begin(), all.end(), [](const Received& m) {
        return m.topic == B + "1a2b/availability" && m.payload == "online";
    });
    auto before_online = [&](const std::string& topic, const std::string& payload) {
        return std::any_of(all.begin(), online, [&](const Received& m) {
            return m.topic == topic && m.payload == payload;
        });
    };
    EXPECT_TRUE(before_online(B + "1a2b/output/1", "OFF")) << Dump(*watch);
    EXPECT_TRUE(before_online(B + "1a2b/output/2", "ON")) << Dump(*watch);
    EXPECT_TRUE(before_online(B + "1a2b/input/4/count", "9")) << Dump(*watch);
    // Nothing of before comes after it.
    EXPECT_FALSE(std::any_of(online, all.end(), [](const Received& m) {
        return m.topic == B + "1a2b/output/1" && m.payload == "ON";
    })) << Dump(*watch);
}

TEST_F(BridgeTest, ASwitchPluggedInAfterTheStartIsPublished) {
    PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    // Not named in the settings and never seen before: only the bus watcher finds it.
    PlugSwitch({0x0c01, 0x46000004, 1u << 3});
    EXPECT_TRUE(WaitState(*watch, B + "0c01/availability", "online")) << Dump(*watch);
    EXPECT_TRUE(WaitState(*watch, B + "0c01/output/3", "ON")) << Dump(*watch);
}

TEST_F(BridgeTest, AModuleTakenOutLeavesNoTopicsOfItsLines) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});  // slot 1 output
    auto watch = Watch({"vek/#", "homeassistant/#"});
    StartBridge();
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/output/9", "OFF"));

    // The switch comes back with slot 1 empty.
    ASSERT_TRUE(vek_sim::unplug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "offline"));
    vek_sim::FirmwareState fw = *vek_sim::state(dev);
    fw.hw_word = 0x46000004;
    ASSERT_TRUE(vek_sim::set_state(dev, fw));
    ASSERT_TRUE(vek_sim::replug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "online")) << Dump(*watch);

    const auto vek = Retained("vek/#");
    const auto ha = Retained("homeassistant/#");
    for (int line = 8; line < 12; ++line) {
        EXPECT_EQ(vek.count(B + "1a2b/output/" + std::to_string(line)), 0u) << line;
        EXPECT_EQ(ha.count("homeassistant/switch/vek_test_1a2b/output_" + std::to_string(line) +
                           "/config"),
                  0u)
            << line;
    }
    EXPECT_EQ(vek.count(B + "1a2b/output/3"), 1u);
}

struct ShowRow {
    const char* name;
    const char* show;
    bool published;
};

class ShowMode : public BridgeTest, public ::testing::WithParamInterface<ShowRow> {};

TEST_P(ShowMode, OnlyIgnoreLeavesASwitchOut) {
    PlugSwitch({0x1a2b, 0x460000F4});
    PlugSwitch({0x0c01, 0x460000F4});
    WriteSettings(std::string("[Device 0c01]\nShow = ") + GetParam().show + "\n");
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    if (GetParam().published) {
        WaitOnline(*watch, "0c01");
    } else {
        ASSERT_TRUE(WaitState(*watch, B + "1a2b/output/0", "OFF"));
        const auto retained = Retained("vek/#");
        for (const auto& [topic, m] : retained) EXPECT_EQ(topic.find("0c01"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Bridge, ShowMode,
                         ::testing::Values(ShowRow{"Default", "Default", true},
                                           ShowRow{"NeverIsPublished", "Never", true},
                                           ShowRow{"AlwaysConnected", "Always", true},
                                           ShowRow{"IgnoreIsLeftOut", "Ignore", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Left out means cleared, after a reload as after a restart.
TEST_F(BridgeTest, AReloadThatSetsASwitchToIgnoreClearsIt) {
    PlugSwitch({0x1a2b, 0x460000F4});
    const int ignored = PlugSwitch({0x0c01, 0x460000F4});
    auto watch = Watch({"vek/#", "homeassistant/#"});
    StartBridge();
    WaitOnline(*watch, "1a2b");
    WaitOnline(*watch, "0c01");
    ASSERT_TRUE(watch->WaitMessage("homeassistant/device/vek_test_0c01/config"));

    WriteSettings("[Device 0c01]\nShow = Ignore\n");
    runner->Get().RequestReload();
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& [topic, m] : Retained("#"))
            if (topic.find("0c01") != std::string::npos) return false;
        return true;
    })) << ::testing::PrintToString(Retained("#").size());
    EXPECT_EQ(runner->LogLinesWith("switch 0c01"), 2);  // answering, then left out
    EXPECT_TRUE(WaitUntil([&] {  // the manifest follows at the loop's next tick
        const auto held = Retained(B + "switches");
        return held.count(B + "switches") == 1 &&
               Json(held.at(B + "switches").payload)["switches"].size() == 1u;
    }));
    // Its inputs change nothing on the broker any more; the other switch goes on.
    watch->Clear();
    ASSERT_TRUE(vek_sim::set_input(ignored, 0, true));
    ASSERT_TRUE(watch->Publish(B + "1a2b/output/2/set", "ON"));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/output/2", "ON"));
    for (const Received& m : watch->Messages()) EXPECT_EQ(m.topic.find("0c01"), std::string::npos);
}

TEST_F(BridgeTest, AnAlwaysShownIdIsPublishedOfflineUntilItAnswers) {
    WriteSettings("[Device 0777]\nShow = Always\nName = Garage\nModule0 = input\n");
    auto watch = Watch({"vek/#", "homeassistant/#"});
    StartBridge();
    ASSERT_TRUE(WaitState(*watch, B + "0777/availability", "offline")) << Dump(*watch);
    const auto retained = Retained("vek/#");
    EXPECT_FALSE(Json(retained.at(B + "0777/attributes").payload)["connected"].boolean);
    // Its states are unknown: none is published.
    for (const auto& [topic, m] : retained) {
        EXPECT_EQ(topic.find("/output/"), std::string::npos) << topic;
        EXPECT_EQ(topic.find("/input/"), std::string::npos) << topic;
    }
    EXPECT_EQ(Json(Retained("homeassistant/#")
                       .at("homeassistant/device/vek_test_0777/config")
                       .payload)["device"]["name"]
                  .text,
              "Garage");

    PlugSwitch({0x0777, 0x46000004, 1u << 2});
    EXPECT_TRUE(WaitState(*watch, B + "0777/availability", "online")) << Dump(*watch);
    EXPECT_TRUE(WaitState(*watch, B + "0777/output/2", "ON")) << Dump(*watch);
}

// ---- The broker -----------------------------------------------------------------------

TEST_F(BridgeTest, ReconnectsRepublishesAndTakesCommandsAfterTheBrokerCameBack) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4, 1u << 1});
    {
        auto watch = Watch();
        StartBridge();
        WaitOnline(*watch, "1a2b");
    }
    broker.Stop();  // its retained messages are gone with it (no persistence)
    ASSERT_TRUE(broker.Start()) << broker.Log();

    auto watch = Watch();
    ASSERT_TRUE(WaitState(*watch, B + "status", "online")) << Dump(*watch);
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/output/1", "ON")) << Dump(*watch);
    const auto retained = Retained("vek/#");
    EXPECT_EQ(retained.at(B + "1a2b/availability").payload, "online");

    ASSERT_TRUE(watch->Publish(B + "1a2b/output/3/set", "ON"));
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/output/3", "ON")) << Dump(*watch);
    EXPECT_EQ(vek_sim::switch_words(dev), std::vector<uint32_t>{link_switch_word(3, true)});
}

TEST_F(BridgeTest, FindsABrokerThatWasDownAtStartAndPublishesEverything) {
    PlugSwitch({0x1a2b, 0x460000F4, 1u << 0});
    broker.Stop();
    StartBridge();
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith("cannot connect") == 1; }));
    ASSERT_TRUE(broker.Start()) << broker.Log();
    auto watch = Watch();
    EXPECT_TRUE(WaitState(*watch, B + "1a2b/output/0", "ON")) << Dump(*watch);
    EXPECT_TRUE(WaitState(*watch, B + "status", "online")) << Dump(*watch);
}

struct BirthRow {
    const char* name;
    std::vector<std::string> args;
    const char* prefix;  // where the configs are
    const char* birth;   // where Home Assistant announces itself
};

class BirthMessage : public BridgeTest, public ::testing::WithParamInterface<BirthRow> {};

// Home Assistant says "online" on its birth topic whatever its discovery prefix is.
TEST_P(BirthMessage, RepublishesDiscovery) {
    const BirthRow& row = GetParam();
    PlugSwitch({0x1a2b, 0x460000F4});
    const std::string filter = std::string(row.prefix) + "/device/+/config";
    auto watch = Watch({filter});
    StartBridge(row.args);
    ASSERT_TRUE(watch->WaitFor([](const auto& all) { return Latest(all).size() == 2; }))
        << Dump(*watch);
    watch->Clear();
    TestClient home_assistant(broker.Port(), {});
    ASSERT_TRUE(home_assistant.WaitConnected());
    ASSERT_TRUE(home_assistant.Publish(row.birth, "offline"));
    ASSERT_TRUE(home_assistant.Publish(row.birth, "online"));
    EXPECT_TRUE(watch->WaitFor([](const auto& all) { return Latest(all).size() == 2; }))
        << Dump(*watch);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, BirthMessage,
    ::testing::Values(BirthRow{"Default", {}, "homeassistant", "homeassistant/status"},
                      BirthRow{"OtherPrefix", {"--discovery", "ha"}, "ha", "homeassistant/status"},
                      BirthRow{"BirthTopic",
                               {"--discovery", "ha", "--birth-topic", "ha/birth"},
                               "ha",
                               "ha/birth"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BridgeTest, DiscoveryOffPublishesNoConfigs) {
    PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge({"--discovery", "off"});
    WaitOnline(*watch, "1a2b");
    EXPECT_TRUE(Retained("homeassistant/#").empty());
}

// ---- The event log and a reload -------------------------------------------------------

TEST_F(BridgeTest, TheEventLogHasALinePerChange) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    WriteSettings("[Device 1a2b]\nName = Boiler room\n");
    const std::string events = dir.file("events.jsonl");
    auto watch = Watch();
    StartBridge({"--event-log", events});
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(vek_sim::set_input(dev, 1, true));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/input/5/count", "1"));
    ASSERT_TRUE(vek_sim::unplug(dev));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/availability", "offline"));

    std::vector<std::string> kinds;
    std::istringstream in(vek_test::read_file(events));
    for (std::string line; std::getline(in, line);) {
        const mini_json::Value v = Json(line);
        EXPECT_EQ(v["node"].text, "test");
        EXPECT_EQ(v["switch"].text, "1a2b");
        EXPECT_EQ(v["name"].text, "Boiler room");
        std::string kind = v["kind"].text;
        if (v["line"].kind == mini_json::Value::Number)
            kind += " " + std::to_string(int(v["line"].number));
        if (v["value"].kind == mini_json::Value::Number)
            kind += " " + std::to_string(int(v["value"].number));
        else
            kind += v["value"].boolean ? " true" : " false";
        kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"connected true", "input 5 true", "count 5 1",
                                               "disconnected false"}));
}

TEST_F(BridgeTest, AReloadRepublishesWithTheNewNamesAndKeepsTheOldOnABadFile) {
    PlugSwitch({0x1a2b, 0x460000F4});
    WriteSettings("[Device 1a2b]\nName = Boiler room\n");
    auto watch = Watch({"vek/#", "homeassistant/#"});
    StartBridge();
    WaitOnline(*watch, "1a2b");

    WriteSettings("[Device 1a2b]\nName = Cellar\nLine:0 = Heater\n");
    runner->Get().RequestReload();
    const std::string config = "homeassistant/device/vek_test_1a2b/config";
    ASSERT_TRUE(watch->WaitFor([&](const auto& all) {
        const auto latest = Latest(all);
        return latest.count(config) != 0 &&
               latest.at(config).payload.find("Heater") != std::string::npos;
    })) << Dump(*watch);
    ASSERT_TRUE(watch->WaitFor([&](const auto& all) {
        const auto latest = Latest(all);
        return latest.count(B + "1a2b/attributes") != 0 &&
               Json(latest.at(B + "1a2b/attributes").payload)["name"].text == "Cellar";
    })) << Dump(*watch);

    // A file that cannot be read whole is not applied; the bridge says so and goes on with
    // the names in use.
    WriteSettings("[Device 1a2b]\nName = Attic\nthis line is bad\n");
    watch->Clear();
    runner->Get().RequestReload();
    ASSERT_TRUE(WaitUntil([&] { return runner->LogLinesWith("could not be read again") == 1; }));
    ASSERT_TRUE(watch->WaitFor(
        [&](const auto& all) { return Latest(all).count(B + "1a2b/attributes") != 0; }));
    EXPECT_EQ(Json(Latest(watch->Messages())[B + "1a2b/attributes"].payload)["name"].text,
              "Cellar");
}

TEST_F(BridgeTest, VerboseLogsEveryPublishAndTheQuietLogOnlyEvents) {
    const int dev = PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge({"--verbose"});
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(vek_sim::set_input(dev, 0, true));
    ASSERT_TRUE(WaitState(*watch, B + "1a2b/input/4", "ON"));
    EXPECT_TRUE(WaitUntil([&] {
        return runner->LogLinesWith("published " + B + "1a2b/input/4 ON") == 1;
    })) << ::testing::PrintToString(runner->LogLines());
    runner.reset();

    // Without --verbose: the switch found, the connection, nothing per message.
    vek_sim::reset();
    PlugSwitch({0x1a2b, 0x460000F4});
    watch->Clear();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    EXPECT_EQ(runner->LogLinesWith("published"), 0);
    EXPECT_EQ(runner->LogLinesWith("is answering"), 1);
    EXPECT_EQ(runner->LogLinesWith("connected to the broker"), 1);
}

TEST_F(BridgeTest, AReloadReadsTheLinkSectionAndFindsTheSwitchesItNames) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = 0x2c3d;
    spec.manufacturer = L"Other Maker http://other.example";
    vek_sim::plug(spec);
    PlugSwitch({0x1a2b, 0x460000F4});
    auto watch = Watch();
    StartBridge();
    WaitOnline(*watch, "1a2b");
    EXPECT_TRUE(Retained("vek/test/2c3d/#").empty());

    WriteSettings("[Link]\nManufacturer = Other Maker http://other.example\n");
    runner->Get().RequestReload();
    EXPECT_TRUE(WaitState(*watch, B + "2c3d/availability", "online")) << Dump(*watch);
}

TEST_F(BridgeTest, AReloadWithAnotherNodeLeavesNothingUnderTheOldOne) {
    PlugSwitch({0x1a2b, 0x460000F4});
    WriteSettings("[MQTT]\nNode = first\n");
    auto watch = Watch({"vek/#", "homeassistant/#"});
    StartBridge({}, "");
    ASSERT_TRUE(WaitState(*watch, "vek/first/1a2b/availability", "online")) << Dump(*watch);

    WriteSettings("[MQTT]\nNode = second\n");
    runner->Get().RequestReload();
    ASSERT_TRUE(WaitState(*watch, "vek/second/1a2b/availability", "online")) << Dump(*watch);
    for (const auto& [topic, m] : Retained("vek/#")) {
        if (topic.rfind("vek/first/", 0) != 0) continue;
        EXPECT_EQ(topic, "vek/first/status");
        EXPECT_EQ(m.payload, "offline");
    }
    for (const auto& [topic, m] : Retained("homeassistant/#"))
        EXPECT_EQ(topic.find("vek_first_"), std::string::npos) << topic;
}

struct MoveRow {
    const char* name;
    const char* settings;  // the [MQTT] section after the reload; @URL@ the broker it names
    bool other_broker;
    const char* prefix;  // the discovery prefix after the reload
};

class ReloadElsewhere : public BridgeTest, public ::testing::WithParamInterface<MoveRow> {};

// A reload onto another broker or another discovery prefix takes effect, and what the bridge
// published where it was is cleared there (only the status stays: "offline").
TEST_P(ReloadElsewhere, TakesEffectAndLeavesNothingWhereItWas) {
    const MoveRow& row = GetParam();
    vek_test::TestBroker second;
    ASSERT_TRUE(second.Running()) << second.Log();
    PlugSwitch({0x1a2b, 0x460000F4});
    WriteSettings("[MQTT]\nBroker = " + broker.Url() + "\n");
    auto watch = Watch({"vek/#", "homeassistant/#", "ha/#"});
    StartBridge({}, "test", false);
    WaitOnline(*watch, "1a2b");
    ASSERT_TRUE(watch->WaitMessage("homeassistant/device/vek_test_1a2b/config"));

    std::string settings = row.settings;
    if (const size_t at = settings.find("@URL@"); at != std::string::npos)
        settings.replace(at, 5, row.other_broker ? second.Url() : broker.Url());
    WriteSettings("[MQTT]\n" + settings);
    runner->Get().RequestReload();

    TestClient there(row.other_broker ? second.Port() : broker.Port(), {"#"});
    ASSERT_TRUE(there.WaitConnected());
    const std::string config = std::string(row.prefix) + "/device/vek_test_1a2b/config";
    EXPECT_TRUE(there.WaitMessage(config)) << Dump(there);
    EXPECT_TRUE(WaitState(there, B + "1a2b/availability", "online")) << Dump(there);
    // Where it was: only the status, offline (and nothing of it under the old prefix).
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& [topic, m] : Retained("#")) {
            if (!row.other_broker &&
                (topic.rfind("vek/", 0) == 0 || topic.rfind(row.prefix, 0) == 0))
                continue;
            if (topic == B + "status" && m.payload == "offline") continue;
            if (topic == B + "status" && !row.other_broker) continue;
            return false;
        }
        return true;
    })) << ::testing::PrintToString(Retained("#").size());
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, ReloadElsewhere,
    ::testing::Values(MoveRow{"OtherBroker", "Broker = @URL@\n", true, "homeassistant"},
                      MoveRow{"OtherDiscoveryPrefix", "Broker = @URL@\nDiscovery = ha\n", false,
                              "ha"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
