// Switches that do not answer in time, in the window's device list (with an answer bound):
// the calling thread waits for such a switch once, and never again while a prober looks at
// it on a thread of its own; it is back once it answers in time. And the prober alone: what
// it hands back, and that it leaves no thread or handle behind.
//
// "Never again" is shown without a clock: after the one wait the switch hangs for good, so a
// Poll or Rescan that touched it again would never return.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "model_test_support.h"
#include "vek_prober.h"
#include "vek_switch_look.h"

using namespace model_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 100ms;  // the window's

class NotAnsweringTest : public ModelTest {
  protected:
    void SetUp() override {
        ModelTest::SetUp();
        list.SetCtrlsetCollection(&sets);
        list.SetAnswerBound(kBound);
    }
    void TearDown() override {
        // Ends every look that still waits, so that the list's prober can finish.
        for (int dev : {1, 2, 3}) vek_sim::set_hang(dev, 0ms);
        ModelTest::TearDown();
    }

    bool Paired(int id) const {
        const RecordingSet* set = sets.Find(id);
        return set != nullptr && set->GetDevice() != nullptr && set->GetDevice()->IsConnected();
    }

    // Polls as the timer would until the condition holds (bounded); whether it did.
    bool PollUntil(const std::function<bool()>& condition) {
        return vek_test::wait_until([&] {
            list.Poll();
            return condition();
        });
    }

    VekDevList list;
    RecordingCollection sets{&list};
};

// How the switch stops answering in time, and when the list first meets it.
struct Picture {
    const char* name;
    bool at_the_scan;  // the first scan meets it (else a poll of a paired switch)
    std::function<void(int dev)> make_late;
    std::function<void(int dev)> make_prompt;
};

class LateSwitch : public NotAnsweringTest, public ::testing::WithParamInterface<Picture> {};

TEST_P(LateSwitch, IsWaitedForOnceThenLookedAtApartUntilItAnswersInTime) {
    const Picture& p = GetParam();
    const int late = vek_sim::plug_switch(0x1e61, 0x460000F4);
    const int prompt = vek_sim::plug_switch(0x0c01, 0x44);
    if (p.at_the_scan) p.make_late(late);
    list.Rescan(false);
    list.Poll();
    if (!p.at_the_scan) {
        ASSERT_TRUE(Paired(0x1e61));
        p.make_late(late);
        list.Poll();  // the one wait
    }
    EXPECT_FALSE(Paired(0x1e61));
    EXPECT_TRUE(Paired(0x0c01));
    EXPECT_EQ(list.NotAnswering().count("sim/1"), 1u);

    // From now on any transfer to it blocks for good: polls, the automatic rescan and the
    // user's rescan go on without it, and the other switch is followed.
    ASSERT_TRUE(vek_sim::set_hang(late, vek_sim::kHangForever));
    ASSERT_TRUE(vek_sim::set_input(prompt, 3, true));
    for (int tick = 0; tick < VekDevList::kRescanCountdown + 2; ++tick) list.Poll();
    list.Rescan(true);
    list.Poll();
    const Calls& seen = sets.Find(0x0c01)->calls;
    EXPECT_NE(std::find(seen.begin(), seen.end(), "in 3 1"), seen.end());
    EXPECT_TRUE(Paired(0x0c01));
    EXPECT_FALSE(Paired(0x1e61));
    EXPECT_TRUE(vek_test::wait_until([&] { return vek_sim::blocked_transfers(late) == 1; }))
        << "a prober looks at it";

    ASSERT_TRUE(vek_sim::set_hang(late, 0ms));
    p.make_prompt(late);
    EXPECT_TRUE(PollUntil([&] { return Paired(0x1e61); })) << "back once it answers in time";
    EXPECT_TRUE(list.NotAnswering().empty());
    EXPECT_EQ(list.Prober()->Threads(), 0u);
    EXPECT_EQ(vek_sim::open_handle_count(), 2) << "one handle per switch, the list's";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LateSwitch,
    ::testing::Values(
        Picture{"HungAtAPoll", false, [](int dev) { vek_sim::set_hang(dev, 300ms); }, [](int) {}},
        Picture{"SlowAtAPoll", false, [](int dev) { vek_sim::set_delay(dev, 300ms); },
                [](int dev) { vek_sim::set_delay(dev, 0ms); }},
        Picture{"HungAtTheScan", true, [](int dev) { vek_sim::set_hang(dev, 300ms); }, [](int) {}},
        Picture{"SlowAtTheScan", true, [](int dev) { vek_sim::set_delay(dev, 300ms); },
                [](int dev) { vek_sim::set_delay(dev, 0ms); }}),
    [](const auto& param) { return std::string(param.param.name); });

// Pulled out while the poll waits for it: the poll ends at once, and once the switch is off
// the bus nothing looks for it any more.
TEST_F(NotAnsweringTest, ASwitchUnpluggedDuringABlockedPollIsDroppedAndNotLookedFor) {
    const int gone = vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::plug_switch(0x0c01, 0xF4);
    list.Rescan(false);
    list.Poll();
    ASSERT_TRUE(vek_sim::set_hang(gone, vek_sim::kHangForever));
    std::thread puller([&] {
        EXPECT_TRUE(vek_test::wait_until([&] { return vek_sim::blocked_transfers(gone) == 1; }));
        vek_sim::unplug(gone);
    });
    list.Poll();
    puller.join();
    EXPECT_FALSE(Paired(0x1e61));
    list.Rescan(false);
    EXPECT_TRUE(list.NotAnswering().empty());
    if (list.Prober() != nullptr) {
        EXPECT_TRUE(vek_test::wait_until([&] {
            list.Poll();
            return list.Prober()->Threads() == 0;
        }));
    }
    EXPECT_EQ(vek_sim::open_handle_count(), 1);
}

TEST_F(NotAnsweringTest, WithoutABoundEverySwitchIsWaitedForAsLongAsItTakes) {
    VekDevList patient;
    RecordingCollection patient_sets{&patient};
    patient.SetCtrlsetCollection(&patient_sets);
    const int slow = vek_sim::plug_switch(0x1e61, 0xF4);
    patient.Rescan(false);
    ASSERT_TRUE(vek_sim::set_delay(slow, 2 * kBound));
    patient.Poll();
    EXPECT_TRUE(patient.Devices().front()->IsConnected());
    EXPECT_TRUE(patient.NotAnswering().empty());
    EXPECT_EQ(patient.Prober(), nullptr);
}

// ---- The prober alone -----------------------------------------------------------------------

TEST_F(ModelTest, AProberHandsBackWhatAnswersInTimeOnceAndClosesItsHandles) {
    const int hung = vek_sim::plug_switch(0x1e61, 0xF4);
    vek_sim::DeviceSpec unusable;
    unusable.firmware.id = 0x0c01;
    unusable.firmware.info_word = 0;  // answers in time; the scan then judges it
    vek_sim::plug(unusable);
    ASSERT_TRUE(vek_sim::set_hang(hung, 1ms));
    VekProber prober(kBound, 1ms);
    prober.Probe("sim/1", 0x1e61);
    prober.Probe("sim/1", 0x1e61);
    prober.Probe("sim/2", 0x0c01);
    EXPECT_EQ(prober.Threads(), 2u) << "one thread per path";

    // Many looks at the hung one: none hands it back, none leaves a handle open.
    EXPECT_TRUE(vek_test::wait_until([&] { return vek_sim::transfer_log(hung).size() >= 20; }));
    EXPECT_LE(vek_sim::open_handle_count(), 1);
    std::vector<std::string> back;
    EXPECT_TRUE(vek_test::wait_until([&] {
        for (const std::string& path : prober.TakeAnswered()) back.push_back(path);
        return !back.empty();
    }));
    EXPECT_EQ(back, std::vector<std::string>{"sim/2"});
    EXPECT_TRUE(prober.Probing("sim/1"));
    EXPECT_FALSE(prober.Probing("sim/2"));

    ASSERT_TRUE(vek_sim::set_hang(hung, 0ms));
    EXPECT_TRUE(vek_test::wait_until([&] {
        for (const std::string& path : prober.TakeAnswered()) back.push_back(path);
        return back.size() == 2;
    }));
    EXPECT_EQ(back.back(), "sim/1");
    EXPECT_EQ(prober.Threads(), 0u);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
    EXPECT_TRUE(prober.TakeAnswered().empty()) << "each path once";
}

TEST_F(ModelTest, AForgottenLookEndsAfterTheTransferItWaitsFor) {
    const int hung = vek_sim::plug_switch(0x1e61, 0xF4);
    ASSERT_TRUE(vek_sim::set_hang(hung, vek_sim::kHangForever));
    VekProber prober(kBound, 1ms);
    prober.Probe("sim/1", 0x1e61);
    ASSERT_TRUE(vek_test::wait_until([&] { return vek_sim::blocked_transfers(hung) == 1; }));
    prober.Forget("sim/1");  // returns without waiting for the blocked transfer
    EXPECT_FALSE(prober.Probing("sim/1"));
    EXPECT_EQ(prober.Threads(), 1u);
    vek_sim::unplug(hung);
    EXPECT_TRUE(vek_test::wait_until([&] {
        prober.TakeAnswered();
        return prober.Threads() == 0;
    }));
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
}

// A look is a scan's: open, the scan's report-2 read, the counter range and the modules;
// each step answered in time, or it is not answering.
TEST_F(ModelTest, ALookReadsWhatAScanReadsAndTimesEveryTransfer) {
    const int dev = vek_sim::plug_switch(0x1e61, 0x460000F4);
    VekSwitchLook look = vek_look_at_switch("sim/1", 0x1e61, kBound);
    ASSERT_EQ(look.outcome, VekSwitchLook::Outcome::Answered);
    EXPECT_EQ(look.hw_word, 0x460000F4u);
    EXPECT_EQ(look.device->Path(), "sim/1");
    EXPECT_EQ(look.device->FirstCounter(), 0);
    EXPECT_EQ(look.device->LastCounter(), 3);
    int report2_reads = 0;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
        report2_reads += t.kind == vek_sim::TransferKind::GetFeature && t.report_id == 2;
    EXPECT_EQ(report2_reads, 3);
    look.device.reset();

    ASSERT_TRUE(vek_sim::set_delay(dev, 2 * kBound));
    look = vek_look_at_switch("sim/1", 0x1e61, kBound);
    EXPECT_EQ(look.outcome, VekSwitchLook::Outcome::NotAnswering);
    EXPECT_EQ(look.device, nullptr);
    ASSERT_TRUE(vek_sim::set_delay(dev, 0ms));
    ASSERT_TRUE(vek_sim::fail_next(dev, 2));
    EXPECT_EQ(vek_look_at_switch("sim/1", 0x1e61, kBound).outcome,
              VekSwitchLook::Outcome::NotAnswering);
    EXPECT_EQ(vek_look_at_switch("sim/9", 0x1e61, kBound).outcome,
              VekSwitchLook::Outcome::CannotOpen);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
}

}  // namespace
