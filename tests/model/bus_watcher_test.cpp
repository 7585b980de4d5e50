// The bus watcher: which udev events count as a switch arriving or leaving, the enumerating
// watcher against the emulator's bus, and the udev monitor as far as it runs here.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "model_test_support.h"
#include "vek_bus_watcher.h"

using namespace model_test;

namespace {

struct EventCase {
    const char* name;
    const char* action;
    const char* devpath;
    bool is_switch;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class SwitchEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(SwitchEvents, CountOnlyASwitchsHidrawNodeComingOrGoing) {
    const EventCase& c = GetParam();
    EXPECT_EQ(VekBusWatcher::IsSwitchEvent(c.action, c.devpath), c.is_switch);
}

constexpr const char* kSwitchNode =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:16C0:05DF.0007/hidraw/hidraw3";

INSTANTIATE_TEST_SUITE_P(
    Events, SwitchEvents,
    ::testing::Values(
        EventCase{"SwitchAdded", "add", kSwitchNode, true},
        EventCase{"SwitchRemoved", "remove", kSwitchNode, true},
        EventCase{"SwitchChanged", "change", kSwitchNode, false},
        EventCase{"LowerCaseIds", "add",
                  "/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/0003:16c0:05df.0001/hidraw/"
                  "hidraw0",
                  true},
        EventCase{"OtherProduct", "add",
                  "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/0003:16C0:05DC.0008/hidraw/"
                  "hidraw4",
                  false},
        EventCase{"OtherVendor", "add",
                  "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:046D:C52B.0009/hidraw/"
                  "hidraw5",
                  false},
        EventCase{"ProductIdAsVendor", "add",
                  "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:05DF:16C0.000A/hidraw/"
                  "hidraw6",
                  false},
        EventCase{"NoAction", nullptr, kSwitchNode, false},
        EventCase{"NoPath", "add", nullptr, false}),
    [](const ::testing::TestParamInfo<EventCase>& p) { return std::string(p.param.name); });

class EnumeratingWatcherTest : public ModelTest {
  protected:
    std::unique_ptr<VekBusWatcher> watcher =
        VekBusWatcher::CreateEnumerating(std::chrono::milliseconds(0));
};

TEST_F(EnumeratingWatcherTest, SeesSwitchesArriveLeaveAndChangeTheirId) {
    ASSERT_STREQ(watcher->Kind(), "enumeration");
    const int first = Plug(0x1a2b);
    EXPECT_FALSE(watcher->BusChanged()) << "the first look only notes what is there";
    EXPECT_FALSE(watcher->BusChanged());

    const int second = Plug(0x0c01);
    EXPECT_TRUE(watcher->BusChanged()) << "plugged in";
    EXPECT_FALSE(watcher->BusChanged()) << "reported once";

    ASSERT_TRUE(vek_sim::unplug(first));
    EXPECT_TRUE(watcher->BusChanged()) << "pulled out";
    ASSERT_TRUE(vek_sim::replug(first));
    EXPECT_TRUE(watcher->BusChanged()) << "plugged back";

    // A new Id shows in the serial number.
    auto fw = *vek_sim::state(second);
    fw.id = 0x0c02;
    ASSERT_TRUE(vek_sim::set_state(second, fw));
    EXPECT_TRUE(watcher->BusChanged()) << "Id changed";

    // Pulled out and plugged back between two looks: the bus looks as before. (The device
    // list's failed poll and its countdown cover that case.)
    ASSERT_TRUE(vek_sim::unplug(second));
    ASSERT_TRUE(vek_sim::replug(second));
    EXPECT_FALSE(watcher->BusChanged());
}

TEST_F(EnumeratingWatcherTest, IgnoresOtherDevicesAndWhatTheScanAlreadySaw) {
    watcher->ScanStarting();
    vek_sim::DeviceSpec mouse;
    mouse.vendor_id = 0x046d;
    mouse.product_id = 0xc52b;
    vek_sim::plug(mouse);
    EXPECT_FALSE(watcher->BusChanged()) << "not the switches' vendor and product";

    Plug(0x1a2b);
    watcher->ScanStarting();  // the scan that follows finds it
    EXPECT_FALSE(watcher->BusChanged());
}

TEST_F(EnumeratingWatcherTest, LooksAtTheBusAtMostOncePerInterval) {
    watcher = VekBusWatcher::CreateEnumerating(std::chrono::hours(1));
    watcher->ScanStarting();
    const int looks = vek_sim::enumeration_count();
    Plug(0x1a2b);
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(watcher->BusChanged());
    EXPECT_EQ(vek_sim::enumeration_count(), looks) << "no look before the interval is over";
}

TEST(UdevWatcher, IsMadeWhereverLibudevRunsAndHearsNothingUnasked) {
    std::unique_ptr<VekBusWatcher> watcher = VekBusWatcher::CreateUdev();
    ASSERT_NE(watcher, nullptr);
    EXPECT_STREQ(watcher->Kind(), "udev");
    watcher->ScanStarting();
    EXPECT_FALSE(watcher->BusChanged());
    // The machine's own choice: the monitor where the daemon runs, else the enumeration.
    EXPECT_STREQ(VekBusWatcher::Create()->Kind(),
                 VekBusWatcher::UdevRuns() ? "udev" : "enumeration");
}

}  // namespace
