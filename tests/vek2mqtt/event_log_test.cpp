// The event log: JSON Lines with RFC 3339 time stamps (the headless layer's, tested with it),
// written whole per line, reopened after logrotate moved the file.
#include "event_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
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

// A file size limit for this process (and SIGXFSZ ignored, as the program does), until
// destroyed: writes beyond it are short, then fail with EFBIG, as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        old_handler = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved{};
    sighandler_t old_handler = SIG_DFL;
};

TEST(EventLog, AFullDiskLosesWholeLinesOnlyAndIsToldOnceEachWay) {
    vek_test::TempDir dir;
    const std::string path = dir.file("events.jsonl");
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, &error)) << error;
    using K = SwitchChange::Kind;
    std::string notice;
    ASSERT_TRUE(log.Write("pi", "a", {1, K::Output, 0, true, 0}, &notice));
    ASSERT_TRUE(log.Write("pi", "a", {1, K::Output, 0, false, 0}, &notice));
    EXPECT_EQ(notice, "");
    const auto whole = std::filesystem::file_size(path);
    {
        // Room for part of a line: the write is short, the rest fails.
        FileSizeLimit limit(whole + 40);
        EXPECT_FALSE(log.Write("pi", "a", {1, K::Output, 1, true, 0}, &notice));
        EXPECT_NE(notice.find("cannot be written (File too large)"), std::string::npos) << notice;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(log.Write("pi", "a", {1, K::Count, 5, false, i}, &notice));
            EXPECT_EQ(notice, "");  // said once
        }
        // The part that was written is taken back out.
        EXPECT_EQ(std::filesystem::file_size(path), whole);
    }
    ASSERT_TRUE(log.Write("pi", "a", {1, K::Output, 2, true, 0}, &notice));
    EXPECT_NE(notice.find("written again; 4 events were lost"), std::string::npos) << notice;
    ASSERT_TRUE(log.Write("pi", "a", {1, K::Output, 3, true, 0}, &notice));
    EXPECT_EQ(notice, "");
    // Whole lines only: every line is one JSON object.
    const std::vector<std::string> lines = Lines(vek_test::read_file(path));
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) Parse(line);
    EXPECT_NE(lines[2].find("\"line\":2"), std::string::npos);
}

TEST(EventLog, AnUnopenableFileIsReported) {
    EventLog log;
    std::string error;
    EXPECT_FALSE(log.Open("/nonexistent-folder/events.jsonl", &error));
    EXPECT_NE(error.find("/nonexistent-folder/events.jsonl"), std::string::npos) << error;
    EXPECT_FALSE(log.IsOpen());
}

}  // namespace
