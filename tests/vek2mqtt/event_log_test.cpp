// The event log: JSON Lines with RFC 3339 time stamps, written whole per line, reopened
// after logrotate moved the file.
#include "event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mini_json.h"
#include "test_support.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

mini_json::Value Parse(const std::string& text) {
    mini_json::Value v;
    std::string error;
    EXPECT_TRUE(mini_json::parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

TEST(EventLog, WritesOneObjectPerChange) {
    vek_test::TempDir dir;
    const std::string path = dir.file("events.jsonl");
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, &error)) << error;
    using K = EventLog::Kind;
    EXPECT_TRUE(log.Write("pi", 0x1a2b, "Boiler \"room\"", K::Connected, -1, 1));
    EXPECT_TRUE(log.Write("pi", 0x1a2b, "Boiler \"room\"", K::Output, 2, 1));
    EXPECT_TRUE(log.Write("pi", 0x1a2b, "Boiler \"room\"", K::Input, 5, 0));
    EXPECT_TRUE(log.Write("pi", 0x1a2b, "Boiler \"room\"", K::Count, 5, 65535));
    EXPECT_TRUE(log.Write("pi", 0x0c01, "B\xe4r", K::Disconnected, -1, 0));

    // Each line is on disk as soon as Write returns (nothing is buffered).
    const std::vector<std::string> lines = Lines(vek_test::read_file(path));
    ASSERT_EQ(lines.size(), 5u);
    const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})");
    struct Want {
        const char* kind;
        const char* line;  // as JSON text
        const char* value;
    };
    const Want want[] = {{"connected", "null", "true"},
                         {"output", "2", "true"},
                         {"input", "5", "false"},
                         {"count", "5", "65535"},
                         {"disconnected", "null", "false"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const mini_json::Value v = Parse(lines[i]);
        EXPECT_TRUE(std::regex_match(v["ts"].text, rfc3339)) << v["ts"].text;
        EXPECT_EQ(v["node"].text, "pi");
        EXPECT_EQ(v["kind"].text, want[i].kind);
        EXPECT_NE(lines[i].find(std::string("\"line\":") + want[i].line), std::string::npos);
        EXPECT_NE(lines[i].find(std::string("\"value\":") + want[i].value), std::string::npos);
    }
    EXPECT_EQ(Parse(lines[0])["switch"].text, "1a2b");
    EXPECT_EQ(Parse(lines[0])["name"].text, "Boiler \"room\"");
    EXPECT_EQ(Parse(lines[4])["name"].text, "B\xc3\xa4r");
}

TEST(EventLog, ReopenStartsTheNewFileAfterARotation) {
    vek_test::TempDir dir;
    const std::string path = dir.file("events.jsonl");
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, &error)) << error;
    log.Write("pi", 1, "a", EventLog::Kind::Output, 0, 1);
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    log.Write("pi", 1, "a", EventLog::Kind::Output, 0, 0);  // still the moved file
    ASSERT_TRUE(log.Reopen(&error)) << error;
    log.Write("pi", 1, "a", EventLog::Kind::Output, 1, 1);
    EXPECT_EQ(Lines(vek_test::read_file(path + ".1")).size(), 2u);
    const std::vector<std::string> fresh = Lines(vek_test::read_file(path));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("\"line\":1"), std::string::npos);
}

TEST(EventLog, AnUnopenableFileIsReported) {
    EventLog log;
    std::string error;
    EXPECT_FALSE(log.Open("/nonexistent-folder/events.jsonl", &error));
    EXPECT_NE(error.find("/nonexistent-folder/events.jsonl"), std::string::npos) << error;
    EXPECT_FALSE(log.IsOpen());
}

struct ZoneRow {
    const char* name;
    const char* tz;
    const char* stamp;  // of 2024-03-01 12:34:56.789 UTC
};

class Timestamp : public ::testing::TestWithParam<ZoneRow> {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        had_tz = old != nullptr;
        if (had_tz) old_tz = old;
    }
    void TearDown() override {
        if (had_tz)
            setenv("TZ", old_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had_tz = false;
    std::string old_tz;
};

TEST_P(Timestamp, IsRfc3339WithMillisecondsAndTheOffset) {
    setenv("TZ", GetParam().tz, 1);
    tzset();
    const auto when = std::chrono::system_clock::from_time_t(1709296496) +
                      std::chrono::milliseconds(789);
    EXPECT_EQ(EventLog::Timestamp(when), GetParam().stamp);
}

INSTANTIATE_TEST_SUITE_P(
    EventLog, Timestamp,
    ::testing::Values(ZoneRow{"Utc", "UTC0", "2024-03-01T12:34:56.789+00:00"},
                      ZoneRow{"West", "<-05>5", "2024-03-01T07:34:56.789-05:00"},
                      ZoneRow{"HalfHour", "<+0530>-5:30", "2024-03-01T18:04:56.789+05:30"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
