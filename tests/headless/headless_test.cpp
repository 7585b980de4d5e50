// The headless device layer against the emulator: the changes a long-running program sees
// (first poll, a switch that goes and comes back, a quiet rescan, a command that did not take
// effect), show modes without a window, the rescan that looks for missing switches, and a
// switch as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "headless_devices.h"
#include "mini_json.h"
#include "switch_json.h"
#include "test_support.h"
#include "text_encoding.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

using Events = std::vector<std::string>;

// "1e61 output 0 on", "1e61 input 5 off", "1e61 count 4 12", "1e61 connected".
std::string EventText(const SwitchChange& c) {
    std::string text = switch_id_text(c.id) + " " + switch_change_kind_name(c.kind);
    if (c.line >= 0) text += " " + std::to_string(c.line);
    if (c.kind == SwitchChange::Kind::Output || c.kind == SwitchChange::Kind::Input)
        text += c.on ? " on" : " off";
    if (c.kind == SwitchChange::Kind::Count) text += " " + std::to_string(c.value);
    return text;
}

class HeadlessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
        settings_file = dir.file("vekmonitor.conf");
    }
    void TearDown() override {
        devices.reset();  // before the emulator forgets the devices
        settings_reset_for_testing();
        vek_sim::reset();
    }

    // Writes the settings file, loads it and makes the device side, recording its changes.
    void Start(const std::string& settings_text = "") {
        if (!settings_text.empty()) vek_test::write_file(settings_file, settings_text);
        EXPECT_EQ(headless_load_settings(settings_file), "");
        devices = std::make_unique<HeadlessDevices>();
        devices->SetSink([this](const SwitchChange& c) { events.push_back(EventText(c)); });
    }

    Events Take() {
        Events out;
        out.swap(events);
        return out;
    }

    // Ticks until the Id's set reports the wanted connection state, at most `bound` ticks;
    // the number of ticks it took, or -1.
    int TickUntilConnected(int32_t id, bool connected, int bound) {
        for (int tick = 1; tick <= bound; ++tick) {
            devices->Tick();
            const HeadlessCtrlset* set = devices->Set(id);
            if (set != nullptr && set->Connected() == connected) return tick;
        }
        return -1;
    }

    vek_test::TempDir dir;
    std::string settings_file;
    std::unique_ptr<HeadlessDevices> devices;
    Events events;
};

// ---- Changes ------------------------------------------------------------------------------

TEST_F(HeadlessTest, PairingSaysConnectedAndTheFirstPollWhatIsOn) {
    // Slot 0 input, slot 1 output: output 0 and 9 on (bits 0 and 13), input 1 closed (bit 9).
    vek_sim::plug_switch(0x1e61, 0x460000F4, 0b0010'0010'0000'0001, {5, 0, 0, 0, 0, 0, 0, 0});
    Start();
    devices->Rescan();
    EXPECT_EQ(Take(), Events{"1e61 connected"});
    const HeadlessCtrlset* set = devices->Set(0x1e61);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->State().outputs[0]) << "nothing is known before the first poll";

    devices->Tick();
    EXPECT_EQ(Take(), (Events{"1e61 output 0 on", "1e61 input 5 on", "1e61 output 9 on",
                              "1e61 count 4 5"}));
    EXPECT_TRUE(set->State().outputs[9]);
    EXPECT_TRUE(set->State().inputs[1]);
    EXPECT_EQ(set->State().counters[0], 5);

    devices->Tick();
    EXPECT_EQ(Take(), Events{}) << "a quiet switch reports nothing";
}

// A switch that goes away and comes back: "disconnected" at the first failed poll; when it
// is back, "connected" and then only what differs from what was reported before it went.
struct ComeBackCase {
    const char* name;
    uint16_t lines_before;
    uint16_t lines_after;
    int input_edges_while_away;  // rising edges of input 0 (line 4), each counted
    Events back;                 // after "disconnected"
};

class ComeBack : public HeadlessTest, public ::testing::WithParamInterface<ComeBackCase> {};

TEST_P(ComeBack, ReportsOnlyWhatChangedWhileAway) {
    const ComeBackCase& c = GetParam();
    const int sim =
        vek_sim::plug_switch(0x1e61, 0x460000F4, c.lines_before, {3, 0, 0, 0, 0, 0, 0, 0});
    Start();
    devices->Rescan();
    devices->Tick();
    Take();

    ASSERT_TRUE(vek_sim::unplug(sim));
    devices->Tick();
    EXPECT_EQ(Take(), Events{"1e61 disconnected"});
    for (int i = 0; i < c.input_edges_while_away; ++i) {
        ASSERT_TRUE(vek_sim::set_input(sim, 0, true));
        ASSERT_TRUE(vek_sim::set_input(sim, 0, false));
    }
    ASSERT_TRUE(vek_sim::set_lines(sim, c.lines_after));
    ASSERT_TRUE(vek_sim::replug(sim));

    // The device list's own rescan, 20 polls after the failed one, finds it again.
    ASSERT_GT(TickUntilConnected(0x1e61, true, 2 * HeadlessDevices::kRescanPolls), 0);
    devices->Tick();  // its first poll
    EXPECT_EQ(Take(), c.back);
    devices->Tick();
    EXPECT_EQ(Take(), Events{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComeBack,
    ::testing::Values(
        ComeBackCase{"NothingChanged", 0x0001, 0x0001, 0, {"1e61 connected"}},
        ComeBackCase{
            "OutputOffWhileAway", 0x0005, 0x0004, 0, {"1e61 connected", "1e61 output 0 off"}},
        ComeBackCase{
            "ModuleOutputOnWhileAway", 0x0000, 0x4000, 0, {"1e61 connected", "1e61 output 10 on"}},
        ComeBackCase{
            "InputOpenedWhileAway", 0x0100, 0x0000, 0, {"1e61 connected", "1e61 input 4 off"}},
        ComeBackCase{"CountedWhileAway", 0x0000, 0x0000, 2, {"1e61 connected", "1e61 count 4 5"}},
        ComeBackCase{"Everything",
                     0x2001,
                     0x0200,
                     1,
                     {"1e61 connected", "1e61 output 0 off", "1e61 input 5 on", "1e61 output 9 off",
                      "1e61 count 4 4"}}),
    [](const ::testing::TestParamInfo<ComeBackCase>& p) { return std::string(p.param.name); });

TEST_F(HeadlessTest, RescanOfAQuietBusReportsNothing) {
    vek_sim::plug_switch(0x1e61, 0x460000F4, 0b0010'0010'0000'0001, {7, 0, 0, 0, 0, 0, 0, 0});
    vek_sim::plug_switch(0x0c01, 0x44, 0x0F00);
    Start();
    devices->Rescan();
    devices->Tick();
    Take();
    for (int i = 0; i < 3; ++i) {
        devices->Rescan();
        EXPECT_EQ(devices->Set(0x1e61)->State().counters[0], 7) << "kept until the first poll";
        devices->Tick();
    }
    EXPECT_EQ(Take(), Events{});
    EXPECT_TRUE(devices->Set(0x0c01)->State().inputs[3]);
}

// A switch unplugged between two polls is not seen failing a poll: the rescan drops its
// device object without a word to its set, and still it is reported gone.
TEST_F(HeadlessTest, SwitchGoneAtARescanIsReportedDisconnected) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::plug_switch(0x0c01, 0xF4);
    Start();
    devices->Rescan();
    devices->Tick();
    Take();
    ASSERT_TRUE(vek_sim::unplug(sim));
    devices->Rescan();
    EXPECT_EQ(Take(), Events{"1e61 disconnected"});
    EXPECT_FALSE(devices->Set(0x1e61)->Connected());
    EXPECT_TRUE(devices->Set(0x0c01)->Connected());
}

TEST_F(HeadlessTest, FirstPollThatFailsLeavesTheSwitchDisconnected) {
    const int sim = vek_sim::plug_switch(0x1e61, 0x460000F4, 0x0001);
    Start();
    devices->Rescan();
    devices->Tick();
    Take();
    devices->Rescan();
    ASSERT_TRUE(vek_sim::fail_next(sim, 1));
    devices->Tick();
    EXPECT_EQ(Take(), Events{"1e61 disconnected"})
        << "what the old device object reported is not undone by a poll that never answered";
    EXPECT_TRUE(devices->Set(0x1e61)->State().outputs[0]);
}

// A command: PollNow reports the line as the switch has it, also when the switch did not
// carry the command out (the state is reported again, unchanged).
TEST_F(HeadlessTest, PollNowReportsTheSwitchedLineAsTheSwitchHasIt) {
    const int sim = vek_sim::plug_switch(0x1e61, 0x460000F4);
    Start();
    devices->Rescan();
    devices->Tick();
    Take();

    VekDevice* dev = devices->Find(0x1e61);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(dev->SetOutput(2, true));
    EXPECT_TRUE(devices->PollNow(0x1e61));
    EXPECT_EQ(Take(), Events{"1e61 output 2 on"});

    ASSERT_TRUE(dev->SetOutput(2, false));
    ASSERT_TRUE(vek_sim::set_lines(sim, 0x0004));  // the switch kept line 2 on
    EXPECT_TRUE(devices->PollNow(0x1e61));
    EXPECT_EQ(Take(), Events{"1e61 output 2 on"});
    EXPECT_TRUE(devices->Set(0x1e61)->State().outputs[2]);

    ASSERT_TRUE(vek_sim::unplug(sim));
    EXPECT_FALSE(devices->PollNow(0x1e61));
    EXPECT_EQ(Take(), Events{"1e61 disconnected"});
    EXPECT_FALSE(devices->PollNow(0x7777)) << "an Id without a device";
}

// ---- Show modes without a window ----------------------------------------------------------

struct ShowCase {
    const char* name;
    const char* show;
    bool listed_and_paired;
};

class ShowModes : public HeadlessTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowModes, OnlyIgnoreLeavesASwitchOutAndTheFileIsNeverWritten) {
    vek_sim::plug_switch(0x0c01, 0x44, 0x0100);
    const std::string settings =
        std::string("[Device 0c01]\n\nShow = ") + GetParam().show + "\nName = Shed\n";
    Start(settings);
    devices->Rescan();
    devices->Tick();

    const bool expected = GetParam().listed_and_paired;
    EXPECT_EQ(devices->Find(0x0c01) != nullptr, expected);
    const HeadlessCtrlset* set = devices->Set(0x0c01);
    EXPECT_EQ(set != nullptr && set->Connected(), expected);
    EXPECT_EQ(Take(), expected ? (Events{"0c01 connected", "0c01 input 4 on"}) : Events{});
    EXPECT_EQ(show_mode(device_settings(0x0c01)) == ShowMode::Never,
              std::string(GetParam().show) == "Never")
        << "the show mode stays as the file says";
    EXPECT_EQ(vek_test::read_file(settings_file), settings);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ShowModes,
    ::testing::Values(ShowCase{"Always", "Always", true}, ShowCase{"Default", "Default", true},
                      ShowCase{"Never", "Never", true}, ShowCase{"Ignore", "Ignore", false}),
    [](const ::testing::TestParamInfo<ShowCase>& p) { return std::string(p.param.name); });

// ---- Looking for missing switches ---------------------------------------------------------

TEST_F(HeadlessTest, TickFindsAnAlwaysShownSwitchPluggedInLater) {
    Start("[Device 00a3]\n\nShow = Always\n");
    devices->Rescan();
    ASSERT_NE(devices->Set(0x00a3), nullptr);
    EXPECT_FALSE(devices->Set(0x00a3)->Connected());
    vek_sim::plug_switch(0x00a3, 0xF4, 0x0002);
    EXPECT_GT(TickUntilConnected(0x00a3, true, 2 * HeadlessDevices::kRescanPolls), 0);
    devices->Tick();
    EXPECT_EQ(Take(), (Events{"00a3 connected", "00a3 output 1 on"}));
}

TEST_F(HeadlessTest, TickKeepsLookingForAGoneSwitchAfterTheListDroppedIt) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::plug_switch(0x0c01, 0xF4);
    Start();
    devices->Rescan();
    devices->LookFor(std::vector<int32_t>{0x1e61});
    ASSERT_TRUE(vek_sim::unplug(sim));
    // The list's own rescan drops it; then only the lookout rescans.
    for (int i = 0; i < 3 * HeadlessDevices::kRescanPolls; ++i) devices->Tick();
    EXPECT_EQ(devices->Find(0x1e61), nullptr);
    ASSERT_TRUE(vek_sim::replug(sim));
    const int ticks = TickUntilConnected(0x1e61, true, 2 * HeadlessDevices::kRescanPolls);
    EXPECT_GT(ticks, 0);
    EXPECT_LE(ticks, HeadlessDevices::kRescanPolls);
}

TEST_F(HeadlessTest, NoRescanWhileEveryLookedForSwitchAnswers) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    Start();
    devices->Rescan();
    vek_sim::clear_log(sim);
    for (int i = 0; i < 3 * HeadlessDevices::kRescanPolls; ++i) devices->Tick();
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(sim))
        EXPECT_EQ(t.report_id, 3) << "only polls; a rescan would read report 2";
}

// With the bus watcher (enumerating at every tick here): a switch plugged in is paired at the
// next tick, one that stalled on the bus is back within kRescanPolls ticks of answering
// again, and a switch that is simply not there costs no rescan.
struct StallCase {
    const char* name;
    int stalled_ticks;  // how long the switch answers nothing, in ticks after the failed poll
};

class WatchedStall : public HeadlessTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(WatchedStall, IsBackWithinTwoSecondsOfAnsweringAgain) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    Start();
    devices->SetBusWatcher(VekBusWatcher::CreateEnumerating(std::chrono::milliseconds(0)));
    devices->Rescan();
    devices->Tick();
    ASSERT_TRUE(vek_sim::fail_next(sim, 1'000'000));
    ASSERT_EQ(TickUntilConnected(0x1e61, false, 1), 1) << "offline at its first failed poll";
    for (int i = 0; i < GetParam().stalled_ticks; ++i) devices->Tick();
    ASSERT_TRUE(vek_sim::fail_next(sim, 0));  // it answers again
    const int ticks = TickUntilConnected(0x1e61, true, 3 * HeadlessDevices::kRescanPolls);
    EXPECT_GT(ticks, 0);
    EXPECT_LE(ticks, HeadlessDevices::kRescanPolls);
}

// Listed but not answering; dropped by rescans that could not identify it; long gone.
INSTANTIATE_TEST_SUITE_P(Cases, WatchedStall,
                         ::testing::Values(StallCase{"Brief", 0},
                                           StallCase{"ThroughARescan",
                                                     HeadlessDevices::kRescanPolls + 2},
                                           StallCase{"Long", 10 * HeadlessDevices::kRescanPolls}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(HeadlessTest, ASwitchPutBackBeforeTheWatcherLookedIsBackWithinASecond) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    Start();
    // A watcher that does not look again during the test: it cannot tell that the switch
    // was ever gone.
    devices->SetBusWatcher(VekBusWatcher::CreateEnumerating(std::chrono::hours(1)));
    devices->Rescan();
    devices->Tick();
    ASSERT_TRUE(vek_sim::unplug(sim));
    ASSERT_EQ(TickUntilConnected(0x1e61, false, 1), 1);
    ASSERT_TRUE(vek_sim::replug(sim));
    const int ticks = TickUntilConnected(0x1e61, true, 3 * HeadlessDevices::kRescanPolls);
    EXPECT_GT(ticks, 0);
    EXPECT_LE(ticks, HeadlessDevices::kRetryPolls);
}

TEST_F(HeadlessTest, WatchedBusPairsASwitchPluggedInAtTheNextTick) {
    Start("[Device 00a3]\n\nShow = Always\n");
    devices->SetBusWatcher(VekBusWatcher::CreateEnumerating(std::chrono::milliseconds(0)));
    devices->Rescan();
    const int other = vek_sim::plug_switch(0x0c01, 0xF4);
    EXPECT_EQ(TickUntilConnected(0x0c01, true, 1), 1);
    // 00a3 is not on the bus: no rescan looks for it.
    vek_sim::clear_log(other);
    for (int i = 0; i < 3 * HeadlessDevices::kRescanPolls; ++i) devices->Tick();
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(other))
        EXPECT_EQ(t.report_id, 3) << "only polls; a rescan would read report 2";
    vek_sim::plug_switch(0x00a3, 0xF4, 0x0002);
    EXPECT_EQ(TickUntilConnected(0x00a3, true, 1), 1);
}

// ---- A switch as JSON ---------------------------------------------------------------------

struct JsonCase {
    const char* name;
    uint32_t hw_word;
    std::vector<int> lines;  // the lines the switch has
    std::vector<int> outputs;
    std::vector<int> inputs;
};

class SwitchJson : public HeadlessTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(SwitchJson, ParsesAndNamesEveryLineTheSwitchHas) {
    const JsonCase& c = GetParam();
    vek_sim::plug_switch(0x1e61, c.hw_word, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8});
    // A name in UTF-8, one in Latin-1 (read as the window reads it) and one with quotes.
    Start(
        "[Device 1e61]\n\nName = K\xc3\xbc"
        "che\nLine:0 = Pump \"A\"\nLine:1 = Caf\xe9\n");
    devices->Rescan();
    devices->Tick();

    for (SwitchJsonParts parts : {SwitchJsonParts::Description, SwitchJsonParts::WithState}) {
        const std::string text = switch_json(0x1e61, devices->Set(0x1e61)->State(), parts);
        mini_json::Value v;
        std::string error;
        ASSERT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
        EXPECT_EQ(v["id"].text, "1e61");
        EXPECT_EQ(v["name"].text,
                  "K\xc3\xbc"
                  "che");
        EXPECT_TRUE(v["connected"].boolean);
        ASSERT_EQ(v["slots"].size(), 2u);
        EXPECT_EQ(v["slots"][1]["code"].number, link_hw_slot_module(c.hw_word, 1));

        std::vector<int> named;
        for (const auto& [key, value] : v["lines"].members) {
            named.push_back(std::stoi(key));
            EXPECT_EQ(value.text,
                      utf8_from_settings(line_name(device_settings(0x1e61), std::stoi(key))));
        }
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, c.lines);
        EXPECT_EQ(v["lines"]["0"].text, "Pump \"A\"");
        EXPECT_EQ(v["lines"]["1"].text, "Caf\xc3\xa9");

        if (parts == SwitchJsonParts::Description) {
            EXPECT_FALSE(v.has("outputs"));
            continue;
        }
        std::vector<int> outputs;
        for (const mini_json::Value& o : v["outputs"].items)
            outputs.push_back(static_cast<int>(o["line"].number));
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_TRUE(v["outputs"][0]["on"].boolean);
        std::vector<int> inputs;
        for (const mini_json::Value& i : v["inputs"].items) {
            const int line = static_cast<int>(i["line"].number);
            inputs.push_back(line);
            EXPECT_EQ(i["input"].number, line - 4);
            EXPECT_EQ(i["counter"].number, line - 3) << "counter k holds k + 1";
        }
        EXPECT_EQ(inputs, c.inputs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, SwitchJson,
    ::testing::Values(
        JsonCase{"NoModules", 0x00, {0, 1, 2, 3}, {0, 1, 2, 3}, {}},
        JsonCase{"InputAndOutput",
                 0xF4,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                 {0, 1, 2, 3, 8, 9, 10, 11},
                 {4, 5, 6, 7}},
        JsonCase{
            "InputInSlotOneOnly", 0x40, {0, 1, 2, 3, 8, 9, 10, 11}, {0, 1, 2, 3}, {8, 9, 10, 11}},
        JsonCase{"TwoOutputModules",
                 0xFF,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                 {}}),
    [](const ::testing::TestParamInfo<JsonCase>& p) { return std::string(p.param.name); });

}  // namespace
