// The device object against the emulator: operations on the wire, the poll's change
// reports for every slot combination, the failed poll, Id changes and the slot sync.
#include <gtest/gtest.h>

#include "model_test_support.h"

using namespace model_test;

namespace {

constexpr int kId = 0x1e61;

class DeviceTest : public ModelTest {
  protected:
    // A device paired with a recording control set, as a rescan would pair them.
    void OpenPaired(uint32_t hw_word) {
        sim = Plug(kId, hw_word);
        device = Open(kId);
        ASSERT_NE(device, nullptr);
        set = static_cast<RecordingSet*>(sets.ControlSetFor(kId));
        set->SetDevice(device.get());
        device->SetCtrlset(set);
        vek_sim::clear_log(sim);
    }

    RecordingCollection sets{nullptr};
    std::unique_ptr<VekDevice> device;
    RecordingSet* set = nullptr;
    int sim = 0;
};

TEST_F(DeviceTest, FirstPollReportsLinesThatAreOnAndNonzeroCounters) {
    OpenPaired(0x44);                      // input modules in both slots: counters 0..7
    SetLines(sim, 0b0100'0010'0000'0101);  // outputs 0 and 2, input 1 (bit 9), input 6 (bit 14)
    SetCounter(sim, 1, 5);
    SetCounter(sim, 6, 7);

    device->PollChanges();
    EXPECT_EQ(set->Take(), (Calls{"out 0 1", "out 2 1", "in 1 1", "in 6 1", "cnt 1 5", "cnt 6 7"}));

    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{}) << "nothing changed";
}

// Each slot combination: the device starts with everything off and then shows bit 9 (second
// line of slot 0), bit 13 (second line of slot 1), counter 2 = 500 and counter 5 = 600 in
// one report.
struct SlotCase {
    const char* name;
    uint32_t hw_word;
    int first_counter;
    int last_counter;
    Calls expected;
};

class SlotCombinations : public DeviceTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotCombinations, ReportLinesAndCountersUnderThePanelNumbering) {
    const SlotCase& c = GetParam();
    OpenPaired(c.hw_word);
    EXPECT_EQ(device->FirstCounter(), c.first_counter);
    EXPECT_EQ(device->LastCounter(), c.last_counter);
    device->PollChanges();
    ASSERT_EQ(set->Take(), Calls{});

    SetLines(sim, (1 << 9) | (1 << 13));
    SetCounter(sim, 2, 500);
    SetCounter(sim, 5, 600);
    device->PollChanges();
    EXPECT_EQ(set->Take(), c.expected);

    // Both lines off again: the same line reports with the state 0, and no counter.
    Calls off;
    for (const std::string& call : c.expected) {
        if (call.rfind("cnt", 0) != 0) off.push_back(call.substr(0, call.size() - 1) + "0");
    }
    SetLines(sim, 0);
    device->PollChanges();
    EXPECT_EQ(set->Take(), off);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, SlotCombinations,
    ::testing::Values(
        SlotCase{"InputInput", 0x44, 0, 7, {"in 1 1", "in 5 1", "cnt 2 500", "cnt 5 600"}},
        SlotCase{"InputOutput", 0xF4, 0, 3, {"in 1 1", "out 9 1", "cnt 2 500"}},
        SlotCase{"OutputInput", 0x4F, 4, 7, {"out 5 1", "in 5 1", "cnt 5 600"}},
        // The lines of a slot without module read 0 on the device.
        SlotCase{"NoneInput", 0x40, 4, 7, {"in 5 1", "cnt 5 600"}},
        SlotCase{"OutputOutput", 0xFF, 4, 3, {"out 5 1", "out 9 1"}}),
    [](const ::testing::TestParamInfo<SlotCase>& p) { return std::string(p.param.name); });

TEST_F(DeviceTest, FailedCounterRangeReadLeavesTheSingleCounterZero) {
    sim = Plug(kId, 0x44);
    // The scan reads report 2 once; the device's own range read is the next transfer.
    ScanList found(link_scan(kId));
    ASSERT_NE(found, nullptr);
    vek_sim::fail_next(sim, 1);
    device = std::make_unique<VekDevice>(found->id, found->handle);
    found->handle = nullptr;
    EXPECT_EQ(device->FirstCounter(), 0);
    EXPECT_EQ(device->LastCounter(), 0);

    set = static_cast<RecordingSet*>(sets.ControlSetFor(kId));
    set->SetDevice(device.get());
    device->SetCtrlset(set);
    SetLines(sim, (1 << 9) | (1 << 13));
    SetCounter(sim, 0, 3);
    SetCounter(sim, 1, 4);
    device->PollChanges();
    EXPECT_EQ(set->Take(), (Calls{"out 5 1", "out 9 1", "cnt 0 3"}));
}

TEST_F(DeviceTest, CounterWrapsToZero) {
    OpenPaired(0xF4);
    SetCounter(sim, 0, 65535);
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{"cnt 0 65535"});
    // A rising edge on input 0 counts once more: 65535 + 1 wraps to 0.
    ASSERT_TRUE(vek_sim::set_input(sim, 0, true));
    device->PollChanges();
    EXPECT_EQ(set->Take(), (Calls{"in 0 1", "cnt 0 0"}));
}

TEST_F(DeviceTest, UnpairedPollTakesTheStateWithoutReporting) {
    OpenPaired(0xF4);
    device->ClearCtrlset();
    SetLines(sim, 0x0001);
    SetCounter(sim, 0, 9);
    device->PollChanges();
    device->SetCtrlset(set);
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{}) << "the unpaired poll already took the new values";
}

struct SwitchCase {
    int line;
    bool on;
    uint32_t value;
};

TEST_F(DeviceTest, SetOutputSendsCommand28WithTheLinesField) {
    OpenPaired(0xFF);
    const SwitchCase cases[] = {
        {9, true, 0x204}, {2, false, 0x20}, {4, true, 0x101}, {0, true, 0x001}, {11, false, 0x280}};
    for (const SwitchCase& c : cases) {
        vek_sim::clear_log(sim);
        EXPECT_TRUE(device->SetOutput(c.line, c.on));
        EXPECT_EQ(commands_sent(sim), (std::vector<Command>{{28, 0, c.value}}))
            << "line " << c.line;
    }
    vek_sim::clear_log(sim);
    EXPECT_FALSE(device->SetOutput(-1, true));
    EXPECT_TRUE(vek_sim::transfer_log(sim).empty());
}

TEST_F(DeviceTest, CommandsReachTheDevice) {
    OpenPaired(0xF4);
    EXPECT_TRUE(device->WriteUserConfig(0x12345678));
    EXPECT_TRUE(device->WriteReactionRegister(3, 0xCAFE));
    EXPECT_TRUE(device->SaveToEeprom());
    EXPECT_TRUE(device->RestoreFromEeprom());
    EXPECT_TRUE(device->RestoreFactoryDefaults());
    EXPECT_TRUE(device->WriteHardwareConfig(0x460000FF));
    EXPECT_EQ(commands_sent(sim), (std::vector<Command>{{22, 0, 0x12345678},
                                                        {24, 3, 0xCAFE},
                                                        {25, 0, 0},
                                                        {26, 0, 0},
                                                        {27, 0, 0},
                                                        {21, 0, 0x460000FF}}));
}

TEST_F(DeviceTest, ReadConfigFillsAllThreeOrNothing) {
    OpenPaired(0xF4);
    auto fw = *vek_sim::state(sim);
    fw.hw_word = 0x123400F4;
    fw.user_word = 0xABCD;
    for (int i = 0; i < 8; ++i) fw.registers[i] = 0x1000u * (i + 1) + i;
    ASSERT_TRUE(vek_sim::set_state(sim, fw));

    uint32_t hw = 0, user = 0, regs[8] = {};
    ASSERT_TRUE(device->ReadConfig(&hw, &user, regs));
    EXPECT_EQ(hw, 0x123400F4u);
    EXPECT_EQ(user, 0xABCDu);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(regs[i], fw.registers[i]) << i;

    vek_sim::fail_next(sim, 1);
    uint32_t hw2 = 7, user2 = 7, regs2[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(device->ReadConfig(&hw2, &user2, regs2));
    EXPECT_EQ(hw2, 7u);
    EXPECT_EQ(user2, 7u);
    EXPECT_EQ(regs2[0], 7u);
}

TEST_F(DeviceTest, ResetCountersReturnsTheLinkResult) {
    OpenPaired(0x44);
    EXPECT_EQ(device->ResetCounters(), 8);
    vek_sim::fail_next(sim, 2);
    EXPECT_EQ(device->ResetCounters(), -1);
}

// The reset is the reading of report 6. The device read its counter range (report 2) when
// it was made; it reads it again for a reset only when that first read failed.
TEST_F(DeviceTest, ResetCountersReadsReportTwoOnlyWhenTheRangeIsUnknown) {
    const auto gets = [](int dev) {
        std::vector<int> reports;
        for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
            reports.push_back(t.report_id);
        return reports;
    };
    OpenPaired(0x4F);  // slot 1 input: counters 4..7
    EXPECT_EQ(device->ResetCounters(), 4);
    EXPECT_EQ(gets(sim), std::vector<int>{6});

    vek_sim::reset();
    sim = Plug(kId, 0x44);
    ScanList found(link_scan(kId));
    ASSERT_NE(found, nullptr);
    vek_sim::fail_next(sim, 1);  // the device's own range read
    auto unsure = std::make_unique<VekDevice>(found->id, found->handle);
    found->handle = nullptr;
    vek_sim::clear_log(sim);
    EXPECT_EQ(unsure->ResetCounters(), 8);
    EXPECT_EQ(gets(sim), (std::vector<int>{2, 6}));
}

TEST_F(DeviceTest, FailedPollClosesTheDeviceAndShowsItNotConnected) {
    OpenPaired(0xF4);
    const int handles = vek_sim::open_handle_count();
    ASSERT_TRUE(vek_sim::unplug(sim));

    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{"title unpaired"});
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(set->GetDevice(), nullptr);
    EXPECT_TRUE(device->HasCtrlset()) << "the device still points at its control set";
    EXPECT_EQ(vek_sim::open_handle_count(), handles - 1);

    // Closed for good: nothing reaches the device, even once it is back.
    ASSERT_TRUE(vek_sim::replug(sim));
    vek_sim::clear_log(sim);
    uint32_t hw = 0, user = 0, regs[8] = {};
    EXPECT_FALSE(device->SetOutput(2, true));
    EXPECT_EQ(device->ResetCounters(), 0);
    EXPECT_FALSE(device->ReadConfig(&hw, &user, regs));
    EXPECT_FALSE(device->WriteUserConfig(1));
    EXPECT_FALSE(device->WriteHardwareConfig(1));
    EXPECT_FALSE(device->WriteReactionRegister(0, 1));
    EXPECT_FALSE(device->SaveToEeprom());
    EXPECT_FALSE(device->RestoreFromEeprom());
    EXPECT_FALSE(device->RestoreFactoryDefaults());
    EXPECT_FALSE(device->ChangeId(0x77));
    EXPECT_EQ(device->GetId(), kId);
    device->PollChanges();
    device->SyncModuleTypes();
    EXPECT_TRUE(vek_sim::transfer_log(sim).empty());
    EXPECT_EQ(set->Take(), Calls{});
}

TEST_F(DeviceTest, ChangeIdUnpairsAPairedDevice) {
    OpenPaired(0xF4);
    ASSERT_TRUE(device->ChangeId(0x0abc));
    EXPECT_EQ(device->GetId(), 0x0abc);
    EXPECT_EQ(commands_sent(sim), (std::vector<Command>{{23, 0, 0x0abc}}));
    EXPECT_EQ(set->Take(), Calls{"title unpaired"});
    EXPECT_EQ(set->GetDevice(), nullptr);
    EXPECT_FALSE(device->HasCtrlset());
    EXPECT_EQ(vek_sim::state(sim)->id, 0x0abc);
}

TEST_F(DeviceTest, ChangeIdOnAnUnpairedDeviceOnlyChangesTheId) {
    OpenPaired(0xF4);
    set->ClearDevice();
    device->ClearCtrlset();
    EXPECT_TRUE(device->ChangeId(0x0abc));
    EXPECT_EQ(device->GetId(), 0x0abc);
    EXPECT_EQ(set->Take(), Calls{});
}

TEST_F(DeviceTest, FailedChangeIdKeepsIdAndPairing) {
    OpenPaired(0xF4);
    vek_sim::fail_next(sim, 1);
    EXPECT_FALSE(device->ChangeId(0x0abc));
    EXPECT_EQ(device->GetId(), kId);
    EXPECT_EQ(set->GetDevice(), device.get());
    EXPECT_TRUE(device->HasCtrlset());
    EXPECT_EQ(set->Take(), Calls{});
}

struct SyncCase {
    uint32_t hw_word;
    int slot0;
    int slot1;
    bool changes;  // the kind of a slot changed (the settings said output and none before)
};

TEST_F(DeviceTest, SyncModuleTypesCopiesTheSlotModulesAsSeen) {
    const SyncCase cases[] = {{0xF4, kModuleInput, kModuleOutput, true},
                              {0x4F, kModuleOutput, kModuleInput, true},
                              {0x00, kModuleNone, kModuleNone, true},
                              // code 7 is stored as none, which slot 1 was already
                              {0x7F, kModuleOutput, kModuleNone, false}};
    int id = 0x100;
    for (const SyncCase& c : cases) {
        ++id;
        Plug(id, c.hw_word);
        auto dev = Open(id);
        ASSERT_NE(dev, nullptr);
        DeviceSettings* settings = device_settings(id);
        set_module_type(settings, 0, kModuleOutput, false);  // the user's choice is overridden
        EXPECT_EQ(dev->SyncModuleTypes(), c.changes) << std::hex << c.hw_word;
        EXPECT_EQ(module_type(settings, 0), c.slot0) << std::hex << c.hw_word;
        EXPECT_EQ(module_type(settings, 1), c.slot1) << std::hex << c.hw_word;
        EXPECT_FALSE(dev->SyncModuleTypes()) << "nothing left to change";
    }
}

// After a scan the first poll reports everything, so that a control set that showed an
// earlier device of the Id shows this one exactly; the polls after it report changes again.
TEST_F(DeviceTest, AFullReportGivesEveryLineAndCounterOnce) {
    OpenPaired(0x44);                      // input modules in both slots: counters 0..7
    SetLines(sim, 0b0100'0000'0000'0101);  // outputs 0 and 2, input 6 (bit 14)
    SetCounter(sim, 2, 9);
    device->PollChanges();
    set->Take();

    device->ReportEverythingAtNextPoll();
    device->PollChanges();
    EXPECT_EQ(set->Take(),
              (Calls{"out 0 1", "out 1 0", "out 2 1", "out 3 0", "in 0 0",  "in 1 0",  "in 2 0",
                     "in 3 0",  "in 4 0",  "in 5 0",  "in 6 1",  "in 7 0",  "cnt 0 0", "cnt 1 0",
                     "cnt 2 9", "cnt 3 0", "cnt 4 0", "cnt 5 0", "cnt 6 0", "cnt 7 0"}));
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{});
}

TEST_F(DeviceTest, DestroyingADeviceClosesItsHandle) {
    OpenPaired(0xF4);
    const int handles = vek_sim::open_handle_count();
    device.reset();
    EXPECT_EQ(vek_sim::open_handle_count(), handles - 1);
    EXPECT_EQ(set->GetDevice(), nullptr);
}

// ---- Lines the user switched are reported back at the next poll ----------------------------

TEST_F(DeviceTest, SwitchedLineIsReportedOnceAtTheNextPoll) {
    OpenPaired(0xF4);
    device->PollChanges();
    ASSERT_TRUE(device->SetOutput(2, true));
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{"out 2 1"});
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{});
}

TEST_F(DeviceTest, SwitchedLineIsReportedEvenWhenItDidNotChange) {
    OpenPaired(0xF4);
    device->PollChanges();
    ASSERT_TRUE(device->SetOutput(1, false));  // already off
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{"out 1 0"});
}

TEST_F(DeviceTest, RefusedSwitchIsReportedWithTheActualState) {
    OpenPaired(0xF4);  // slot 0 holds an input module: lines 4..7 cannot be switched
    device->PollChanges();
    ASSERT_TRUE(device->SetOutput(5, true));
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{"out 5 0"});
}

TEST_F(DeviceTest, SwitchedLinesAreReportedInBitOrderWithOtherChanges) {
    OpenPaired(0xF4);
    device->PollChanges();
    ASSERT_TRUE(device->SetOutput(9, true));
    ASSERT_TRUE(device->SetOutput(0, true));
    ASSERT_TRUE(vek_sim::set_input(sim, 0, true));
    device->PollChanges();
    EXPECT_EQ(set->Take(), (Calls{"out 0 1", "in 0 1", "out 9 1", "cnt 0 1"}));
}

TEST_F(DeviceTest, FailedSwitchIsNotRemembered) {
    OpenPaired(0xF4);
    device->PollChanges();
    vek_sim::fail_next(sim, 1);
    EXPECT_FALSE(device->SetOutput(2, true));
    device->PollChanges();
    EXPECT_EQ(set->Take(), Calls{});
}

}  // namespace
