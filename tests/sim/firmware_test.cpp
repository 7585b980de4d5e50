// The switch firmware as seen over the wire: report layouts, command codes, line switching,
// counters, EEPROM, text chunks and the input report.
#include <algorithm>

#include "sim_test_util.h"

using namespace sim_test;

namespace {

class FirmwareTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        vek_sim::DeviceSpec spec = switch_spec();
        auto& fw = spec.firmware;
        fw.info_word = 0xA1B2C3D4;
        fw.user_word = 0x01020304;
        for (size_t i = 0; i < 8; ++i) fw.registers[i] = 0x11111111u * static_cast<uint32_t>(i + 1);
        fw.counters = {1, 2, 3, 0xFFFF, 5, 6, 7, 8};
        fw.lines = 0x0F05;  // own 0 and 2, slot 0 inputs 0..3
        h = plug_and_open(spec, &dev);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        h.reset();
        SimTest::TearDown();
    }
    uint16_t lines() { return word16(get(h.get(), 3, 64).bytes, 20); }
    Handle h;
    int dev = 0;
};

TEST_F(FirmwareTest, Report2CarriesInfoHardwareUserWordsAndRegisters) {
    const Reply r = get(h.get(), 2, 64);
    ASSERT_EQ(r.result, 64);
    EXPECT_EQ(r.bytes[0], 2);
    EXPECT_EQ(word32(r.bytes, 4), 0xA1B2C3D4u);
    EXPECT_EQ(word32(r.bytes, 16), 0x460000F4u);
    EXPECT_EQ(word32(r.bytes, 20), 0x01020304u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(word32(r.bytes, 32 + 4 * i), 0x11111111u * (i + 1)) << i;
    for (size_t i : {1, 2, 3, 8, 15, 24, 31}) EXPECT_EQ(r.bytes[i], 0) << "byte " << i;
}

TEST_F(FirmwareTest, Report3CarriesCountersAndLineState) {
    const Reply r = get(h.get(), 3, 64);
    ASSERT_EQ(r.result, 64);
    EXPECT_EQ(r.bytes[0], 3);
    const uint16_t expected[8] = {1, 2, 3, 0xFFFF, 5, 6, 7, 8};
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(word16(r.bytes, 4 + 2 * k), expected[k]) << k;
    EXPECT_EQ(word16(r.bytes, 20), 0x0F05);
    EXPECT_TRUE(std::all_of(r.bytes.begin() + 22, r.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FirmwareTest, Report6CarriesCountersAndResetsThem) {
    Reply r = get(h.get(), 6, 17);
    ASSERT_EQ(r.result, 17);
    EXPECT_EQ(r.bytes[0], 6);
    const uint16_t expected[8] = {1, 2, 3, 0xFFFF, 5, 6, 7, 8};
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(word16(r.bytes, 1 + 2 * k), expected[k]) << k;
    r = get(h.get(), 6, 17);
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(word16(r.bytes, 1 + 2 * k), 0) << k;
    r = get(h.get(), 3, 64);
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(word16(r.bytes, 4 + 2 * k), 0) << k;
}

TEST_F(FirmwareTest, Reports1And7AnswerDeterministically) {
    const Reply r1 = get(h.get(), 1, 128);
    ASSERT_EQ(r1.result, 128);
    EXPECT_EQ(r1.bytes[0], 1);
    EXPECT_EQ(r1.bytes, get(h.get(), 1, 128).bytes);
    const Reply r7 = get(h.get(), 7, 64);
    ASSERT_EQ(r7.result, 64);
    EXPECT_EQ(r7.bytes[0], 7);
    EXPECT_EQ(word32(r7.bytes, 12), 0x1E61u);
}

TEST_F(FirmwareTest, WrongLengthsAndUnknownReportsAreRefused) {
    struct Case {
        int report;
        size_t length;
    };
    const Case cases[] = {{2, 63}, {2, 65}, {3, 8}, {6, 16}, {6, 64},  {1, 64},
                          {5, 64}, {0, 64}, {4, 8}, {8, 64}, {255, 64}};
    for (const Case& c : cases)
        EXPECT_EQ(get(h.get(), c.report, c.length).result, -1) << c.report << "/" << c.length;
    const unsigned char short_command[7] = {4, 22, 0, 0, 1, 0, 0};
    EXPECT_EQ(hid_send_feature_report(h.get(), short_command, sizeof short_command), -1);
    const unsigned char other[8] = {2, 21, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(hid_send_feature_report(h.get(), other, sizeof other), -1);
    EXPECT_EQ(vek_sim::state(dev)->user_word, 0x01020304u);
}

TEST_F(FirmwareTest, CommandCodes) {
    struct Case {
        int code, param;
        uint32_t value;
        int result;
    };
    const Case cases[] = {
        {21, 0, 0x470000F4, 8}, {22, 0, 0xCAFE, 8}, {23, 0, 0x4242, 8}, {24, 3, 0xDEADBEEF, 8},
        {24, 7, 7, 8},          {24, 8, 1, -1},     {25, 0, 0, 8},      {26, 0, 0, 8},
        {27, 0, 0, 8},          {28, 0, 0x01, 8},   {28, 0, 0x300, -1}, {29, 0, 0, 8},
        {32, 0, 0, 8},          {0, 0, 0, -1},      {20, 0, 0, -1},     {30, 0, 0, -1},
        {31, 0, 0, -1},         {33, 0, 0, -1},     {255, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command(h.get(), c.code, c.param, c.value), c.result) << "code " << c.code;
}

TEST_F(FirmwareTest, WordAndRegisterWritesShowInReport2) {
    ASSERT_EQ(command(h.get(), 21, 0, 0x470000F4), 8);
    ASSERT_EQ(command(h.get(), 22, 0, 0xCAFE), 8);
    ASSERT_EQ(command(h.get(), 24, 5, 0xDEADBEEF), 8);
    const Reply r = get(h.get(), 2, 64);
    EXPECT_EQ(word32(r.bytes, 16), 0x470000F4u);
    EXPECT_EQ(word32(r.bytes, 20), 0xCAFEu);
    EXPECT_EQ(word32(r.bytes, 32 + 4 * 5), 0xDEADBEEFu);
    EXPECT_EQ(word32(r.bytes, 32 + 4 * 4), 0x55555555u) << "other registers unchanged";
}

TEST_F(FirmwareTest, NoOpCommandsChangeNothing) {
    const auto before = vek_sim::state(dev);
    const Reply r2 = get(h.get(), 2, 64), r3 = get(h.get(), 3, 64);
    for (int code : {29, 32}) ASSERT_EQ(command(h.get(), code, 0, 0), 8);
    EXPECT_EQ(get(h.get(), 2, 64).bytes, r2.bytes);
    EXPECT_EQ(get(h.get(), 3, 64).bytes, r3.bytes);
}

TEST_F(FirmwareTest, EepromSaveRestoreAndFactoryDefaults) {
    ASSERT_EQ(command(h.get(), 21, 0, 0x500000FF), 8);
    ASSERT_EQ(command(h.get(), 22, 0, 0x77), 8);
    ASSERT_EQ(command(h.get(), 24, 1, 0x1234), 8);
    ASSERT_EQ(command(h.get(), 25, 0, 0), 8);  // save
    ASSERT_EQ(command(h.get(), 22, 0, 0x99), 8);
    ASSERT_EQ(command(h.get(), 24, 1, 0x9999), 8);
    ASSERT_EQ(command(h.get(), 26, 0, 0), 8);  // restore
    Reply r = get(h.get(), 2, 64);
    EXPECT_EQ(word32(r.bytes, 16), 0x500000FFu);
    EXPECT_EQ(word32(r.bytes, 20), 0x77u);
    EXPECT_EQ(word32(r.bytes, 36), 0x1234u);

    ASSERT_EQ(command(h.get(), 27, 0, 0), 8);  // factory defaults
    const vek_sim::FirmwareState f = vek_sim::factory_defaults();
    r = get(h.get(), 2, 64);
    EXPECT_EQ(word32(r.bytes, 16), f.hw_word);
    EXPECT_EQ(word32(r.bytes, 20), f.user_word);
    EXPECT_EQ(word32(r.bytes, 36), f.registers[1]);
    EXPECT_EQ(word32(r.bytes, 4), 0xA1B2C3D4u) << "info word is not configuration";
    // The EEPROM keeps what was saved.
    ASSERT_EQ(command(h.get(), 26, 0, 0), 8);
    EXPECT_EQ(word32(get(h.get(), 2, 64).bytes, 20), 0x77u);
}

// Switch words as the device object builds them, on a device with an output module in slot 1
// and an input module in slot 0.
TEST_F(FirmwareTest, SwitchWordsForSingleLines) {
    ASSERT_EQ(command(h.get(), 28, 0, 0x0A), 8);  // own lines 0 and 1 off
    ASSERT_EQ(command(h.get(), 28, 0, 0xA0), 8);  // own lines 2 and 3 off
    struct Case {
        const char* what;
        uint32_t word;
        uint16_t lines_after;
    };
    const Case cases[] = {
        {"line 0 on", 0x001, 0x0F01},
        {"line 2 on", 0x010, 0x0F05},
        {"line 9 on", 0x204, 0x2F05},
        {"line 9 off", 0x208, 0x0F05},
        {"line 2 off", 0x020, 0x0F01},
        {"line 0 off", 0x002, 0x0F00},
        {"line 4 on (input module: ignored)", 0x101, 0x0F00},
        {"line 4 off (input module: ignored)", 0x102, 0x0F00},
        {"fields 00 and 11 leave lines alone", 0x0C0 | 0x00C, 0x0F00},
        {"several fields at once", 0x245, 0xBF00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(h.get(), 28, 0, c.word), 8) << c.what;
        EXPECT_EQ(lines(), c.lines_after) << c.what;
    }
    EXPECT_EQ(command(h.get(), 28, 0, 0x301), -1) << "group 3 does not exist";
    EXPECT_EQ(lines(), 0xBF00);
}

TEST_F(FirmwareTest, SlotLinesFollowTheModule) {
    // Output module in slot 0 takes group 1; a slot without module reads 0 and cannot switch.
    ASSERT_EQ(command(h.get(), 21, 0, 0x4600000F), 8);  // slot 0 output, slot 1 none
    EXPECT_EQ(lines() & 0xFF00, 0) << "lines of a changed module start off";
    ASSERT_EQ(command(h.get(), 28, 0, 0x101), 8);
    EXPECT_EQ(lines() & 0xFF00, 0x0100);
    ASSERT_EQ(command(h.get(), 28, 0, 0x255), 8);
    EXPECT_EQ(lines() & 0xFF00, 0x0100);
    EXPECT_FALSE(vek_sim::set_input(dev, 0, true)) << "no input module in slot 0 any more";
}

TEST_F(FirmwareTest, InputEdgesCountAndWrap) {
    auto counter = [&](size_t k) { return word16(get(h.get(), 3, 64).bytes, 4 + 2 * k); };
    // Input 3 starts on with counter 0xFFFF.
    EXPECT_TRUE(vek_sim::set_input(dev, 3, true));
    EXPECT_EQ(counter(3), 0xFFFF) << "already on: no edge";
    EXPECT_TRUE(vek_sim::set_input(dev, 3, false));
    EXPECT_EQ(counter(3), 0xFFFF) << "falling edge does not count";
    EXPECT_TRUE(vek_sim::set_input(dev, 3, true));
    EXPECT_EQ(counter(3), 0) << "wraps 65535 -> 0";
    EXPECT_EQ(lines() & 0x0800, 0x0800);
    EXPECT_TRUE(vek_sim::set_input(dev, 0, false));
    EXPECT_EQ(lines() & 0x0100, 0);
    EXPECT_FALSE(vek_sim::set_input(dev, 4, true)) << "slot 1 holds an output module";
    EXPECT_FALSE(vek_sim::set_input(dev, 8, true));
    EXPECT_EQ(counter(4), 5);
}

TEST_F(FirmwareTest, IdChangeShowsAtNextEnumerationAndHandleKeepsWorking) {
    auto serial = [] {
        hid_device_info* list = hid_enumerate(0x16C0, 0x05DF);
        std::string s = list ? narrow(list->serial_number) : "";
        hid_free_enumeration(list);
        return s;
    };
    EXPECT_EQ(serial(), "1:2:1e61");
    ASSERT_EQ(command(h.get(), 23, 0, 0x7775), 8);
    EXPECT_EQ(serial(), "1:2:7775");
    EXPECT_EQ(get(h.get(), 3, 64).result, 64);
    wchar_t buf[64];
    ASSERT_EQ(hid_get_serial_number_string(h.get(), buf, 64), 0);
    EXPECT_EQ(narrow(buf), "1:2:7775");
}

TEST_F(FirmwareTest, TextChunksInBothDirections) {
    auto send_text = [&](const std::string& chunk) {
        unsigned char buf[16] = {5, 30};
        std::copy(chunk.begin(), chunk.end(), buf + 2);
        return hid_send_feature_report(h.get(), buf, 16);
    };
    ASSERT_EQ(send_text("Hello, switch!"), 16);  // exactly 14 bytes
    ASSERT_EQ(send_text(" more"), 16);
    EXPECT_EQ(vek_sim::state(dev)->text_received, "Hello, switch! more");

    auto fw = *vek_sim::state(dev);
    fw.text_to_send = "0123456789abcdefXYZ";  // 19 bytes: a full chunk and 4 bytes
    ASSERT_TRUE(vek_sim::set_state(dev, fw));
    for (int round = 0; round < 2; ++round) {
        Reply r = get(h.get(), 5, 16);
        ASSERT_EQ(r.result, 16);
        EXPECT_EQ(std::string(r.bytes.begin() + 1, r.bytes.end()), "0123456789abcde");
        r = get(h.get(), 5, 16);
        EXPECT_EQ(std::string(r.bytes.begin() + 1, r.bytes.begin() + 5), "fXYZ");
        EXPECT_EQ(r.bytes[5], 0);
        r = get(h.get(), 5, 16);
        EXPECT_EQ(r.bytes[1], 0) << "end of text";
    }
}

TEST_F(FirmwareTest, MemoryAndBlockRequests) {
    struct Case {
        std::vector<uint8_t> request;
        int result;
    };
    const Case cases[] = {
        {{5, 31, 10 * 2, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 16},  // write 12 bytes
        {{5, 31, 10 * 2 + 1, 7}, 16},                                      // read 7
        {{5, 31, 10 * 2, 13}, -1},                                         // write too long
        {{5, 31, 10 * 2 + 1, 8}, -1},                                      // read too long
        {{5, 33, 3, 1, 2, 3, 4, 5, 6, 7, 8}, 16},                          // block
        {{5, 34}, -1},                                                     // unknown sub-command
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf = c.request;
        buf.resize(16, 0);
        EXPECT_EQ(hid_send_feature_report(h.get(), buf.data(), 16), c.result);
    }
    const unsigned char longer[17] = {5, 30, 'x'};
    EXPECT_EQ(hid_send_feature_report(h.get(), longer, 17), -1);
}

TEST_F(FirmwareTest, InputReport) {
    unsigned char buf[8];
    ASSERT_EQ(hid_read(h.get(), buf, 8), 8);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1] | buf[2] << 8, 0x0F05);
    EXPECT_EQ(buf[3] | buf[4] << 8, 1);
    EXPECT_EQ(hid_read(h.get(), buf, 8), 8) << "blocking read answers the current state";
    ASSERT_EQ(hid_set_nonblocking(h.get(), 1), 0);
    EXPECT_EQ(hid_read(h.get(), buf, 8), 0) << "nothing changed";
    EXPECT_EQ(hid_read_timeout(h.get(), buf, 8, 10), 0);
    ASSERT_EQ(command(h.get(), 28, 0, 0x02), 8);
    EXPECT_EQ(hid_read(h.get(), buf, 8), 8);
    EXPECT_EQ(buf[1] | buf[2] << 8, 0x0F04);
    EXPECT_EQ(hid_read(h.get(), buf, 8), 0);
    unsigned char in[8] = {0};
    EXPECT_EQ(hid_get_input_report(h.get(), in, 8), 8);
    EXPECT_EQ(in[1] | in[2] << 8, 0x0F04);
    in[0] = 3;
    EXPECT_EQ(hid_get_input_report(h.get(), in, 8), -1);
    EXPECT_EQ(hid_write(h.get(), in, 8), -1) << "the device has no output report";
}

}  // namespace
