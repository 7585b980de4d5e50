// The device list against the emulator: show modes, pairing by Id, polling, the automatic
// rescan countdown, the records that produce no device, rescans that keep what stayed, and
// the bus watcher's rescans.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "model_test_support.h"

using namespace model_test;

namespace {

class DevListTest : public ModelTest {
  protected:
    void SetUp() override {
        ModelTest::SetUp();
        list.SetCtrlsetCollection(&sets);
    }

    static void SetShow(int id, ShowMode mode) { set_show_mode(device_settings(id), mode); }

    VekDevice* Listed(size_t i) const {
        return static_cast<VekDevice*>(list.Devices().at(i).get());
    }

    VekDevList list;  // outlives the collection, whose sets look at its devices when they go
    RecordingCollection sets{&list};
};

TEST_F(DevListTest, EmptyBusGivesNoDeviceNoSetAndNoAutomaticRescan) {
    list.Rescan(false);
    EXPECT_TRUE(list.Devices().empty());
    EXPECT_EQ(sets.created, 0);
    for (int i = 0; i < 30; ++i) list.Poll();
    EXPECT_EQ(list.Countdown(), VekDevList::kRescanCountdown);
    EXPECT_EQ(list.FindDevice(0x1e61), nullptr);
}

TEST_F(DevListTest, AlwaysShownIdGetsASetWithoutDevice) {
    SetShow(0x1a2b, ShowMode::Always);
    list.Rescan(false);
    ASSERT_NE(sets.Find(0x1a2b), nullptr);
    EXPECT_EQ(sets.Find(0x1a2b)->Take(), Calls{"title unpaired"});
    list.Rescan(false);
    EXPECT_EQ(sets.created, 1) << "found again, not created again";
}

TEST_F(DevListTest, ConnectedDeviceIsPairedSyncedAndPolled) {
    const int sim = Plug(0x1e61, 0x4F);
    SetLines(sim, 0x0001);
    list.Rescan(false);
    ASSERT_EQ(list.Devices().size(), 1u);
    RecordingSet* set = sets.Find(0x1e61);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetDevice(), Listed(0));
    EXPECT_EQ(Listed(0)->GetCtrlset(), set);
    EXPECT_EQ(set->Take(), (Calls{"rebuild", "title paired"}));
    EXPECT_EQ(module_type(device_settings(0x1e61), 0), kModuleOutput);
    EXPECT_EQ(module_type(device_settings(0x1e61), 1), kModuleInput);

    // The first poll after a scan reports every line and counter (slot 0 output: lines 4..7;
    // slot 1 input: inputs and counters 4..7).
    list.Poll();
    EXPECT_EQ(set->Take(), (Calls{"out 0 1", "out 1 0", "out 2 0", "out 3 0", "out 4 0", "out 5 0",
                                  "out 6 0", "out 7 0", "in 4 0", "in 5 0", "in 6 0", "in 7 0",
                                  "cnt 4 0", "cnt 5 0", "cnt 6 0", "cnt 7 0"}));
    list.Poll();
    EXPECT_EQ(set->Take(), Calls{}) << "then only what changed";
    EXPECT_EQ(list.FindDevice(0x1e61), Listed(0));
}

struct ShowCase {
    const char* name;
    ShowMode mode;
    bool listed;
    bool paired;
};

class ShowModes : public DevListTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowModes, DecideListingAndPairing) {
    const ShowCase& c = GetParam();
    const int sim = Plug(0x0c01);
    SetShow(0x0c01, c.mode);
    list.Rescan(false);

    EXPECT_EQ(list.Devices().size(), c.listed ? 1u : 0u);
    EXPECT_EQ(list.FindDevice(0x0c01) != nullptr, c.listed);
    EXPECT_EQ(vek_sim::open_handle_count(), c.listed ? 1 : 0);
    EXPECT_EQ(sets.Find(0x0c01) != nullptr, c.paired);
    if (c.listed) {
        EXPECT_EQ(Listed(0)->HasCtrlset(), c.paired);
    }

    vek_sim::clear_log(sim);
    list.Poll();
    EXPECT_EQ(state_reads(sim), c.paired ? 1 : 0) << "only paired devices are polled";
    EXPECT_EQ(show_mode(device_settings(0x0c01)), c.mode) << "an ordinary scan changes no mode";
}

INSTANTIATE_TEST_SUITE_P(Modes, ShowModes,
                         ::testing::Values(ShowCase{"Always", ShowMode::Always, true, true},
                                           ShowCase{"Default", ShowMode::Default, true, true},
                                           ShowCase{"Never", ShowMode::Never, true, false},
                                           ShowCase{"Ignore", ShowMode::Ignore, false, false}),
                         [](const ::testing::TestParamInfo<ShowCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(DevListTest, UsersRescanBringsANeverDeviceBackAndSaves) {
    Plug(0x0c01);
    SetShow(0x0c01, ShowMode::Never);
    list.Rescan(false);
    ASSERT_EQ(sets.Find(0x0c01), nullptr);
    EXPECT_FALSE(std::filesystem::exists(settings_file));

    list.Rescan(true);
    EXPECT_EQ(show_mode(device_settings(0x0c01)), ShowMode::Default);
    ASSERT_NE(sets.Find(0x0c01), nullptr);
    EXPECT_EQ(sets.Find(0x0c01)->GetDevice(), Listed(0));
    const std::string saved = vek_test::read_file(settings_file);
    EXPECT_NE(saved.find("0c01"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Default"), std::string::npos) << saved;
}

TEST_F(DevListTest, UsersRescanCarriesOnWhenTheSettingsCannotBeWritten) {
    settings_reset_for_testing();
    load_settings(dir.file("missing-folder/vekmonitor.conf").c_str());
    Plug(0x0c01);
    SetShow(0x0c01, ShowMode::Never);
    list.Rescan(true);
    ASSERT_NE(sets.Find(0x0c01), nullptr);
    EXPECT_NE(sets.Find(0x0c01)->GetDevice(), nullptr);
}

TEST_F(DevListTest, UnusableRecordsProduceNoDevice) {
    vek_sim::DeviceSpec no_info;
    no_info.firmware.id = 0x21;
    no_info.firmware.info_word = 0;
    vek_sim::plug(no_info);
    vek_sim::DeviceSpec restricted;
    restricted.firmware.id = 0x22;
    restricted.product = L"Electric circuit switch VEK001 '1";
    vek_sim::plug(restricted);

    list.Rescan(false);
    EXPECT_TRUE(list.Devices().empty());
    EXPECT_EQ(sets.created, 0);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
}

TEST_F(DevListTest, TwoDevicesOfOneIdShareTheSet) {
    Plug(0x33);
    Plug(0x33);
    list.Rescan(false);
    ASSERT_EQ(list.Devices().size(), 2u);
    EXPECT_EQ(sets.created, 1);
    RecordingSet* set = sets.Find(0x33);
    EXPECT_TRUE(Listed(0)->HasCtrlset());
    EXPECT_TRUE(Listed(1)->HasCtrlset());
    EXPECT_EQ(set->GetDevice(), Listed(1)) << "the device processed last";
    EXPECT_EQ(list.FindDevice(0x33), Listed(0)) << "the device appended first";
}

TEST_F(DevListTest, FirstOfThreeFailedTheOthersArePolledAndTheCountdownRuns) {
    const int sims[3] = {Plug(0x41), Plug(0x42), Plug(0x43)};
    list.Rescan(false);
    ASSERT_EQ(list.Devices().size(), 3u);
    // The scan lists devices in reverse plug order: 0x43 first.
    ASSERT_EQ(Listed(0)->GetId(), 0x43);
    ASSERT_TRUE(vek_sim::unplug(sims[2]));

    for (int s : sims) vek_sim::clear_log(s);
    list.Poll();
    EXPECT_FALSE(Listed(0)->IsConnected());
    EXPECT_EQ(state_reads(sims[1]), 1);
    EXPECT_EQ(state_reads(sims[0]), 1);
    EXPECT_EQ(list.Countdown(), VekDevList::kRescanCountdown - 1);

    list.Poll();
    EXPECT_EQ(state_reads(sims[1]), 2);
    EXPECT_EQ(state_reads(sims[0]), 2);
    EXPECT_EQ(list.Countdown(), VekDevList::kRescanCountdown - 2);
}

TEST_F(DevListTest, UnpluggingTheOnlyDeviceRescansAtTheTwentiethCountedPoll) {
    const int sim = Plug(0x51);
    list.Rescan(false);
    list.Poll();
    list.Poll();
    EXPECT_EQ(list.Countdown(), VekDevList::kRescanCountdown) << "connected polls do not count";

    ASSERT_TRUE(vek_sim::unplug(sim));
    for (int i = 1; i < 20; ++i) {
        list.Poll();
        ASSERT_EQ(list.Countdown(), 20 - i);
        ASSERT_EQ(list.Devices().size(), 1u) << "poll " << i;
    }
    // The user's rescan while the device is away neither resets nor runs the countdown.
    list.Rescan(true);
    EXPECT_TRUE(list.Devices().empty());
    EXPECT_EQ(list.Countdown(), 1);
    ASSERT_TRUE(vek_sim::replug(sim));
    list.Rescan(true);
    ASSERT_EQ(list.Devices().size(), 1u);
    ASSERT_TRUE(vek_sim::unplug(sim));

    list.Poll();  // the twentieth counted poll
    EXPECT_TRUE(list.Devices().empty());
    EXPECT_EQ(list.Countdown(), VekDevList::kRescanCountdown);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);

    // Plugged back in, the device is found only by the user's rescan.
    ASSERT_TRUE(vek_sim::replug(sim));
    for (int i = 0; i < 40; ++i) list.Poll();
    EXPECT_TRUE(list.Devices().empty());
    list.Rescan(true);
    EXPECT_EQ(list.Devices().size(), 1u);
    EXPECT_EQ(sets.Find(0x51)->GetDevice(), Listed(0));
}

TEST_F(DevListTest, ChangedIdIsPairedWithItsNewSetAtTheNextRescan) {
    Plug(0x61);
    list.Rescan(false);
    ASSERT_TRUE(list.FindDevice(0x61)->ChangeId(0x62));
    EXPECT_EQ(list.FindDevice(0x61), nullptr);
    ASSERT_NE(list.FindDevice(0x62), nullptr);
    EXPECT_EQ(sets.Find(0x61)->GetDevice(), nullptr);
    list.Poll();  // an unpaired device is not polled and does not count as disconnected

    list.Rescan(false);
    EXPECT_EQ(sets.Ids(), (std::vector<int>{0x61, 0x62}));
    EXPECT_EQ(sets.Find(0x62)->GetDevice(), list.FindDevice(0x62));
    EXPECT_EQ(sets.Find(0x61)->GetDevice(), nullptr);
}

TEST_F(DevListTest, RescanWithoutCollectionListsDevicesUnpaired) {
    list.SetCtrlsetCollection(nullptr);
    SetShow(0x71, ShowMode::Always);
    Plug(0x71);
    list.Rescan(false);
    ASSERT_EQ(list.Devices().size(), 1u);
    EXPECT_FALSE(Listed(0)->HasCtrlset());
    EXPECT_EQ(sets.created, 0);
}

TEST_F(DevListTest, RepeatedRescansKeepOneHandlePerDevice) {
    const int sims[3] = {Plug(0x81), Plug(0x82), Plug(0x83)};
    SetShow(0x90, ShowMode::Always);
    for (int round = 0; round < 50; ++round) {
        vek_sim::set_input(sims[0], round % 8, round % 2 == 0);
        list.Rescan(round % 3 == 0);
        list.Poll();
        ASSERT_EQ(vek_sim::open_handle_count(), 3) << "round " << round;
        ASSERT_EQ(list.Devices().size(), 3u);
    }
    EXPECT_EQ(sets.Ids(), (std::vector<int>{0x83, 0x82, 0x81, 0x90}));
    list.Clear();
    EXPECT_EQ(vek_sim::open_handle_count(), 0);
    for (int id : sets.Ids()) EXPECT_EQ(sets.Find(id)->GetDevice(), nullptr);
}

// ---- Rescans keep what stayed -----------------------------------------------------------------

TEST_F(DevListTest, ARescanRebuildsOnlyControlSetsWhoseSlotModulesChanged) {
    Plug(0x41);
    const int changing = Plug(0x42);
    list.Rescan(false);
    sets.Find(0x41)->Take();
    sets.Find(0x42)->Take();
    auto fw = *vek_sim::state(changing);
    fw.hw_word = 0x4F;  // slot 0 output, slot 1 input now
    ASSERT_TRUE(vek_sim::set_state(changing, fw));

    list.Rescan(false);
    EXPECT_EQ(sets.Find(0x41)->Take(), Calls{"title paired"});
    EXPECT_EQ(sets.Find(0x42)->Take(), (Calls{"rebuild", "title paired"}));
}

TEST_F(DevListTest, AScanChangesItsControlSetsInOneBatch) {
    Calls journal;
    sets.journal = &journal;
    SetShow(0x90, ShowMode::Always);
    Plug(0x41);
    Plug(0x42);
    list.Rescan(false);
    ASSERT_GT(journal.size(), 2u);
    EXPECT_EQ(journal.front(), "begin batch");
    EXPECT_EQ(journal.back(), "end batch");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "begin batch"), 1);
}

// A control set whose device the scan does not pair again says so at once, whatever kept the
// device from being paired.
struct LostCase {
    const char* name;
    std::function<void(int sim)> lose;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostAtTheScan : public DevListTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostAtTheScan, ItsControlSetShowsItNotConnectedAtOnce) {
    const int sim = Plug(0x1a2b);
    list.Rescan(false);
    list.Poll();
    RecordingSet* set = sets.Find(0x1a2b);
    ASSERT_NE(set->GetDevice(), nullptr);
    set->Take();

    GetParam().lose(sim);
    list.Rescan(false);
    EXPECT_EQ(set->GetDevice(), nullptr);
    const Calls calls = set->Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "title unpaired");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LostAtTheScan,
    ::testing::Values(LostCase{"Unplugged", [](int sim) { ASSERT_TRUE(vek_sim::unplug(sim)); }},
                      LostCase{"IdChangedBehindTheProgramsBack",
                               [](int sim) {
                                   auto fw = *vek_sim::state(sim);
                                   fw.id = 0x1a2c;
                                   ASSERT_TRUE(vek_sim::set_state(sim, fw));
                               }},
                      LostCase{"ScanReadFails",
                               [](int sim) { ASSERT_TRUE(vek_sim::fail_next(sim, 1)); }},
                      LostCase{"Unidentified",
                               [](int sim) {
                                   auto fw = *vek_sim::state(sim);
                                   fw.info_word = 0;
                                   ASSERT_TRUE(vek_sim::set_state(sim, fw));
                               }},
                      LostCase{"Restricted",
                               [](int sim) {
                                   ASSERT_EQ(vek_sim::run_control_command(
                                                 "set " + std::to_string(sim) +
                                                 " product Electric circuit switch VEK001 '1"),
                                             "ok");
                               }}),
    [](const ::testing::TestParamInfo<LostCase>& p) { return std::string(p.param.name); });

// ---- The bus watcher ----------------------------------------------------------------------

// An enumerating watcher that looks at the bus at every poll.
class WatchedDevListTest : public DevListTest {
  protected:
    void SetUp() override {
        DevListTest::SetUp();
        list.SetBusWatcher(VekBusWatcher::CreateEnumerating(std::chrono::milliseconds(0)));
    }
};

TEST_F(WatchedDevListTest, PlugUnplugAndReplugAreFollowedAtTheNextPoll) {
    list.Rescan(false);
    ASSERT_TRUE(list.Devices().empty());

    const int sim = Plug(0x1a2b);
    SetLines(sim, 0x0001);
    list.Poll();
    ASSERT_EQ(list.Devices().size(), 1u) << "plugged in: scanned by this poll";
    RecordingSet* set = sets.Find(0x1a2b);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetDevice(), Listed(0));
    // Paired, then polled in the same tick, which reports every line and counter.
    EXPECT_EQ(set->Take(),
              (Calls{"rebuild", "title paired", "out 0 1", "out 1 0", "out 2 0", "out 3 0",
                     "in 0 0", "in 1 0", "in 2 0", "in 3 0", "out 8 0", "out 9 0", "out 10 0",
                     "out 11 0", "cnt 0 0", "cnt 1 0", "cnt 2 0", "cnt 3 0"}));

    ASSERT_TRUE(vek_sim::unplug(sim));
    list.Poll();
    EXPECT_TRUE(list.Devices().empty()) << "pulled out: dropped at once, without the countdown";
    EXPECT_EQ(set->GetDevice(), nullptr);
    EXPECT_EQ(set->Take(), Calls{"title unpaired"});
    EXPECT_EQ(list.Countdown(), VekDevList::kRescanCountdown);
    EXPECT_EQ(vek_sim::open_handle_count(), 0);

    ASSERT_TRUE(vek_sim::replug(sim));
    list.Poll();
    ASSERT_EQ(list.Devices().size(), 1u) << "plugged back after it was dropped: paired again";
    EXPECT_EQ(set->GetDevice(), Listed(0));
    EXPECT_EQ(sets.created, 1);
}

TEST_F(WatchedDevListTest, AQuietBusMakesNoRescan) {
    Plug(0x41);
    Plug(0x42);
    list.Rescan(false);
    const VekDeviceInterface* first = Listed(0);
    list.Poll();
    sets.Find(0x41)->Take();
    const int looks = vek_sim::enumeration_count();
    for (int i = 0; i < 20; ++i) list.Poll();
    EXPECT_EQ(Listed(0), first) << "the same device objects: no scan";
    EXPECT_EQ(sets.Find(0x41)->Take(), Calls{});
    EXPECT_EQ(vek_sim::enumeration_count(), looks + 20) << "one look per poll, nothing more";
}

TEST_F(WatchedDevListTest, ASwitchBackBeforeTheWatcherLookedIsReopenedByTheCountdown) {
    const int sim = Plug(0x51);
    list.Rescan(false);
    list.Poll();
    // Out and in again between two looks: the bus looks unchanged, the old handle is dead.
    ASSERT_TRUE(vek_sim::unplug(sim));
    ASSERT_TRUE(vek_sim::replug(sim));
    list.Poll();
    ASSERT_FALSE(Listed(0)->IsConnected());
    for (int i = 1; i < VekDevList::kRescanCountdown; ++i) list.Poll();
    ASSERT_EQ(list.Devices().size(), 1u);
    EXPECT_TRUE(Listed(0)->IsConnected());
    EXPECT_EQ(sets.Find(0x51)->GetDevice(), Listed(0));
}

TEST_F(WatchedDevListTest, TheWatcherIsNotAskedBeforeTheFirstScan) {
    Plug(0x41);
    for (int i = 0; i < 3; ++i) list.Poll();
    EXPECT_EQ(vek_sim::enumeration_count(), 0);
    EXPECT_TRUE(list.Devices().empty());
}

}  // namespace
