// Registration order, pairing and the ways of unpairing between devices and control sets,
// including a control set destroyed while devices other than its own still point at it.
#include <gtest/gtest.h>

#include "model_test_support.h"

using namespace model_test;

namespace {

// A device that only records its destruction; for the ownership rules of the collection.
class NoteDevice : public VekDeviceInterface {
  public:
    NoteDevice(std::vector<int>* journal, int tag) : journal(journal), tag(tag) {}
    ~NoteDevice() override { journal->push_back(tag); }
    bool SetOutput(int, bool) override { return false; }
    int ResetCounters() override { return 0; }
    bool IsConnected() override { return true; }
    bool ReadConfig(uint32_t*, uint32_t*, uint32_t*) override { return false; }
    bool WriteUserConfig(uint32_t) override { return false; }
    bool WriteHardwareConfig(uint32_t) override { return false; }
    bool WriteReactionRegister(int, uint32_t) override { return false; }
    bool SaveToEeprom() override { return false; }
    bool RestoreFromEeprom() override { return false; }
    bool RestoreFactoryDefaults() override { return false; }
    bool ChangeId(int) override { return false; }

  private:
    std::vector<int>* journal;
    int tag;
};

class NoteCollection : public VekDeviceCollection {
  public:
    void Rescan(bool) override {}
    void Poll() override {}
    VekDeviceInterface* FindDevice(int) override { return nullptr; }
};

TEST(CtrlsetCollection, ControlSetForReturnsTheRegisteredSetOrAppendsANewOne) {
    RecordingCollection sets(nullptr);
    VekCtrlsetInterface* a = sets.ControlSetFor(1);
    VekCtrlsetInterface* b = sets.ControlSetFor(2);
    EXPECT_EQ(sets.ControlSetFor(1), a);
    EXPECT_EQ(sets.created, 2);
    EXPECT_EQ(sets.Ids(), (std::vector<int>{1, 2}));
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetCollection(), &sets);
    EXPECT_EQ(a->GetDevice(), nullptr);
}

TEST(CtrlsetCollection, UnregisterKeepsTheOrderOfTheRest) {
    RecordingCollection sets(nullptr);
    for (int id : {1, 2, 3, 4}) sets.ControlSetFor(id);

    delete sets.Find(4);  // the last one
    EXPECT_EQ(sets.Ids(), (std::vector<int>{1, 2, 3}));
    sets.ControlSetFor(5);
    EXPECT_EQ(sets.Ids(), (std::vector<int>{1, 2, 3, 5}))
        << "a new set goes after the remaining last";

    delete sets.Find(2);  // one in the middle
    EXPECT_EQ(sets.Ids(), (std::vector<int>{1, 3, 5}));

    RecordingSet* first = sets.Find(1);
    ASSERT_TRUE(sets.Unregister(first));
    EXPECT_FALSE(sets.Unregister(first)) << "not registered any more";
    EXPECT_EQ(sets.Ids(), (std::vector<int>{3, 5}));
    delete first;  // its own Unregister finds nothing
    EXPECT_EQ(sets.Ids(), (std::vector<int>{3, 5}));

    delete sets.Find(3);
    delete sets.Find(5);
    EXPECT_TRUE(sets.ControlSets().empty());
    sets.ControlSetFor(6);
    EXPECT_EQ(sets.Ids(), (std::vector<int>{6}));
}

TEST(CtrlsetCollection, RebuildForRebuildsTheFirstSetOfTheId) {
    RecordingCollection sets(nullptr);
    sets.ControlSetFor(1);
    auto* twin = new RecordingSet(&sets, 1);  // a second set of one Id, registered later
    EXPECT_TRUE(sets.RebuildFor(1));
    EXPECT_EQ(sets.Find(1)->Take(), Calls{"rebuild"});
    EXPECT_EQ(twin->Take(), Calls{});
    EXPECT_FALSE(sets.RebuildFor(7));
}

TEST(DeviceCollection, ClearDeletesInListOrderAndEmptiesTheList) {
    std::vector<int> deleted;
    NoteCollection devices;
    for (int tag : {1, 2, 3}) devices.Append(std::make_unique<NoteDevice>(&deleted, tag));
    devices.Append(nullptr);
    devices.Clear();
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(devices.Devices().empty());

    {
        NoteCollection more;
        more.Append(std::make_unique<NoteDevice>(&deleted, 4));
        more.Append(std::make_unique<NoteDevice>(&deleted, 5));
    }
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 3, 4, 5})) << "the destructor clears";
}

// A device list that can drop one device, as nothing but a rescan does in the program.
class TestList : public VekDevList {
  public:
    void Drop(VekDeviceInterface* dev) {
        std::erase_if(devices, [dev](const auto& owned) { return owned.get() == dev; });
    }
};

// Pairing and unpairing with real devices of the emulator.
class Unpairing : public ModelTest {
  protected:
    void SetUp() override {
        ModelTest::SetUp();
        list.SetCtrlsetCollection(&sets);
    }
    // The list outlives the collection, whose sets look at the list's devices when they go.
    TestList list;
    RecordingCollection sets{&list};
};

TEST_F(Unpairing, DestroyingAPairedSetOrDeviceClearsTheOtherSide) {
    Plug(0x11);
    Plug(0x22);
    list.Rescan(false);
    auto* dev11 = list.FindDevice(0x11);
    auto* dev22 = list.FindDevice(0x22);
    ASSERT_NE(dev11, nullptr);
    ASSERT_NE(dev22, nullptr);
    RecordingSet* set11 = sets.Find(0x11);
    RecordingSet* set22 = sets.Find(0x22);
    ASSERT_EQ(set11->GetDevice(), dev11);
    ASSERT_EQ(dev11->GetCtrlset(), set11);

    delete set11;
    EXPECT_FALSE(dev11->HasCtrlset());

    list.Clear();
    EXPECT_EQ(set22->GetDevice(), nullptr);
}

TEST_F(Unpairing, SetDestroyedAfterItsDeviceFailedAPoll) {
    const int sim = Plug(0x11);
    list.Rescan(false);
    RecordingSet* set = sets.Find(0x11);
    ASSERT_NE(set, nullptr);
    vek_sim::unplug(sim);
    list.Poll();
    ASSERT_EQ(set->GetDevice(), nullptr);
    VekDeviceInterface* dev = list.FindDevice(0x11);
    ASSERT_TRUE(dev->HasCtrlset());

    delete set;  // the user hides the panel
    EXPECT_FALSE(dev->HasCtrlset()) << "no device may keep pointing at a destroyed control set";
    for (int i = 0; i < 25; ++i)
        list.Poll();  // runs the countdown into a rescan, which deletes the device
    EXPECT_TRUE(list.Devices().empty());
}

TEST_F(Unpairing, SetDestroyedWhileTwoDevicesOfItsIdPointAtIt) {
    Plug(0x33);
    Plug(0x33);
    list.Rescan(false);
    ASSERT_EQ(list.Devices().size(), 2u);
    RecordingSet* set = sets.Find(0x33);
    for (const auto& dev : list.Devices()) ASSERT_EQ(dev->GetCtrlset(), set);

    delete set;
    for (const auto& dev : list.Devices()) EXPECT_FALSE(dev->HasCtrlset());
    list.Poll();
    list.Rescan(true);
    EXPECT_EQ(list.Devices().size(), 2u);
    EXPECT_EQ(sets.Ids(), (std::vector<int>{0x33}));
}

TEST_F(Unpairing, DestroyingTheOtherDeviceOfAnIdKeepsTheSetPaired) {
    Plug(0x33);
    Plug(0x33);
    list.Rescan(false);
    RecordingSet* set = sets.Find(0x33);
    VekDeviceInterface* paired = set->GetDevice();
    ASSERT_NE(paired, nullptr);
    VekDeviceInterface* other =
        list.Devices()[0].get() == paired ? list.Devices()[1].get() : list.Devices()[0].get();
    ASSERT_NE(other, paired);
    list.Drop(other);
    EXPECT_EQ(set->GetDevice(), paired);
    EXPECT_TRUE(paired->HasCtrlset());
}

TEST_F(Unpairing, FailedPollOfTheOtherDeviceOfAnIdKeepsTheSetPaired) {
    Plug(0x33);
    const int b = Plug(0x33);
    list.Rescan(false);
    RecordingSet* set = sets.Find(0x33);
    VekDeviceInterface* paired = set->GetDevice();
    // The scan lists the devices in reverse plug order; the set is paired with the last one
    // processed, the first plugged.
    ASSERT_EQ(paired, list.Devices()[1].get());
    list.Poll();         // the first poll after the scan reports everything
    vek_sim::unplug(b);  // the device listed first, not the set's
    set->Take();
    list.Poll();
    EXPECT_EQ(set->GetDevice(), paired);
    EXPECT_EQ(set->Take(), Calls{"title paired"});
    EXPECT_TRUE(paired->IsConnected());
}

TEST_F(Unpairing, IdChangeOfTheOtherDeviceOfAnIdKeepsTheSetPaired) {
    Plug(0x33);
    Plug(0x33);
    list.Rescan(false);
    RecordingSet* set = sets.Find(0x33);
    VekDeviceInterface* paired = set->GetDevice();
    VekDeviceInterface* other = list.Devices()[0].get();
    ASSERT_NE(other, paired);
    set->Take();
    ASSERT_TRUE(other->ChangeId(0x34));
    EXPECT_FALSE(other->HasCtrlset());
    EXPECT_EQ(set->GetDevice(), paired);
    EXPECT_EQ(set->Take(), Calls{"title paired"});
}

TEST_F(Unpairing, CollectionDestroysItsRemainingSets) {
    Plug(0x11);
    {
        RecordingCollection local(&list);
        list.SetCtrlsetCollection(&local);
        list.Rescan(false);
        ASSERT_NE(local.Find(0x11), nullptr);
        ASSERT_TRUE(list.FindDevice(0x11)->HasCtrlset());
    }
    list.SetCtrlsetCollection(&sets);
    EXPECT_FALSE(list.FindDevice(0x11)->HasCtrlset());
    list.Poll();
}

}  // namespace
