// Scenario files and input activity, observed through hidapi.
#include <thread>

#include "sim_test_util.h"
#include "test_support.h"

using namespace sim_test;

namespace {

class ScenarioTest : public SimTest {
  protected:
    uint16_t lines(int dev) {
        Handle h = open_number(dev);
        return h ? word16(get(h.get(), 3, 64).bytes, 20) : 0xDEAD;
    }
    uint16_t counter(int dev, size_t k) {
        Handle h = open_number(dev);
        return h ? word16(get(h.get(), 3, 64).bytes, 4 + 2 * k) : 0xDEAD;
    }
};

TEST_F(ScenarioTest, DevicesStringsAndState) {
    const std::string text = R"(# a comment
; another
[Bus]
control = /tmp/some.sock

[Device kitchen]
id = 1a2b
serial_a = 5
slot0 = input
slot1 = output
tact = 1234
info = 0
user = 0c
register3 = deadbeef
lines = 2101
counters = 7 8 65535
text = hello
manufacturer = Maker  Two
product = Electric circuit switch VEK001 '1

[Device 2]
hw = 000000f4
slot0 = none
serial = <missing>
manufacturer =
path = usb/7
delay = 0

[Device hung]
hang = 1
path = usb/8
)";
    std::string error;
    ASSERT_TRUE(vek_sim::load_scenario_text(text, &error)) << error;
    EXPECT_EQ(vek_sim::scenario_control_socket(), "/tmp/some.sock");

    hid_device_info* list = hid_enumerate(0, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->path, "sim/1");
    EXPECT_EQ(narrow(list->serial_number), "5:2:1a2b");
    EXPECT_EQ(narrow(list->manufacturer_string), "Maker  Two");
    EXPECT_EQ(narrow(list->product_string), "Electric circuit switch VEK001 '1");
    EXPECT_STREQ(list->next->path, "usb/7");
    EXPECT_EQ(list->next->serial_number, nullptr);
    ASSERT_NE(list->next->manufacturer_string, nullptr);
    EXPECT_EQ(narrow(list->next->manufacturer_string), "");
    hid_free_enumeration(list);

    Handle h(hid_open_path("sim/1"));
    ASSERT_NE(h, nullptr);
    const Reply config = get(h.get(), 2, 64);
    EXPECT_EQ(word32(config.bytes, 4), 0u);
    EXPECT_EQ(word32(config.bytes, 16), 0x123400F4u);
    EXPECT_EQ(word32(config.bytes, 20), 0x0Cu);
    EXPECT_EQ(word32(config.bytes, 32 + 12), 0xDEADBEEFu);
    const Reply st = get(h.get(), 3, 64);
    EXPECT_EQ(word16(st.bytes, 20), 0x2101);
    EXPECT_EQ(word16(st.bytes, 4), 7);
    EXPECT_EQ(word16(st.bytes, 8), 65535);
    const Reply text_chunk = get(h.get(), 5, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&text_chunk.bytes[1])), "hello");
    // The EEPROM starts with the configured items.
    ASSERT_EQ(command(h.get(), 22, 0, 0x99), 8);
    ASSERT_EQ(command(h.get(), 26, 0, 0), 8);
    EXPECT_EQ(word32(get(h.get(), 2, 64).bytes, 20), 0x0Cu);

    Handle h2(hid_open_path("usb/7"));
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(word32(get(h2.get(), 2, 64).bytes, 16), 0xF0u);

    Handle h3(hid_open_path("usb/8"));
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(get(h3.get(), 2, 64).result, -1) << "every transfer blocks, then fails";
}

TEST_F(ScenarioTest, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[Device 1]\nid = 1\n\n\n\n\nslott0 = input\n", "scenario line 7: unknown key 'slott0'"},
        {"id = 1\n", "scenario line 1: key 'id' outside a section"},
        {"[Devices]\n", "scenario line 1: unknown section 'Devices'"},
        {"[Device 1\n", "scenario line 1: section header without ']'"},
        {"[Device 1]\nid\n", "scenario line 2: expected 'key = value'"},
        {"[Device 1]\nid = 12345678x\n", "scenario line 2: bad value '12345678x' for 'id'"},
        {"[Device 1]\nid = 123456789\n", "scenario line 2: bad value '123456789' for 'id'"},
        {"[Device 1]\nslot1 = inptu\n", "scenario line 2: bad value 'inptu' for 'slot1'"},
        {"[Device 1]\ncounters = 1 2 65536\n",
         "scenario line 2: bad value '1 2 65536' for 'counters'"},
        {"[Device 1]\nregister8 = 1\n", "scenario line 2: unknown key 'register8'"},
        {"[Device a]\n[Device a]\n", "scenario line 2: device 'a' defined twice"},
        {"[Device a]\n[Activity]\ntoggle = b 0 100\n", "scenario line 3: unknown device 'b'"},
        {"[Device a]\n[Activity]\ntoggle = a 8 100\n", "scenario line 3: bad input '8' (0..7)"},
        {"[Device a]\n[Activity]\npulse = a 0 0\n",
         "scenario line 3: bad period '0' (milliseconds, at least 1)"},
        {"[Device a]\n[Activity]\ntoggle = a 0\n",
         "scenario line 3: expected 'toggle = DEVICE INPUT PERIOD'"},
        {"[Device a]\n[Activity]\ntoggle = a 4 100\n",
         "scenario line 3: input 4 of device 'a' is not on an input module"},
        {"[Device a]\n[Activity]\nblink = a 0 100\n", "scenario line 3: unknown key 'blink'"},
        {"[Bus]\nsocket = x\n", "scenario line 2: unknown key 'socket'"},
        {"[Device a]\nhang = always\n", "scenario line 2: bad value 'always' for 'hang'"},
    };
    for (const Case& c : cases) {
        vek_sim::plug(switch_spec());
        std::string error;
        EXPECT_FALSE(vek_sim::load_scenario_text(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error);
        hid_device_info* list = hid_enumerate(0, 0);
        EXPECT_NE(list, nullptr) << "a rejected file leaves the bus alone";
        hid_free_enumeration(list);
        vek_sim::reset();
    }
}

TEST_F(ScenarioTest, FilesFromDisk) {
    vek_test::TempDir dir;
    std::string error;
    EXPECT_FALSE(vek_sim::load_scenario(dir.file("absent.scenario"), &error));
    EXPECT_NE(error.find("absent.scenario"), std::string::npos) << error;

    ASSERT_TRUE(vek_sim::load_scenario(VEK_SOURCE_DIR "/data/demo.scenario", &error)) << error;
    hid_device_info* list = hid_enumerate(0x16C0, 0x05DF);
    std::vector<std::string> serials;
    for (hid_device_info* p = list; p; p = p->next) serials.push_back(narrow(p->serial_number));
    hid_free_enumeration(list);
    EXPECT_EQ(serials,
              std::vector<std::string>({"1:2:1a2b", "1:2:c01", "1:2:7775", "0042", "1:2:2c3d"}));
    const uint32_t hw[] = {0x460000F4, 0x46000044, 0x46000040};
    for (int dev = 1; dev <= 3; ++dev) EXPECT_EQ(vek_sim::state(dev)->hw_word, hw[dev - 1]) << dev;
}

TEST_F(ScenarioTest, ActivityAdvancesDeterministically) {
    const std::string text = R"([Device a]
slot0 = input
slot1 = input
[Device b]
slot0 = output
slot1 = input
[Activity]
toggle = a 2 700
pulse = a 5 1000
toggle = 2 4 300
)";
    std::string error;
    ASSERT_TRUE(vek_sim::load_scenario_text(text, &error)) << error;
    // Follow the schedule explicitly: toggle a2 at 700k, pulse a5 on at 1000k for 100 ms,
    // toggle b4 at 300k.
    auto expect_at = [&](int t, bool a2, bool a5, bool b4) {
        const uint16_t la = lines(1), lb = lines(2);
        EXPECT_EQ((la >> 10) & 1, a2 ? 1 : 0) << "a2 at " << t;
        EXPECT_EQ((la >> 13) & 1, a5 ? 1 : 0) << "a5 at " << t;
        EXPECT_EQ((lb >> 12) & 1, b4 ? 1 : 0) << "b4 at " << t;
    };
    int t = 0;
    auto go = [&](int to) {
        vek_sim::advance(std::chrono::milliseconds(to - t));
        t = to;
    };
    go(299), expect_at(t, false, false, false);
    go(300), expect_at(t, false, false, true);
    go(699), expect_at(t, false, false, false);
    go(700), expect_at(t, true, false, false);
    go(1000), expect_at(t, true, true, true);
    go(1099), expect_at(t, true, true, true);
    go(1100), expect_at(t, true, false, true);
    go(2000), expect_at(t, false, true, false);
    go(3000), expect_at(t, false, true, false);
    // Rising edges counted: a2 at 700, 2100 -> 2; a5 at 1000, 2000, 3000 -> 3;
    // b4 on at 300, 900, 1500, 2100, 2700 -> 5.
    EXPECT_EQ(counter(1, 2), 2);
    EXPECT_EQ(counter(1, 5), 3);
    EXPECT_EQ(counter(2, 4), 5);
    // One big step gives the same result as many small ones.
    ASSERT_TRUE(vek_sim::load_scenario_text(text, &error)) << error;
    vek_sim::advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(counter(1, 2), 2);
    EXPECT_EQ(counter(1, 5), 3);
    EXPECT_EQ(counter(2, 4), 5);
}

TEST_F(ScenarioTest, ActivityThreadRunsInRealTime) {
    ASSERT_TRUE(vek_sim::load_scenario_text(
        "[Device a]\nslot0 = input\n[Activity]\npulse = a 0 2\n", nullptr));
    vek_sim::start_activity();
    vek_sim::start_activity();  // a second start is harmless
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vek_sim::state(1)->counters[0] < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    vek_sim::stop_activity();
    vek_sim::stop_activity();
    EXPECT_GE(vek_sim::state(1)->counters[0], 3);
}

}  // namespace
