// The typed results of reports 2 and 3 against the emulator's bytes: every field where the
// switch puts it, the lines by line number, and a failed fetch that leaves the result alone.
#include <array>
#include <string>

#include "link_fixture.h"

namespace {

using link_test::LinkDeviceTest;

struct StateRow {
    const char* name;
    uint32_t hw_word;    // which slots hold which modules
    uint16_t line_word;  // as the switch holds it (bits 8..15: the slots' lines)
    uint16_t lines;      // bit n: line n
    std::array<uint16_t, 8> counters;
};

void PrintTo(const StateRow& r, std::ostream* os) { *os << r.name; }

class TypedState : public LinkDeviceTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(TypedState, GivesLinesByNumberAndCountersByInput) {
    const StateRow& r = GetParam();
    auto fw = *vek_sim::state(num_);
    fw.hw_word = r.hw_word;
    fw.lines = r.line_word;
    fw.counters = r.counters;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));

    LinkState state;
    ASSERT_EQ(link_get_state(dev_, &state), 0);
    EXPECT_EQ(state.lines, r.lines) << std::hex << state.lines;
    EXPECT_EQ(state.counters, r.counters);
    for (int line = 0; line < 12; ++line)
        EXPECT_EQ(state.LineOn(line), ((r.lines >> line) & 1) != 0) << "line " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Link, TypedState,
    ::testing::Values(
        StateRow{"Nothing", 0x44, 0, 0, {}},
        StateRow{"EveryLineOfTwoInputModules", 0x44, 0xFF0F, 0x0FFF, {1, 2, 3, 4, 5, 6, 7, 8}},
        // Slot 0's lines (bits 8..11) are lines 4..7, slot 1's (bits 12..15) lines 8..11.
        StateRow{"SlotLinesMoveDownFour", 0xF4, 0x5A05, 0x05A5, {0, 0xFFFF, 0x1234, 0, 0, 0, 0, 9}},
        StateRow{"OwnOutputsOnly", 0x00, 0x000A, 0x000A, {}},
        StateRow{"OutputModuleInSlotOne", 0xF0, 0x8001, 0x0801, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Bits 4..7 of the line state word carry no line (the emulator never sets them, so the
// bytes are given here).
TEST(LinkDecode, LineStateBitsFourToSevenAreNoLine) {
    unsigned char buf[kReportLen] = {3};
    buf[20] = 0xF0;
    buf[21] = 0x00;
    EXPECT_EQ(link_decode_state(buf).lines, 0);
    buf[20] = 0xFF;
    buf[21] = 0xFF;
    EXPECT_EQ(link_decode_state(buf).lines, 0x0FFF);
    EXPECT_FALSE(link_decode_state(buf).LineOn(12));
    EXPECT_FALSE(link_decode_state(buf).LineOn(-1));
}

TEST_F(LinkDeviceTest, TypedConfigurationGivesEveryWord) {
    auto fw = *vek_sim::state(num_);
    fw.info_word = 0xA1B2C3D4;
    fw.hw_word = 0x460000F4;
    fw.user_word = 0x01020304;
    for (size_t i = 0; i < fw.registers.size(); ++i) fw.registers[i] = 0x11111111u * (i + 1);
    fw.registers[7] = 0xDEADBEEF;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));

    LinkConfig config;
    ASSERT_EQ(link_get_config(dev_, &config), 0);
    EXPECT_EQ(config.info, 0xA1B2C3D4u);
    EXPECT_EQ(config.hardware, 0x460000F4u);
    EXPECT_EQ(config.user, 0x01020304u);
    EXPECT_EQ(config.registers, fw.registers);
}

TEST_F(LinkDeviceTest, FailedTypedFetchLeavesTheResultAlone) {
    LinkConfig config;
    config.info = 7;
    LinkState state;
    state.lines = 7;
    vek_sim::fail_next(num_, 2);
    EXPECT_EQ(link_get_config(dev_, &config), -1);
    EXPECT_EQ(link_get_state(dev_, &state), -1);
    EXPECT_EQ(config.info, 7u);
    EXPECT_EQ(state.lines, 7);
    EXPECT_STREQ(link_last_error(), "get_info_from_device failed");
    vek_sim::reply_count(num_, 63);
    EXPECT_EQ(link_get_state(dev_, &state), -1);
    EXPECT_STREQ(link_last_error(), "wrong count on reading from the device");
}

struct RangeRow {
    const char* name;
    int first, last;
    int count;
    int stored;  // what link_read_counters_in_range returns
    std::array<uint32_t, 8> values;
};

void PrintTo(const RangeRow& r, std::ostream* os) { *os << r.name; }

class CountersInRange : public LinkDeviceTest, public ::testing::WithParamInterface<RangeRow> {};

// Report 6 alone: the values of the range given, and nothing outside the 8 counters whatever
// range a caller names.
TEST_P(CountersInRange, ReadsReportSixOnly) {
    const RangeRow& r = GetParam();
    auto fw = *vek_sim::state(num_);
    fw.counters = {10, 11, 12, 13, 14, 15, 16, 17};
    ASSERT_TRUE(vek_sim::set_state(num_, fw));
    vek_sim::clear_log(num_);

    std::array<uint32_t, 8> values{};
    EXPECT_EQ(link_read_counters_in_range(dev_, r.first, r.last, values.data(), r.count), r.stored);
    EXPECT_EQ(values, r.values);
    const auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].report_id, 6);
    EXPECT_EQ(vek_sim::state(num_)->counters, (std::array<uint16_t, 8>{})) << "the reset";
}

INSTANTIATE_TEST_SUITE_P(
    Link, CountersInRange,
    ::testing::Values(RangeRow{"Slot0", 0, 3, 8, 4, {10, 11, 12, 13}},
                      RangeRow{"Slot1", 4, 7, 8, 4, {14, 15, 16, 17}},
                      RangeRow{"Both", 0, 7, 8, 8, {10, 11, 12, 13, 14, 15, 16, 17}},
                      RangeRow{"CountLimits", 0, 7, 3, 3, {10, 11, 12}},
                      RangeRow{"None", 4, 3, 8, 0, {}},
                      RangeRow{"OutsideIsCut", -5, 40, 8, 8, {10, 11, 12, 13, 14, 15, 16, 17}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
