// The event log: JSON Lines with RFC 3339 time stamps (the headless layer's, tested with it),
// written whole per line, reopened after logrotate moved the file.
#include "event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    using K = SwitchChange::Kind;
    const std::string name = "Boiler \"room\"";
    EXPECT_TRUE(log.Write("pi", name, {0x1a2b, K::Connected, -1, false, 0}));
    EXPECT_TRUE(log.Write("pi", name, {0x1a2b, K::Output, 2, true, 0}));
    EXPECT_TRUE(log.Write("pi", name, {0x1a2b, K::Input, 5, false, 0}));
    EXPECT_TRUE(log.Write("pi", name, {0x1a2b, K::Count, 5, false, 65535}));
    EXPECT_TRUE(log.Write("pi", "B\xe4r", {0x0c01, K::Disconnected, -1, false, 0}));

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
    using K = SwitchChange::Kind;
    log.Write("pi", "a", {1, K::Output, 0, true, 0});
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    log.Write("pi", "a", {1, K::Output, 0, false, 0});  // still the moved file
    ASSERT_TRUE(log.Reopen(&error)) << error;
    log.Write("pi", "a", {1, K::Output, 1, true, 0});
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

}  // namespace
