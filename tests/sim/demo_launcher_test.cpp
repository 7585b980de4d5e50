// The demo programs' shared start-up, piece by piece: the demo's options, and the working
// copy of the demo settings that keeps the demo's own file unwritten.
#include "demo_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using vek_test::read_file;
using vek_test::write_file;

struct OptionRow {
    const char* name;
    V args;
    bool ok;
    std::string scenario;
    std::string control;
    V rest;
};

void PrintTo(const OptionRow& r, std::ostream* os) { *os << r.name; }

class DemoOptionsTable : public ::testing::TestWithParam<OptionRow> {};

TEST_P(DemoOptionsTable, TakesOnlyTheDemosOwnOptions) {
    const OptionRow& r = GetParam();
    vek_sim::DemoOptions options;
    std::string error;
    ASSERT_EQ(vek_sim::take_demo_options(r.args, &options, &error), r.ok) << error;
    if (!r.ok) {
        EXPECT_NE(error.find("needs"), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(options.scenario, r.scenario);
    EXPECT_EQ(options.control, r.control);
    EXPECT_EQ(options.rest, r.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, DemoOptionsTable,
    ::testing::Values(OptionRow{"None", {}, true, "", "", {}},
                      OptionRow{"ProgramArgumentsKeepTheirOrder",
                                {"--json", "list", "--scenario", "s.scenario", "--all"},
                                true,
                                "s.scenario",
                                "",
                                {"--json", "list", "--all"}},
                      OptionRow{"EqualsForms",
                                {"--scenario=a b", "--control=/run/x.sock", "my.conf"},
                                true,
                                "a b",
                                "/run/x.sock",
                                {"my.conf"}},
                      OptionRow{"UnknownOptionsAreTheProgramsToJudge",
                                {"--bogus", "--help"},
                                true,
                                "",
                                "",
                                {"--bogus", "--help"}},
                      OptionRow{"DoubleDashEndsThem",
                                {"--control", "c", "--", "--scenario", "x"},
                                true,
                                "",
                                "c",
                                {"--", "--scenario", "x"}},
                      OptionRow{"ScenarioWithoutValue", {"list", "--scenario"}, false, "", "", {}},
                      OptionRow{"ControlWithoutValue", {"--control"}, false, "", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class DemoSettingsCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        write_file(source, kDemo);
    }

    static constexpr const char* kDemo = "# the demo's names\n[Device 1a2b]\nName = Workshop\n";
    vek_test::TempDir dir;
    std::string runtime = dir.file("runtime");
    std::string source = dir.file("demo.conf");
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime};
};

// The copy is made once, said once, kept with what the demos wrote into it, and made again
// only when its source is newer; the source is never written.
TEST_F(DemoSettingsCopy, IsMadeOnceKeptAndNeverWritesItsSource) {
    std::string path, note, error;
    ASSERT_TRUE(vek_sim::demo_settings_copy(source, &path, &note, &error)) << error;
    EXPECT_EQ(path, runtime + "/vek-demo/demo.conf");
    EXPECT_EQ(read_file(path), kDemo);
    EXPECT_NE(note.find(path), std::string::npos) << note;
    EXPECT_NE(note.find(source), std::string::npos) << note;
    struct stat st {};
    ASSERT_EQ(stat((runtime + "/vek-demo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A demo saves into the copy; the next start keeps that and says nothing.
    write_file(path, std::string(kDemo) + "[Link]\nManufacturer = Accepted\n");
    std::string again;
    ASSERT_TRUE(vek_sim::demo_settings_copy(source, &again, &note, &error)) << error;
    EXPECT_EQ(again, path);
    EXPECT_EQ(note, "");
    EXPECT_NE(read_file(path).find("Accepted"), std::string::npos);

    // A newer demo.conf (a checkout that changed it) makes the copy again, and says so.
    fs::last_write_time(source, fs::last_write_time(path) + std::chrono::seconds(5));
    ASSERT_TRUE(vek_sim::demo_settings_copy(source, &again, &note, &error)) << error;
    EXPECT_EQ(read_file(path), kDemo);
    EXPECT_NE(note, "");

    EXPECT_EQ(read_file(source), kDemo);
    EXPECT_EQ(fs::directory_iterator(runtime + "/vek-demo")->path().filename(), "demo.conf")
        << "no temporary file left behind";
}

TEST_F(DemoSettingsCopy, WithoutDemoFileTheCopyStartsEmpty) {
    std::string path, note, error;
    ASSERT_TRUE(vek_sim::demo_settings_copy("", &path, &note, &error)) << error;
    EXPECT_EQ(path, runtime + "/vek-demo/demo.conf");
    EXPECT_FALSE(fs::exists(path)) << "the program makes it at its first save";
    EXPECT_EQ(note, "");
}

// Without a runtime folder the copy goes to a folder of the user's own under TMPDIR; a
// folder of that name that others could enter, or that is a link, is not used.
TEST_F(DemoSettingsCopy, TheFolderIsTheUsersOwn) {
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmp("TMPDIR", dir.path().string());
    const std::string folder = dir.file("vek-demo-" + std::to_string(geteuid()));
    std::string path, note, error;
    ASSERT_TRUE(vek_sim::demo_settings_copy(source, &path, &note, &error)) << error;
    EXPECT_EQ(path, folder + "/demo.conf");

    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::replace);
    EXPECT_FALSE(vek_sim::demo_settings_copy(source, &path, &note, &error));
    EXPECT_NE(error.find(folder), std::string::npos) << error;

    fs::remove_all(folder);
    fs::create_directory(dir.file("elsewhere"));
    fs::permissions(dir.file("elsewhere"), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(dir.file("elsewhere"), folder);
    EXPECT_FALSE(vek_sim::demo_settings_copy(source, &path, &note, &error));
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

}  // namespace
