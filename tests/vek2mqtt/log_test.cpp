// The bridge's log: nothing unprintable reaches the journal, and lines others can cause at
// will (ignored messages) are limited per period and counted.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bridge_log.h"
#include "broker_fixture.h"

namespace {

using namespace std::chrono_literals;

struct PrintRow {
    const char* name;
    std::string text;
    std::string shown;
};

class Printable : public ::testing::TestWithParam<PrintRow> {};

TEST_P(Printable, WritesControlCharactersAndStrayBytesAsHex) {
    EXPECT_EQ(printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Log, Printable,
    ::testing::Values(PrintRow{"Plain", "switch 1a2b (\"Boiler\")", "switch 1a2b (\"Boiler\")"},
                      PrintRow{"Utf8Kept",
                               "K\xc3\xbc"
                               "che \xe2\x82\xac",
                               "K\xc3\xbc"
                               "che \xe2\x82\xac"},
                      PrintRow{"LineFeed", "a\nb", "a\\x0ab"},
                      PrintRow{"Escape", "\x1b[31mred", "\\x1b[31mred"},
                      PrintRow{"Delete", "a\x7f", "a\\x7f"},
                      PrintRow{"C1Csi",
                               "a\xc2\x9b"
                               "31m",
                               "a\\xc2\\x9b31m"},
                      PrintRow{"StrayByte",
                               "K\xfc"
                               "che",
                               "K\\xfcche"},
                      PrintRow{"CutSequence", "a\xe2\x82", "a\\xe2\\x82"},
                      PrintRow{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                      PrintRow{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Log, EveryLinePassesThroughPrintable) {
    std::vector<std::string> lines;
    BridgeLog log("vek2mqtt", false, [&](const std::string& line) { lines.push_back(line); });
    log.Line("payload \"\xc2\x9b\x1b\"");
    EXPECT_EQ(lines, std::vector<std::string>{"payload \"\\xc2\\x9b\\x1b\""});
}

TEST(Log, RepeatedLinesAreToldAFewTimesPerPeriodAndTheRestCounted) {
    std::mutex mutex;
    std::vector<std::string> lines;
    BridgeLog log("vek2mqtt", false, [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    };
    RateLimitedLines limited(&log, 3, 300ms);
    for (int i = 0; i < 100; ++i) limited.Line("ignored " + std::to_string(i));
    ASSERT_EQ(count(), 3u);
    // Once the period is over, one line counts the rest and names the last.
    ASSERT_TRUE(vek_test::WaitUntil([&] {
        limited.Flush();
        return count() == 4;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(lines[3].rfind("97 more like this", 0), 0u) << lines[3];
        EXPECT_NE(lines[3].find("the last: ignored 99"), std::string::npos) << lines[3];
    }
    // A new period: told again.
    limited.Line("ignored again");
    EXPECT_EQ(count(), 5u);
    limited.Flush();
    EXPECT_EQ(count(), 5u);
}

}  // namespace
