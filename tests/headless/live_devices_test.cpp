// The switch workers against the emulator, driven as a program's loop drives them: what the
// sink hears, that a switch that hangs holds up no other switch and is told offline while
// its transfer still runs, operations in order with their outcomes, an Id changed through an
// operation, a switch pulled out during a blocked transfer, and that nothing piles up over
// many looks at a hung switch.
#include "live_devices.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "switch_json.h"
#include "test_support.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

std::string EventText(const SwitchChange& c) {
    std::string text = switch_id_text(c.id) + " " + switch_change_kind_name(c.kind);
    if (c.line >= 0) text += " " + std::to_string(c.line);
    if (c.kind == SwitchChange::Kind::Output || c.kind == SwitchChange::Kind::Input)
        text += c.on ? " on" : " off";
    if (c.kind == SwitchChange::Kind::Count) text += " " + std::to_string(c.value);
    return text;
}

// Short poll interval and looks, and an answer bound that a loaded machine (or a sanitizer)
// does not reach with a prompt switch.
LiveDevices::Timing TestTiming() {
    LiveDevices::Timing t;
    t.poll_interval = 10ms;
    t.answer_bound = 500ms;
    t.retry = 20ms;
    t.look_interval = 50ms;
    return t;
}

class LiveDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
        load_settings(dir.file("vekmonitor.conf").c_str());
    }
    void TearDown() override {
        for (int dev = 1; dev <= 8; ++dev) vek_sim::set_hang(dev, 0ms);  // ends blocked looks
        devices.reset();
        EXPECT_EQ(vek_sim::open_handle_count(), 0) << "every worker closed its switch";
        settings_reset_for_testing();
        vek_sim::reset();
    }

    void Start(LiveDevices::Timing timing = TestTiming()) {
        devices = std::make_unique<LiveDevices>(timing);
        devices->SetSink([this](const SwitchChange& c) { events.push_back(EventText(c)); });
        devices->Rescan();
    }

    // The program's loop: waits for news (never longer than a tick), takes it in, ticks;
    // until the condition holds or the bound has passed. Whether it held.
    bool Loop(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd fd{devices->Fd(), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(LiveDevices::kTick.count()));
            devices->Dispatch();
            devices->Tick();
        }
    }
    bool Heard(const std::string& event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool LoopUntilHeard(const std::string& event) {
        return Loop([&] { return Heard(event); });
    }
    Events Take() {
        Events out;
        out.swap(events);
        return out;
    }

    // An operation that switches a line, with a poll after; its outcome lands in *out.
    bool Switch(int32_t id, int line, bool on, std::optional<SwitchOutcome>* out,
                SwitchJobOptions options = {}) {
        options.poll_after = true;
        return devices->Run(
            id, [line, on](VekDevice& d) { d.SetOutput(line, on); },
            [out](const SwitchOutcome& o) { *out = o; }, options);
    }

    vek_test::TempDir dir;
    std::unique_ptr<LiveDevices> devices;
    Events events;
};

TEST_F(LiveDevicesTest, ASwitchIsConnectedThenItsFirstPollSaysWhatIsOn) {
    // Slot 0 input, slot 1 output: output 0 and 9 on, input 1 closed, counter 0 at 5.
    vek_sim::plug_switch(0x1e61, 0x460000F4, 0b0010'0010'0000'0001, {5, 0, 0, 0, 0, 0, 0, 0});
    Start();
    ASSERT_TRUE(LoopUntilHeard("1e61 count 4 5"));
    EXPECT_EQ(Take(), (Events{"1e61 connected", "1e61 output 0 on", "1e61 input 5 on",
                              "1e61 output 9 on", "1e61 count 4 5"}));
    EXPECT_EQ(devices->Threads(), 1u);
    EXPECT_TRUE(devices->Set(0x1e61)->State().outputs[9]);
}

// The heart of it: one switch hangs; it is told offline within the bound while its transfer
// still runs, and meanwhile the others' edges and commands pass. Once it answers in time
// again it is back.
TEST_F(LiveDevicesTest, AHungSwitchHoldsUpNoOtherAndIsBackOnceItAnswers) {
    const int healthy = vek_sim::plug_switch(0x0c01, 0x460000F4);
    const int hung = vek_sim::plug_switch(0x1e61, 0x460000F4);
    Start();
    ASSERT_TRUE(Loop([&] {
        return devices->Set(0x0c01) && devices->Set(0x0c01)->Connected() && devices->Set(0x1e61) &&
               devices->Set(0x1e61)->Connected();
    }));
    Take();

    ASSERT_TRUE(vek_sim::set_hang(hung, vek_sim::kHangForever));
    ASSERT_TRUE(LoopUntilHeard("1e61 disconnected"));
    EXPECT_EQ(vek_sim::blocked_transfers(hung), 1) << "offline while its transfer still runs";

    ASSERT_TRUE(vek_sim::set_input(healthy, 2, true));
    EXPECT_TRUE(LoopUntilHeard("0c01 input 6 on"));
    std::optional<SwitchOutcome> on;
    ASSERT_TRUE(Switch(0x0c01, 9, true, &on));
    EXPECT_TRUE(Loop([&] { return on.has_value(); }));
    EXPECT_EQ(on->status, SwitchOutcome::Status::Done);
    EXPECT_TRUE(on->outputs_reported & (1u << 9)) << "the poll after it reported the line";
    EXPECT_TRUE(vek_sim::state(healthy)->lines & (1u << 13));
    EXPECT_TRUE(Heard("0c01 output 9 on"));

    std::optional<SwitchOutcome> refused;
    EXPECT_FALSE(Switch(0x1e61, 0, true, &refused));
    EXPECT_TRUE(Loop([&] { return refused.has_value(); }));
    EXPECT_EQ(refused->status, SwitchOutcome::Status::NotAnswering);
    EXPECT_EQ(vek_sim::blocked_transfers(hung), 1) << "still the one transfer";

    ASSERT_TRUE(vek_sim::set_hang(hung, 0ms));
    EXPECT_TRUE(LoopUntilHeard("1e61 connected"));
    EXPECT_EQ(devices->Threads(), 2u) << "one thread per switch, however long it hung";
}

// A switch that answers, but later than the bound, is not answering: offline at its first
// late answer (or sooner), back once it answers in time.
TEST_F(LiveDevicesTest, ASlowSwitchIsTreatedAsAHungOne) {
    const int slow = vek_sim::plug_switch(0x1e61, 0xF4);
    LiveDevices::Timing timing = TestTiming();
    timing.answer_bound = 100ms;
    Start(timing);
    ASSERT_TRUE(LoopUntilHeard("1e61 connected"));
    ASSERT_TRUE(vek_sim::set_delay(slow, 300ms));
    EXPECT_TRUE(LoopUntilHeard("1e61 disconnected"));
    ASSERT_TRUE(vek_sim::set_delay(slow, 0ms));
    Take();
    EXPECT_TRUE(LoopUntilHeard("1e61 connected"));
}

// Operations run in the order given, each after the ones before it: ON then OFF ends OFF,
// and the completions come in that order.
TEST_F(LiveDevicesTest, TwoCommandsToOneSwitchKeepTheirOrder) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    Start();
    ASSERT_TRUE(LoopUntilHeard("1e61 connected"));
    ASSERT_TRUE(vek_sim::set_delay(sim, 20ms));  // both are queued before the first ends
    std::vector<std::string> order;
    for (bool on : {true, false}) {
        ASSERT_TRUE(devices->Run(
            0x1e61, [on](VekDevice& d) { d.SetOutput(2, on); },
            [&order, on](const SwitchOutcome&) { order.push_back(on ? "on" : "off"); },
            {std::chrono::steady_clock::time_point::max(), true}));
    }
    EXPECT_TRUE(Loop([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"on", "off"}));
    EXPECT_FALSE(vek_sim::state(sim)->lines & 0x4);
    EXPECT_EQ(vek_sim::switch_words(sim), (std::vector<uint32_t>{0x01 << 4, 0x02 << 4}));
    EXPECT_FALSE(devices->Set(0x1e61)->State().outputs[2]);
}

// What comes back without running: past its deadline behind the switch's own transfers, an
// Id with no switch on the bus.
TEST_F(LiveDevicesTest, OperationsThatDoNotRunSayWhy) {
    const int sim = vek_sim::plug_switch(0x1e61, 0xF4);
    Start();
    ASSERT_TRUE(LoopUntilHeard("1e61 connected"));
    ASSERT_TRUE(vek_sim::set_delay(sim, 100ms));
    std::optional<SwitchOutcome> first, late, nobody;
    ASSERT_TRUE(Switch(0x1e61, 1, true, &first));
    ASSERT_TRUE(Switch(0x1e61, 1, false, &late, {std::chrono::steady_clock::now() + 10ms}));
    EXPECT_FALSE(devices->Run(
        0x7777, [](VekDevice&) { ADD_FAILURE() << "ran"; },
        [&](const SwitchOutcome& o) { nobody = o; }));
    EXPECT_TRUE(Loop([&] { return first && late && nobody; }));
    EXPECT_EQ(first->status, SwitchOutcome::Status::Done);
    EXPECT_EQ(late->status, SwitchOutcome::Status::Expired);
    EXPECT_EQ(nobody->status, SwitchOutcome::Status::NoSwitch);
    EXPECT_TRUE(vek_sim::state(sim)->lines & 0x2) << "the expired OFF never reached the switch";
}

// An operation may give the switch another Id: the old Id's set is
// told it is gone, the new Id's set gets the switch with a full first poll.
TEST_F(LiveDevicesTest, AnIdChangedThroughAnOperationMovesTheSwitchToItsNewSet) {
    vek_sim::plug_switch(0x1e61, 0xF4, 0x0001);
    Start();
    ASSERT_TRUE(LoopUntilHeard("1e61 output 0 on"));
    Take();
    std::optional<SwitchOutcome> done;
    bool changed = false;
    ASSERT_TRUE(devices->Run(
        0x1e61, [&changed](VekDevice& d) { changed = d.ChangeId(0x2222); },
        [&](const SwitchOutcome& o) { done = o; }));
    EXPECT_TRUE(Loop([&] { return done.has_value() && Heard("2222 output 0 on"); }));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Take(), (Events{"1e61 disconnected", "2222 connected", "2222 output 0 on"}));
    // The bus shows the new Id from now on; a look at it keeps the same worker.
    devices->Rescan();
    EXPECT_EQ(devices->Threads(), 1u);
    EXPECT_TRUE(devices->Set(0x2222)->Connected());
}

// Pulled out while a transfer waits on it: the transfer ends at once, the switch is offline,
// and the next look at the bus ends its worker; nothing is left open.
TEST_F(LiveDevicesTest, ASwitchPulledOutDuringABlockedTransferLeavesNothingBehind) {
    const int gone = vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::plug_switch(0x0c01, 0xF4);
    Start();
    ASSERT_TRUE(Loop([&] { return Heard("1e61 connected") && Heard("0c01 connected"); }));
    ASSERT_TRUE(vek_sim::set_hang(gone, vek_sim::kHangForever));
    ASSERT_TRUE(vek_test::wait_until([&] { return vek_sim::blocked_transfers(gone) == 1; }));
    ASSERT_TRUE(vek_sim::unplug(gone));
    EXPECT_TRUE(LoopUntilHeard("1e61 disconnected"));
    devices->Rescan();  // what a bus watcher sets off
    EXPECT_TRUE(Loop([&] { return devices->Threads() == 1; }));
    EXPECT_EQ(vek_sim::open_handle_count(), 1);
    EXPECT_TRUE(devices->Set(0x0c01)->Connected());
}

// Hours of a hung switch, in short: many looks, each blocking and failing, cost one thread
// and at most one handle at a time.
TEST_F(LiveDevicesTest, ManyLooksAtAHungSwitchPileUpNothing) {
    const int hung = vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::plug_switch(0x0c01, 0xF4);
    ASSERT_TRUE(vek_sim::set_hang(hung, 20ms));
    LiveDevices::Timing timing = TestTiming();
    timing.answer_bound = 10ms;
    timing.retry = 1ms;
    timing.look_interval = 1ms;
    Start(timing);
    size_t most_handles = 0;
    EXPECT_TRUE(Loop([&] {
        most_handles = std::max(most_handles, static_cast<size_t>(vek_sim::open_handle_count()));
        return vek_sim::transfer_log(hung).size() >= 30;
    }));
    EXPECT_EQ(devices->Threads(), 2u);
    EXPECT_LE(most_handles, 2u);
    EXPECT_FALSE(devices->Set(0x1e61) && devices->Set(0x1e61)->Connected());
    const std::vector<LinkCandidate> bus = devices->BusDevices();
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_EQ(bus[0].verdict, LinkVerdict::NotAnswering);
}

// Two switches of one Id: the set follows one; when it stops answering the other takes over
// and the set shows what that one holds.
TEST_F(LiveDevicesTest, TheSecondSwitchOfAnIdTakesOverWhenTheFirstStopsAnswering) {
    const int first = vek_sim::plug_switch(0x1e61, 0xF4, 0x0001);
    const int second = vek_sim::plug_switch(0x1e61, 0xF4, 0x0002);
    Start();
    ASSERT_TRUE(Loop([&] { return devices->Set(0x1e61) && devices->Set(0x1e61)->Connected(); }));
    ASSERT_TRUE(Loop([&] { return !devices->Set(0x1e61)->AwaitingFirstPoll(); }));
    const bool first_fed = devices->Set(0x1e61)->State().outputs[0];
    ASSERT_TRUE(vek_sim::unplug(first_fed ? first : second));
    const size_t other_line = first_fed ? 1 : 0;
    EXPECT_TRUE(Loop([&] {
        const HeadlessCtrlset* set = devices->Set(0x1e61);
        return set->Connected() && !set->AwaitingFirstPoll() && set->State().outputs[other_line];
    }));
    EXPECT_FALSE(devices->Set(0x1e61)->State().outputs[1 - other_line]);
}

// A look at the bus opens nothing itself: the settings' Ignore leaves a switch without a
// worker, and the Ids shown always get a set.
TEST_F(LiveDevicesTest, ALookAtTheBusStartsWorkersOnlyForSwitchesToUse) {
    vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::plug_switch(0x6f6f, 0xF4);
    set_show_mode(device_settings(0x6f6f), ShowMode::Ignore);
    set_show_mode(device_settings(0x00a3), ShowMode::Always);
    Start();
    EXPECT_EQ(devices->Threads(), 1u);
    ASSERT_NE(devices->Set(0x00a3), nullptr);
    EXPECT_FALSE(devices->Set(0x00a3)->Connected());
    const std::vector<LinkCandidate> bus = devices->BusDevices();
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_EQ(bus[1].verdict, LinkVerdict::ShowIgnore);
    // Plugged in later, with no bus watcher: looked for as a missing Id shown always.
    vek_sim::plug_switch(0x00a3, 0xF4);
    EXPECT_TRUE(LoopUntilHeard("00a3 connected"));
}

}  // namespace
