// Transfers: every byte that the link sends to an emulated switch, what it makes of the
// answers, and its results and last-error texts when a transfer goes wrong.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "link_fixture.h"

namespace {

using link_test::bytes;
using link_test::LinkDeviceTest;
using vek_sim::TransferKind;

// Parameterised cases print by their name in failure messages.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
    return os << c.name;
}

class LinkReports : public LinkDeviceTest {
  protected:
    // The single transfer logged since the last clear.
    vek_sim::Transfer only_transfer() {
        const auto entries = log();
        EXPECT_EQ(entries.size(), 1u);
        if (entries.empty()) return {TransferKind::Read, -1, {}, 0};
        return entries.front();
    }
};

// ---- 64-byte reports ----------------------------------------------------------------------

TEST_F(LinkReports, ReadsConfigurationReport) {
    auto fw = *vek_sim::state(num_);
    fw.info_word = 0xA1B2C3D4;
    fw.hw_word = 0x460000F4;
    fw.user_word = 0x01020304;
    fw.registers[7] = 0xDEADBEEF;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));

    unsigned char buf[kReportLen];
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(link_read_config(dev_, buf), 0);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(std::vector<uint8_t>(buf + 4, buf + 8), bytes({0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(std::vector<uint8_t>(buf + 16, buf + 24), bytes({0xF4, 0, 0, 0x46, 4, 3, 2, 1}));
    EXPECT_EQ(std::vector<uint8_t>(buf + 60, buf + 64), bytes({0xEF, 0xBE, 0xAD, 0xDE}));

    const auto t = only_transfer();
    EXPECT_EQ(t.kind, TransferKind::GetFeature);
    EXPECT_EQ(t.report_id, 2);
    EXPECT_EQ(t.result, 64);
}

TEST_F(LinkReports, ReadsStateReport) {
    auto fw = *vek_sim::state(num_);
    fw.counters = {1, 2, 3, 4, 5, 6, 7, 0xFFFF};
    fw.lines = 0x0305;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));

    unsigned char buf[kReportLen] = {};
    ASSERT_EQ(link_read_state(dev_, buf), 0);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(std::vector<uint8_t>(buf + 4, buf + 8), bytes({1, 0, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(buf + 18, buf + 22), bytes({0xFF, 0xFF, 0x05, 0x03}));
    EXPECT_EQ(only_transfer().report_id, 3);
}

struct GetFailureCase {
    const char* name;
    int report_id;
    int reply;  // -1: the get fails outright
    const char* error;
};

class FailedGet : public LinkReports, public ::testing::WithParamInterface<GetFailureCase> {};

TEST_P(FailedGet, ReturnsMinusOneWithItsText) {
    const GetFailureCase& c = GetParam();
    if (c.reply < 0) {
        ASSERT_TRUE(vek_sim::fail_next(num_, 1));
    } else {
        ASSERT_TRUE(vek_sim::reply_count(num_, c.reply));
    }
    unsigned char buf[kReportLen] = {};
    EXPECT_EQ(link_get_report(dev_, c.report_id, buf), -1);
    ASSERT_NE(link_last_error(), nullptr);
    EXPECT_STREQ(link_last_error(), c.error);

    // The next get succeeds and leaves the text alone.
    EXPECT_EQ(link_get_report(dev_, c.report_id, buf), 0);
    EXPECT_STREQ(link_last_error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Link, FailedGet,
    ::testing::Values(
        GetFailureCase{"Report2Fails", 2, -1, "get_info_from_device failed"},
        GetFailureCase{"Report2Answers63", 2, 63, "wrong count on reading from the device"},
        GetFailureCase{"Report2Answers1", 2, 1, "wrong count on reading from the device"},
        GetFailureCase{"Report2AnswersNothing", 2, 0, "get_info_from_device failed"},
        GetFailureCase{"Report3Answers63", 3, 63, "wrong count on reading from the device"},
        GetFailureCase{"Report7Fails", 7, -1, "get_info_from_device failed"}),
    [](const ::testing::TestParamInfo<GetFailureCase>& p) { return std::string(p.param.name); });

TEST_F(LinkReports, Report7GoesThroughTheSameGet) {
    unsigned char buf[kReportLen] = {};
    link_read_report7(dev_, buf);
    const auto t = only_transfer();
    EXPECT_EQ(t.kind, TransferKind::GetFeature);
    EXPECT_EQ(t.report_id, 7);
}

TEST(LinkNullHandle, FailsWithoutReachingTheLibrary) {
    unsigned char buf[kReportLen] = {};
    EXPECT_EQ(link_read_config(nullptr, buf), -1);
    EXPECT_STREQ(link_last_error(), "get_info_from_device failed");
    EXPECT_EQ(link_save_eeprom(nullptr), -1);
    EXPECT_STREQ(link_last_error(), "error sending info to device (wrong count)");
    uint32_t values[8];
    EXPECT_EQ(link_read_counters(nullptr, values, 8), -1);
    EXPECT_EQ(link_write_text(nullptr, "abc"), -1);
    EXPECT_EQ(link_write_text(nullptr, ""), 0);
    char text[32];
    EXPECT_EQ(link_read_text(nullptr, text, sizeof text), 0);
    EXPECT_EQ(link_read_input(nullptr, buf), -1);
    link_close(nullptr);
}

// ---- Commands -----------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::function<int(hid_device*)> send;
    std::vector<uint8_t> expected;  // the 8 bytes of report 4
};

class Commands : public LinkReports, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, SendsReport4) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(c.send(dev_), 0);
    const auto t = only_transfer();
    EXPECT_EQ(t.kind, TransferKind::SendFeature);
    EXPECT_EQ(t.data, c.expected);
    EXPECT_EQ(t.result, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Commands,
    ::testing::Values(
        CommandCase{"HwConfig", [](hid_device* d) { return link_write_hw_config(d, 0x460000F4); },
                    bytes({4, 21, 0, 0, 0xF4, 0, 0, 0x46})},
        CommandCase{"UserConfig",
                    [](hid_device* d) { return link_write_user_config(d, 0x12345678); },
                    bytes({4, 22, 0, 0, 0x78, 0x56, 0x34, 0x12})},
        CommandCase{"SetId", [](hid_device* d) { return link_set_id(d, 0x1E62); },
                    bytes({4, 23, 0, 0, 0x62, 0x1E, 0, 0})},
        CommandCase{"ReactionRegister",
                    [](hid_device* d) { return link_write_reaction_register(d, 5, 0xCAFEBABE); },
                    bytes({4, 24, 5, 0, 0xBE, 0xBA, 0xFE, 0xCA})},
        CommandCase{"SaveEeprom", link_save_eeprom, bytes({4, 25, 0, 0, 0, 0, 0, 0})},
        CommandCase{"RestoreEeprom", link_restore_eeprom, bytes({4, 26, 0, 0, 0, 0, 0, 0})},
        CommandCase{"FactoryDefaults", link_factory_defaults, bytes({4, 27, 0, 0, 0, 0, 0, 0})},
        CommandCase{"SwitchLine9On",
                    [](hid_device* d) { return link_switch_outputs(d, link_switch_word(9, true)); },
                    bytes({4, 28, 0, 0, 0x04, 0x02, 0, 0})},
        CommandCase{
            "SwitchLine2Off",
            [](hid_device* d) { return link_switch_outputs(d, link_switch_word(2, false)); },
            bytes({4, 28, 0, 0, 0x20, 0, 0, 0})},
        CommandCase{"Command29", link_command29, bytes({4, 29, 0, 0, 0, 0, 0, 0})},
        CommandCase{"Command32", link_command32, bytes({4, 32, 0, 0, 0, 0, 0, 0})},
        CommandCase{"AnyCode", [](hid_device* d) { return link_command_code(d, 29); },
                    bytes({4, 29, 0, 0, 0, 0, 0, 0})},
        CommandCase{"RawCommand", [](hid_device* d) { return link_command(d, 24, 7, 0x80000001); },
                    bytes({4, 24, 7, 0, 0x01, 0, 0, 0x80})}),
    [](const ::testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

TEST_F(LinkReports, CommandCodeGoesOutAsGiven) {
    // The emulated switch refuses a code it does not know, so the send fails.
    EXPECT_EQ(link_command_code(dev_, 0x5A), -1);
    EXPECT_EQ(only_transfer().data, bytes({4, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(link_last_error(), "error sending info to device (wrong count)");
}

class FailedCommand : public LinkReports, public ::testing::WithParamInterface<int> {};

TEST_P(FailedCommand, ReturnsMinusOneWithItsText) {
    const int reply = GetParam();
    if (reply < 0) {
        ASSERT_TRUE(vek_sim::fail_next(num_, 1));
    } else {
        ASSERT_TRUE(vek_sim::reply_count(num_, reply));
    }
    EXPECT_EQ(link_save_eeprom(dev_), -1);
    EXPECT_STREQ(link_last_error(), "error sending info to device (wrong count)");
    EXPECT_EQ(log().size(), 1u);  // no retry
}

INSTANTIATE_TEST_SUITE_P(Link, FailedCommand, ::testing::Values(-1, 0, 7, 9));

struct SwitchWordCase {
    int line;
    bool on;
    uint32_t word;
};

class SwitchWords : public ::testing::TestWithParam<SwitchWordCase> {};

TEST_P(SwitchWords, GroupAndField) {
    EXPECT_EQ(link_switch_word(GetParam().line, GetParam().on), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Link, SwitchWords,
    ::testing::Values(SwitchWordCase{9, true, 0x204}, SwitchWordCase{2, false, 0x20},
                      SwitchWordCase{4, true, 0x101}, SwitchWordCase{0, true, 0x1},
                      SwitchWordCase{3, true, 0x40}, SwitchWordCase{7, false, 0x180},
                      SwitchWordCase{11, false, 0x280},
                      // No such line: a word that switches nothing.
                      SwitchWordCase{-1, true, 0}, SwitchWordCase{12, true, 0},
                      SwitchWordCase{-5, false, 0}));

// ---- Counters -----------------------------------------------------------------------------

struct RangeCase {
    uint32_t hw_word;
    int first;
    int last;
};

class CounterRange : public LinkReports, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CounterRange, FollowsTheSlotModules) {
    set_hw_word(0x46000000 | GetParam().hw_word);
    int first = 99, last = 99;
    EXPECT_EQ(link_counter_range(dev_, &first, &last), 0);
    EXPECT_EQ(first, GetParam().first);
    EXPECT_EQ(last, GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(Link, CounterRange,
                         ::testing::Values(RangeCase{0xF4, 0, 3}, RangeCase{0x40, 4, 7},
                                           RangeCase{0x44, 0, 7}, RangeCase{0xFF, 4, 3},
                                           RangeCase{0x00, 4, 3}, RangeCase{0x4F, 4, 7}));

TEST_F(LinkReports, FailedCounterRangeLeavesOutputsAlone) {
    ASSERT_TRUE(vek_sim::reply_count(num_, 63));
    int first = 99, last = 98;
    EXPECT_EQ(link_counter_range(dev_, &first, &last), -1);
    EXPECT_EQ(first, 99);
    EXPECT_EQ(last, 98);
}

struct CounterCase {
    const char* name;
    uint32_t hw_word;
    int count;
    int result;
    std::vector<uint32_t> values;  // values[0..] after the read
};

class CounterRead : public LinkReports, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterRead, StoresTheCountersOfTheRange) {
    const CounterCase& c = GetParam();
    auto fw = *vek_sim::state(num_);
    fw.hw_word = c.hw_word;
    fw.counters = {100, 101, 102, 103, 104, 105, 106, 0xFFFF};
    ASSERT_TRUE(vek_sim::set_state(num_, fw));

    std::vector<uint32_t> values(8, 0xBADu);
    EXPECT_EQ(link_read_counters(dev_, values.data(), c.count), c.result);
    EXPECT_EQ(values, c.values);

    const auto entries = log();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].report_id, 2);
    EXPECT_EQ(entries[1].kind, TransferKind::GetFeature);
    EXPECT_EQ(entries[1].report_id, 6);
    EXPECT_EQ(entries[1].result, 17);
}

constexpr uint32_t kUntouched = 0xBAD;

INSTANTIATE_TEST_SUITE_P(
    Link, CounterRead,
    ::testing::Values(
        CounterCase{"Count3Range0to7",
                    0x44,
                    3,
                    3,
                    {100, 101, 102, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
        CounterCase{"Count8Range4to7",
                    0x40,
                    8,
                    4,
                    {104, 105, 106, 0xFFFF, kUntouched, kUntouched, kUntouched, kUntouched}},
        CounterCase{"Count8Range0to7", 0x44, 8, 8, {100, 101, 102, 103, 104, 105, 106, 0xFFFF}},
        CounterCase{"Count3Range4to7",
                    0x40,
                    3,
                    3,
                    {104, 105, 106, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
        CounterCase{"Count8Range0to3",
                    0xF4,
                    8,
                    4,
                    {100, 101, 102, 103, kUntouched, kUntouched, kUntouched, kUntouched}},
        CounterCase{"EmptyRange", 0xFF, 8, 0, std::vector<uint32_t>(8, kUntouched)},
        CounterCase{"CountZero", 0x44, 0, 0, std::vector<uint32_t>(8, kUntouched)},
        CounterCase{"CountNegative", 0x44, -2, 0, std::vector<uint32_t>(8, kUntouched)}),
    [](const ::testing::TestParamInfo<CounterCase>& p) { return std::string(p.param.name); });

TEST_F(LinkReports, CounterReadWithFailedRangeStoresNothing) {
    auto fw = *vek_sim::state(num_);
    fw.hw_word = 0x44;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));
    ASSERT_TRUE(vek_sim::fail_next(num_, 1));  // report 2 only
    uint32_t values[8] = {};
    EXPECT_EQ(link_read_counters(dev_, values, 8), 0);
    EXPECT_EQ(log().size(), 2u);
}

TEST_F(LinkReports, CounterReadNeedsAllOfReport6) {
    auto fw = *vek_sim::state(num_);
    fw.hw_word = 0x44;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));
    uint32_t values[8] = {};

    // Both gets of the read answer short or fail: the report-6 answer decides.
    for (int reply : {16, 0, -1}) {
        SCOPED_TRACE(reply);
        ASSERT_TRUE(reply < 0 ? vek_sim::fail_next(num_, 2) : vek_sim::reply_count(num_, reply, 2));
        EXPECT_EQ(link_read_counters(dev_, values, 8), -1);
    }
}

// ---- Text ---------------------------------------------------------------------------------

class TextWrite : public LinkReports, public ::testing::WithParamInterface<int> {};

TEST_P(TextWrite, GoesOutIn14ByteChunks) {
    const int length = GetParam();
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + i % 26));

    EXPECT_EQ(link_write_text(dev_, text.c_str()), 0);
    const auto entries = log();
    ASSERT_EQ(static_cast<int>(entries.size()), (length + 13) / 14);
    for (std::size_t c = 0; c < entries.size(); ++c) {
        std::vector<uint8_t> expected = bytes({5, 30}, 16);
        for (int i = 0; i < 14 && int(c) * 14 + i < length; ++i)
            expected[2 + i] = uint8_t(text[c * 14 + i]);
        EXPECT_EQ(entries[c].kind, TransferKind::SendFeature);
        EXPECT_EQ(entries[c].data, expected) << "chunk " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Link, TextWrite, ::testing::Values(0, 1, 13, 14, 15, 28, 29));

TEST_F(LinkReports, Text29BytesEndsWithOneByteAnd13Zeros) {
    const std::string text = "abcdefghijklmnopqrstuvwxyz012";
    ASSERT_EQ(text.size(), 29u);
    EXPECT_EQ(link_write_text(dev_, text.c_str()), 0);
    const auto entries = log();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].data, bytes({5, 30, '2'}, 16));
}

TEST_F(LinkReports, FailedTextChunkStopsTheTransfer) {
    for (int reply : {-1, 15}) {
        SCOPED_TRACE(reply);
        vek_sim::clear_log(num_);
        ASSERT_TRUE(reply < 0 ? vek_sim::fail_next(num_, 1) : vek_sim::reply_count(num_, reply));
        EXPECT_EQ(link_write_text(dev_, "this text needs three chunks"), -1);
        EXPECT_EQ(log().size(), 1u);
    }
}

struct TextReadCase {
    const char* name;
    std::string served;
    int size;
    int result;
    std::string text;
    int fetches;  // -1: not checked
};

class TextRead : public LinkReports, public ::testing::WithParamInterface<TextReadCase> {};

TEST_P(TextRead, FillsTheBufferAndKeepsItTerminated) {
    const TextReadCase& c = GetParam();
    auto fw = *vek_sim::state(num_);
    fw.text_to_send = c.served;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));

    std::vector<char> buf(static_cast<std::size_t>(c.size) + 4, 'x');
    EXPECT_EQ(link_read_text(dev_, buf.data(), c.size), c.result);
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(c.result)), c.text);
    for (int i = c.result; i < c.size; ++i) ASSERT_EQ(buf[i], '\0') << "byte " << i;
    for (int i = c.size; i < c.size + 4; ++i)
        ASSERT_EQ(buf[i], 'x') << "written past the buffer at " << i;

    const auto entries = log();
    if (c.fetches >= 0) {
        EXPECT_EQ(static_cast<int>(entries.size()), c.fetches);
    }
    for (const auto& t : entries) {
        EXPECT_EQ(t.kind, TransferKind::GetFeature);
        EXPECT_EQ(t.report_id, 5);
    }
}

const std::string kLongText = "The quick brown fox jumps over the lazy dog";

INSTANTIATE_TEST_SUITE_P(
    Link, TextRead,
    ::testing::Values(TextReadCase{"Buffer15", kLongText, 15, 0, "", 0},
                      TextReadCase{"Buffer1", kLongText, 1, 0, "", 0},
                      TextReadCase{"Buffer16", kLongText, 16, 15, kLongText.substr(0, 15), 1},
                      TextReadCase{"Buffer30", kLongText, 30, 15, kLongText.substr(0, 15), 1},
                      TextReadCase{"Buffer31", kLongText, 31, 30, kLongText.substr(0, 30), 2},
                      TextReadCase{"Buffer32", kLongText, 32, 30, kLongText.substr(0, 30), 2},
                      TextReadCase{"WholeText", kLongText, 128, int(kLongText.size()), kLongText,
                                   -1},
                      TextReadCase{"ShortText", "VEK", 64, 3, "VEK", -1},
                      TextReadCase{"NoText", "", 64, 0, "", 1}),
    [](const ::testing::TestParamInfo<TextReadCase>& p) { return std::string(p.param.name); });

TEST_F(LinkReports, TextReadCountsOnlyTheBytesReturned) {
    auto fw = *vek_sim::state(num_);
    fw.text_to_send = kLongText;
    ASSERT_TRUE(vek_sim::set_state(num_, fw));
    ASSERT_TRUE(vek_sim::reply_count(num_, 4));
    char buf[16];
    EXPECT_EQ(link_read_text(dev_, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "The");
}

TEST_F(LinkReports, FailedTextReadGivesAnEmptyText) {
    ASSERT_TRUE(vek_sim::fail_next(num_, 1));
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(link_read_text(dev_, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
    EXPECT_EQ(log().size(), 1u);
}

// ---- Memory and block requests ------------------------------------------------------------

const unsigned char kData[14] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D};

struct RequestCase {
    const char* name;
    std::function<int(hid_device*)> send;
    std::vector<uint8_t> expected;  // the 16 bytes of report 5
};

class Requests : public LinkReports, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, SendsReport5) {
    EXPECT_EQ(GetParam().send(dev_), 0);
    const auto t = only_transfer();
    EXPECT_EQ(t.kind, TransferKind::SendFeature);
    EXPECT_EQ(t.data, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Requests,
    ::testing::Values(
        RequestCase{"WriteThreeBytes",
                    [](hid_device* d) { return link_write_memory(d, 5, kData, 3); },
                    bytes({5, 31, 10, 3, 0x10, 0x11, 0x12}, 16)},
        RequestCase{"WriteAtMost12",
                    [](hid_device* d) { return link_write_memory(d, 127, kData, 14); },
                    bytes({5, 31, 254, 12, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                           0x19, 0x1A, 0x1B})},
        RequestCase{"WriteNothing", [](hid_device* d) { return link_write_memory(d, 0, kData, 0); },
                    bytes({5, 31, 0, 0}, 16)},
        RequestCase{"WriteNegativeCount",
                    [](hid_device* d) { return link_write_memory(d, 1, kData, -3); },
                    bytes({5, 31, 2, 0}, 16)},
        RequestCase{"ReadThreeBytes", [](hid_device* d) { return link_request_memory(d, 5, 3); },
                    bytes({5, 31, 11, 3}, 16)},
        RequestCase{"ReadAtMost7", [](hid_device* d) { return link_request_memory(d, 64, 12); },
                    bytes({5, 31, 129, 7}, 16)},
        RequestCase{"RawRequest",
                    [](hid_device* d) { return link_memory_request(d, 0x21, nullptr, 2); },
                    bytes({5, 31, 0x21, 2}, 16)},
        RequestCase{"Block", [](hid_device* d) { return link_write_block(d, 0xA5, kData); },
                    bytes({5, 33, 0xA5, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 16)}),
    [](const ::testing::TestParamInfo<RequestCase>& p) { return std::string(p.param.name); });

TEST_F(LinkReports, MemoryAddressOutOfRangeIsRefused) {
    EXPECT_EQ(link_write_memory(dev_, 128, kData, 1), -1);
    EXPECT_EQ(link_write_memory(dev_, -1, kData, 1), -1);
    EXPECT_EQ(link_request_memory(dev_, 128, 1), -1);
    EXPECT_TRUE(log().empty());
}

TEST_F(LinkReports, RequestResults) {
    // A memory request fails only when the send fails; a block needs all 16 bytes sent.
    ASSERT_TRUE(vek_sim::reply_count(num_, 10));
    EXPECT_EQ(link_request_memory(dev_, 1, 1), 0);
    ASSERT_TRUE(vek_sim::fail_next(num_, 1));
    EXPECT_EQ(link_write_memory(dev_, 1, kData, 1), -1);
    ASSERT_TRUE(vek_sim::reply_count(num_, 15));
    EXPECT_EQ(link_write_block(dev_, 0, kData), -1);
    ASSERT_TRUE(vek_sim::fail_next(num_, 1));
    EXPECT_EQ(link_write_block(dev_, 0, kData), -1);
    EXPECT_EQ(link_write_block(dev_, 0, nullptr), -1);
    EXPECT_EQ(log().size(), 4u);
}

// ---- Raw transfers ------------------------------------------------------------------------

TEST_F(LinkReports, RawTransfersReturnHidapisCount) {
    unsigned char big[128] = {};
    const int r1 = link_read_report1(dev_, big);
    auto t = only_transfer();
    EXPECT_EQ(t.kind, TransferKind::GetFeature);
    EXPECT_EQ(t.report_id, 1);
    EXPECT_EQ(r1, t.result);
    EXPECT_EQ(big[0], 1);

    vek_sim::clear_log(num_);
    unsigned char buf[64] = {};
    EXPECT_EQ(link_get_report_raw(dev_, 3, buf, 64), 64);
    EXPECT_EQ(only_transfer().report_id, 3);

    vek_sim::clear_log(num_);
    ASSERT_TRUE(vek_sim::reply_count(num_, 10));
    EXPECT_EQ(link_get_report_raw(dev_, 2, buf, 64), 10);
    ASSERT_TRUE(vek_sim::fail_next(num_, 1));
    EXPECT_EQ(link_get_report_raw(dev_, 2, buf, 64), -1);
    EXPECT_EQ(link_get_report_raw(dev_, 2, buf, 0), -1);

    vek_sim::clear_log(num_);
    unsigned char input[8] = {};
    const int r = link_read_input(dev_, input);
    t = only_transfer();
    EXPECT_EQ(t.kind, TransferKind::Read);
    EXPECT_EQ(r, t.result);
}

}  // namespace
