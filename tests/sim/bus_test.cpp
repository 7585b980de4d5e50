// The simulated bus through hidapi: enumeration, strings, opening, faults, handle lifetime
// and the transfer log.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cwchar>
#include <functional>
#include <optional>
#include <thread>

#include "sim_test_util.h"
#include "test_support.h"
#include "vek_build_config.h"

using namespace sim_test;

namespace {

struct Entry {
    std::string path;
    unsigned short vid, pid;
    std::optional<std::wstring> manufacturer, product, serial;
};

std::vector<Entry> enumerate(unsigned short vid = 0, unsigned short pid = 0) {
    std::vector<Entry> out;
    hid_device_info* list = hid_enumerate(vid, pid);
    auto opt = [](const wchar_t* s) { return s ? std::optional<std::wstring>(s) : std::nullopt; };
    for (hid_device_info* p = list; p; p = p->next)
        out.push_back({p->path, p->vendor_id, p->product_id, opt(p->manufacturer_string),
                       opt(p->product_string), opt(p->serial_number)});
    hid_free_enumeration(list);
    return out;
}

using BusTest = SimTest;

TEST_F(BusTest, EmptyBusEnumeratesNothing) {
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    hid_free_enumeration(nullptr);
    EXPECT_EQ(hid_open_path("sim/1"), nullptr);
    EXPECT_EQ(hid_open(0x16C0, 0x05DF, nullptr), nullptr);
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid_exit(), 0);
    EXPECT_EQ(hid_version()->minor, 13);
    EXPECT_STREQ(hid_version_str(), "0.13.1");
}

TEST_F(BusTest, DefaultSwitchStrings) {
    vek_sim::plug(vek_sim::DeviceSpec{});
    const auto list = enumerate();
    ASSERT_EQ(list.size(), 1u);
    static const char* const names[] = VEK_MANUFACTURER_NAMES_INIT;
    ASSERT_NE(names[0], nullptr);
    EXPECT_EQ(list[0].path, "sim/1");
    EXPECT_EQ(list[0].vid, 0x16C0);
    EXPECT_EQ(list[0].pid, 0x05DF);
    EXPECT_EQ(narrow(list[0].manufacturer->c_str()), names[0]);
    EXPECT_EQ(vek_sim::default_manufacturer_name(), *list[0].manufacturer);
    EXPECT_EQ(*list[0].product, L"Electric circuit switch VEK0xx");
    EXPECT_EQ(*list[0].serial, L"1:2:1e61");
}

TEST_F(BusTest, StringsMissingEmptyLongAndNonAscii) {
    const std::wstring long_text(300, L'x');
    struct Case {
        std::optional<std::wstring> manufacturer;
        bool manufacturer_missing;
        std::optional<std::wstring> product;
        std::optional<std::wstring> serial;
        bool serial_missing;
    };
    const Case cases[] = {
        {std::nullopt, true, std::nullopt, std::nullopt, true},
        {L"", false, L"", L"", false},
        {long_text, false, long_text, long_text, false},
        {L"Z\u00fcrich \u00c9lectrique \u4e2d", false, L"Schalter \u00e4", L"1:2:\u00e9", false},
    };
    for (const Case& c : cases) {
        vek_sim::DeviceSpec spec;
        spec.manufacturer = c.manufacturer;
        spec.manufacturer_missing = c.manufacturer_missing;
        spec.product = c.product;
        spec.serial = c.serial;
        spec.serial_missing = c.serial_missing;
        vek_sim::plug(spec);
    }
    const auto list = enumerate();
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t i = 0; i < list.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(list[i].manufacturer, c.manufacturer_missing ? std::nullopt : c.manufacturer)
            << i;
        EXPECT_EQ(list[i].product, c.product) << i;
        EXPECT_EQ(list[i].serial, c.serial_missing ? std::nullopt : c.serial) << i;

        Handle h(hid_open_path(list[i].path.c_str()));
        ASSERT_NE(h, nullptr);
        wchar_t buf[16];
        const int r = hid_get_product_string(h.get(), buf, 16);
        if (!c.product) {
            EXPECT_EQ(r, -1);
        } else {
            ASSERT_EQ(r, 0);
            EXPECT_EQ(std::wstring(buf), c.product->substr(0, 15)) << "truncated to the buffer";
        }
        EXPECT_EQ(hid_get_manufacturer_string(h.get(), buf, 16), c.manufacturer_missing ? -1 : 0);
        EXPECT_EQ(hid_get_serial_number_string(h.get(), buf, 16), c.serial_missing ? -1 : 0);
        EXPECT_EQ(hid_get_indexed_string(h.get(), 1, buf, 16), -1);
        hid_device_info* info = hid_get_device_info(h.get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->path, list[i].path);
    }
}

TEST_F(BusTest, SeveralDevicesInPlugOrderWithOtherHidDevices) {
    vek_sim::DeviceSpec mouse;
    mouse.vendor_id = 0x1D57;
    mouse.product_id = 0x0016;
    mouse.manufacturer = L"Sample Peripherals";
    mouse.product = L"Optical Mouse";
    vek_sim::DeviceSpec gadget;
    gadget.manufacturer = L"Another Maker";
    gadget.product = L"USB HID Gadget";
    const int a = vek_sim::plug(switch_spec(0xF4, 0x1A2B));
    const int m = vek_sim::plug(mouse);
    const int g = vek_sim::plug(gadget);
    const int b = vek_sim::plug(switch_spec(0x44, 0x0C01));
    EXPECT_EQ(std::vector<int>({a, m, g, b}), std::vector<int>({1, 2, 3, 4}));

    auto all = enumerate();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].serial, L"1:2:1a2b");
    EXPECT_EQ(all[1].vid, 0x1D57);
    EXPECT_EQ(all[2].manufacturer, L"Another Maker");
    EXPECT_EQ(all[3].serial, L"1:2:c01");
    EXPECT_EQ(enumerate(0x16C0, 0x05DF).size(), 3u);
    EXPECT_EQ(enumerate(0x1D57, 0).size(), 1u);

    // Each switch keeps its own state.
    Handle ha(hid_open_path("sim/1")), hb(hid_open_path("sim/4"));
    ASSERT_TRUE(ha && hb);
    ASSERT_EQ(command(ha.get(), 28, 0, 0x01), 8);
    EXPECT_EQ(word16(get(ha.get(), 3, 64).bytes, 20), 0x0001);
    EXPECT_EQ(word16(get(hb.get(), 3, 64).bytes, 20), 0x0000);
    EXPECT_EQ(word32(get(hb.get(), 2, 64).bytes, 16), 0x44u);

    // Unplug and replug: the device moves to the end of the plug order.
    ASSERT_TRUE(vek_sim::unplug(a));
    all = enumerate();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].path, "sim/2");
    ASSERT_TRUE(vek_sim::replug(a));
    all = enumerate();
    EXPECT_EQ(all.back().path, "sim/1");
}

TEST_F(BusTest, OpenByVendorProductAndSerial) {
    vek_sim::plug(switch_spec(0xF4, 0x1A2B));
    vek_sim::plug(switch_spec(0xF4, 0x7775));
    Handle any(hid_open(0x16C0, 0x05DF, nullptr));
    Handle second(hid_open(0x16C0, 0x05DF, L"1:2:7775"));
    ASSERT_TRUE(any && second);
    EXPECT_EQ(word32(get(any.get(), 7, 64).bytes, 12), 0x1A2Bu);
    EXPECT_EQ(word32(get(second.get(), 7, 64).bytes, 12), 0x7775u);
    EXPECT_EQ(hid_open(0x16C0, 0x05DF, L"1:2:9"), nullptr);
    EXPECT_EQ(hid_open(0x1234, 0x05DF, nullptr), nullptr);
    EXPECT_EQ(vek_sim::open_handle_count(), 2);
}

TEST_F(BusTest, UnpluggedHandleFailsUntilClosed) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(vek_sim::unplug(dev));
    EXPECT_FALSE(vek_sim::is_plugged(dev));
    unsigned char buf[64] = {2};
    wchar_t text[32];
    EXPECT_EQ(hid_get_feature_report(h.get(), buf, 64), -1);
    EXPECT_EQ(command(h.get(), 22, 0, 1), -1);
    EXPECT_EQ(hid_read(h.get(), buf, 8), -1);
    EXPECT_EQ(hid_set_nonblocking(h.get(), 1), -1);
    EXPECT_EQ(hid_get_product_string(h.get(), text, 32), -1);
    EXPECT_EQ(hid_get_device_info(h.get()), nullptr);
    EXPECT_NE(hid_error(h.get()), nullptr);
    EXPECT_EQ(hid_open_path("sim/1"), nullptr);
    EXPECT_TRUE(vek_sim::transfer_log(dev).empty()) << "nothing reached the device";

    // Replugging does not revive an old handle; a new one works.
    ASSERT_TRUE(vek_sim::replug(dev));
    EXPECT_EQ(get(h.get(), 2, 64).result, -1);
    Handle fresh(hid_open_path("sim/1"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(get(fresh.get(), 2, 64).result, 64);
    EXPECT_EQ(vek_sim::open_handle_count(), 2);
    h.reset();
    EXPECT_EQ(vek_sim::open_handle_count(), 1);
}

// A node that cannot be opened answers as the hidraw backend does: no handle, and the
// library's error without a device names the path and the reason (strerror's text). The
// control channel sets the error of a plugged device and takes it back.
TEST_F(BusTest, RefusedOpenSaysWhyAsHidrawDoes) {
    vek_sim::DeviceSpec spec = switch_spec();
    spec.path = "/dev/hidraw7";
    spec.open_error = EACCES;
    const int dev = vek_sim::plug(spec);
    EXPECT_EQ(enumerate().size(), 1u) << "enumerated like any device";
    EXPECT_EQ(hid_open_path("/dev/hidraw7"), nullptr);
    EXPECT_EQ(narrow(hid_error(nullptr)),
              "Failed to open a device with path '/dev/hidraw7': Permission denied");
    EXPECT_EQ(hid_open_path("/dev/hidraw9"), nullptr);
    EXPECT_EQ(narrow(hid_error(nullptr)),
              "Failed to open a device with path '/dev/hidraw9': No such file or directory");
    EXPECT_EQ(vek_sim::open_handle_count(), 0);

    const std::string number = std::to_string(dev);
    EXPECT_EQ(vek_sim::run_control_command("set " + number + " open_error EBUSY"), "ok");
    EXPECT_EQ(hid_open_path("/dev/hidraw7"), nullptr);
    EXPECT_EQ(narrow(hid_error(nullptr)),
              "Failed to open a device with path '/dev/hidraw7': Device or resource busy");
    EXPECT_EQ(vek_sim::run_control_command("set " + number + " open_error none"), "ok");
    Handle h(hid_open_path("/dev/hidraw7"));
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(vek_sim::run_control_command("set " + number + " open_error EWHAT"),
              "error bad value 'EWHAT' for 'open_error'");
    EXPECT_TRUE(vek_sim::transfer_log(dev).empty());
}

TEST_F(BusTest, HandlesSurviveResetAsFailingHandles) {
    Handle h = plug_and_open(switch_spec());
    ASSERT_NE(h, nullptr);
    vek_sim::reset();
    vek_sim::plug(switch_spec());  // same number and path as before
    EXPECT_EQ(get(h.get(), 2, 64).result, -1);
    EXPECT_EQ(vek_sim::open_handle_count(), 1);
}

TEST_F(BusTest, FailNextTransfers) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    ASSERT_TRUE(vek_sim::fail_next(dev, 2));
    EXPECT_EQ(get(h.get(), 2, 64).result, -1);
    EXPECT_EQ(command(h.get(), 22, 0, 5), -1);
    EXPECT_EQ(vek_sim::state(dev)->user_word, 0u) << "a failed send does not reach the firmware";
    EXPECT_EQ(get(h.get(), 2, 64).result, 64);
    EXPECT_EQ(command(h.get(), 22, 0, 5), 8);
    EXPECT_FALSE(vek_sim::fail_next(99, 1));
}

TEST_F(BusTest, WrongCounts) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    struct Case {
        int count;
        int report;  // 0: command send
        size_t length;
    };
    const Case cases[] = {{63, 2, 64}, {65, 3, 64}, {7, 0, 8}, {16, 6, 17}, {0, 2, 64}};
    for (const Case& c : cases) {
        ASSERT_TRUE(vek_sim::reply_count(dev, c.count));
        if (c.report == 0) {
            EXPECT_EQ(command(h.get(), 22, 0, 0x55), c.count);
            EXPECT_EQ(vek_sim::state(dev)->user_word, 0x55u)
                << "the command itself was carried out";
        } else {
            const Reply r = get(h.get(), c.report, c.length);
            EXPECT_EQ(r.result, c.count);
            EXPECT_EQ(r.bytes[0], c.report) << "buffer filled as usual";
        }
    }
    EXPECT_EQ(get(h.get(), 2, 64).result, 64) << "one transfer each";
    ASSERT_TRUE(vek_sim::reply_count(dev, 63, 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get(h.get(), 3, 64).result, 63);
    EXPECT_EQ(get(h.get(), 3, 64).result, 64);
}

TEST_F(BusTest, DelayEveryTransferWithoutBlockingTheBus) {
    int slow = 0;
    Handle h = plug_and_open(switch_spec(), &slow);
    ASSERT_TRUE(vek_sim::set_delay(slow, std::chrono::milliseconds(300)));
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        // Control calls and other devices are not held up by the sleeping transfer.
        EXPECT_TRUE(vek_sim::set_input(slow, 0, true));
    });
    EXPECT_EQ(get(h.get(), 2, 64).result, 64);
    other.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_TRUE(vek_sim::set_delay(slow, std::chrono::milliseconds(0)));
}

TEST_F(BusTest, UnplugDuringDelayedTransferFails) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    ASSERT_TRUE(vek_sim::set_delay(dev, std::chrono::milliseconds(2000)));
    // Whether the unplug lands before or during the delayed transfer, the transfer fails.
    int result = 0;
    std::thread transfer([&] { result = get(h.get(), 2, 64).result; });
    vek_sim::unplug(dev);
    transfer.join();
    EXPECT_EQ(result, -1);
}

// A hung switch, as hidraw shows one: every transfer blocks and then fails. How each hang
// ends, and that the bus, its control calls and the other devices go on meanwhile.
struct HangCase {
    const char* name;
    std::chrono::milliseconds hang;
    // What ends the blocked transfer (nothing: its time runs out).
    std::function<void(int dev)> end;
    std::chrono::milliseconds at_least;  // how long the transfer blocked at least
};

class Hang : public SimTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(Hang, BlocksThenFailsWithoutHoldingUpTheBus) {
    const HangCase& c = GetParam();
    int hung = 0;
    Handle h = plug_and_open(switch_spec(), &hung);
    int other = 0;
    Handle prompt = plug_and_open(switch_spec(0x460000F4, 0x0c01), &other);
    ASSERT_TRUE(vek_sim::set_hang(hung, c.hang));

    std::atomic<bool> done{false};
    int result = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread transfer([&] {
        result = command(h.get(), 28, 0, 0x1);
        done = true;
    });
    // Meanwhile the other switch answers, and the hung one is driven from the control side.
    EXPECT_EQ(get(prompt.get(), 3, 64).result, 64);
    EXPECT_TRUE(vek_sim::set_input(hung, 0, true));
    hid_device_info* listed = hid_enumerate(0x16c0, 0x05df);
    EXPECT_NE(listed, nullptr);
    hid_free_enumeration(listed);
    if (c.end) {
        EXPECT_TRUE(vek_test::wait_until([&] { return vek_sim::blocked_transfers(hung) == 1; }));
        EXPECT_FALSE(done.load()) << "still blocked";
        c.end(hung);
    }
    transfer.join();
    EXPECT_EQ(result, -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    if (vek_sim::is_plugged(hung)) {
        EXPECT_EQ(vek_sim::state(hung)->lines & 0x1, 0) << "the command never reached the firmware";
        const auto log = vek_sim::transfer_log(hung);
        ASSERT_EQ(log.size(), 1u) << "the hung transfer is logged, failed";
        EXPECT_EQ(log[0].report_id, 4);
        EXPECT_EQ(log[0].result, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Hang,
    ::testing::Values(
        HangCase{"TimeRunsOut", std::chrono::milliseconds(300), nullptr,
                 std::chrono::milliseconds(300)},
        HangCase{"Unplugged", vek_sim::kHangForever, [](int dev) { vek_sim::unplug(dev); }, {}},
        HangCase{"UnpluggedBeforeItsTime",
                 std::chrono::hours(1),
                 [](int dev) { vek_sim::unplug(dev); },
                 {}},
        HangCase{"Lifted", vek_sim::kHangForever, [](int dev) { vek_sim::set_hang(dev, {}); }, {}},
        HangCase{"BusReset", vek_sim::kHangForever, [](int) { vek_sim::reset(); }, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BusTest, ALiftedHangAnswersAgain) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    ASSERT_TRUE(vek_sim::set_hang(dev, std::chrono::milliseconds(1)));
    EXPECT_EQ(get(h.get(), 3, 64).result, -1);
    ASSERT_TRUE(vek_sim::set_hang(dev, std::chrono::milliseconds(0)));
    EXPECT_EQ(get(h.get(), 3, 64).result, 64);
    EXPECT_FALSE(vek_sim::set_hang(99, vek_sim::kHangForever));
}

TEST_F(BusTest, TransferLogRecordsBytesAndResults) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    ASSERT_EQ(command(h.get(), 28, 0, 0x204), 8);
    ASSERT_EQ(get(h.get(), 3, 64).result, 64);
    ASSERT_TRUE(vek_sim::fail_next(dev, 1));
    ASSERT_EQ(get(h.get(), 6, 17).result, -1);
    unsigned char buf[8];
    ASSERT_EQ(hid_read(h.get(), buf, 8), 8);

    const auto log = vek_sim::transfer_log(dev);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, vek_sim::TransferKind::SendFeature);
    EXPECT_EQ(log[0].report_id, 4);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>({4, 28, 0, 0, 0x04, 0x02, 0, 0}));
    EXPECT_EQ(log[0].result, 8);
    EXPECT_EQ(log[1].kind, vek_sim::TransferKind::GetFeature);
    EXPECT_EQ(log[1].data.size(), 64u);
    EXPECT_EQ(word16(log[1].data, 20), 0x2000);
    EXPECT_EQ(log[2].result, -1);
    EXPECT_EQ(log[2].report_id, 6);
    EXPECT_EQ(log[3].kind, vek_sim::TransferKind::Read);
    vek_sim::clear_log(dev);
    EXPECT_TRUE(vek_sim::transfer_log(dev).empty());
}

TEST_F(BusTest, AnObserverIsToldOfEveryTransferAsItIsLogged) {
    int dev = 0;
    Handle h = plug_and_open(switch_spec(), &dev);
    std::vector<std::pair<int, int>> told;  // device, report id
    vek_sim::set_transfer_observer(
        [&](int number, const vek_sim::Transfer& t) { told.emplace_back(number, t.report_id); });
    ASSERT_EQ(command(h.get(), 28, 0, 0x1), 8);
    ASSERT_TRUE(vek_sim::set_hang(dev, std::chrono::milliseconds(1)));
    EXPECT_EQ(get(h.get(), 3, 64).result, -1);
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{dev, 4}, {dev, 3}}));
    vek_sim::set_transfer_observer(nullptr);
    ASSERT_TRUE(vek_sim::set_hang(dev, std::chrono::milliseconds(0)));
    EXPECT_EQ(get(h.get(), 3, 64).result, 64);
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(BusTest, ControlCallsOnUnknownDevicesFail) {
    EXPECT_FALSE(vek_sim::unplug(1));
    EXPECT_FALSE(vek_sim::replug(0));
    EXPECT_FALSE(vek_sim::set_input(3, 0, true));
    EXPECT_FALSE(vek_sim::state(1).has_value());
    EXPECT_FALSE(vek_sim::set_state(1, {}));
    EXPECT_FALSE(vek_sim::reply_count(1, 63));
    EXPECT_FALSE(vek_sim::set_delay(1, std::chrono::milliseconds(1)));
    EXPECT_TRUE(vek_sim::transfer_log(1).empty());
}

}  // namespace
