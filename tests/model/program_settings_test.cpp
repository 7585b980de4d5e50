// A program's settings as the window, vekctl and the bridge load them: what is missing,
// what could not be read (each file named once), and the manufacturer strings the scan
// accepts from then on.
#include "program_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_settings.h"
#include "test_support.h"
#include "vek_link.h"

namespace {

using V = std::vector<std::string>;

struct LoadRow {
    const char* name;
    std::optional<std::string> settings;  // the settings file, when there is one
    std::optional<std::string> system;    // the system-wide file, when there is one
    bool system_is_settings;              // the program was given the system-wide file
    bool missing;
    int problems;  // lines that name a file that could not be read whole
    V accepted;    // the strings of the files that the scan accepts (after the build's)
};

void PrintTo(const LoadRow& r, std::ostream* os) { *os << r.name; }

class LoadProgramSettings : public ::testing::TestWithParam<LoadRow> {
  protected:
    void SetUp() override {
        settings_reset_for_testing();
        saved_system = system_settings_path();
    }
    void TearDown() override {
        set_system_settings_path(saved_system);
        settings_reset_for_testing();
        link_set_manufacturer_names({});
    }
    vek_test::TempDir dir;
    std::string saved_system;
};

TEST_P(LoadProgramSettings, SaysEachProblemOnceAndHandsTheScanTheStrings) {
    const LoadRow& r = GetParam();
    const std::string system = dir.file("system.conf");
    const std::string path = r.system_is_settings ? system : dir.file("user.conf");
    set_system_settings_path(system);
    if (r.system) vek_test::write_file(system, *r.system);
    if (r.settings) vek_test::write_file(path, *r.settings);

    const ProgramSettings loaded = load_program_settings("vekctl", path);
    EXPECT_EQ(loaded.missing, r.missing);
    EXPECT_EQ(static_cast<int>(loaded.Problems().size()), r.problems);
    EXPECT_EQ(program_settings_problems(), loaded.Problems());
    for (const std::string& line : loaded.Problems())
        EXPECT_NE(line.find(dir.path().string()), std::string::npos) << "names the file: " << line;

    V scan;
    for (const char* const* p = manufacturer_names(); *p != nullptr; ++p) scan.emplace_back(*p);
    V expected = link_builtin_manufacturer_names();
    expected.insert(expected.end(), r.accepted.begin(), r.accepted.end());
    EXPECT_EQ(scan, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Model, LoadProgramSettings,
    ::testing::Values(LoadRow{"FirstRun", std::nullopt, std::nullopt, false, true, 0, {}},
                      LoadRow{"BothLists",
                              "[Link]\nManufacturer = Own\n",
                              "[Link]\nManufacturer = Plant\n",
                              false,
                              false,
                              0,
                              {"Plant", "Own"}},
                      LoadRow{"BadSettingsFile",
                              "[Link]\nManufacturer = Own\nnot a key line\n",
                              std::nullopt,
                              false,
                              false,
                              1,
                              {"Own"}},
                      LoadRow{"BadSystemFile",
                              std::nullopt,
                              "[Link]\nManufacturer = Plant\n[broken\n",
                              false,
                              true,
                              1,
                              {"Plant"}},
                      // The service reads the system-wide file as its settings file: one problem,
                      // said once.
                      LoadRow{"SystemFileIsTheSettingsFile",
                              "[Link]\nManufacturer = Plant\n[broken\n",
                              std::nullopt,
                              true,
                              false,
                              1,
                              {"Plant"}}),
    [](const auto& p) { return std::string(p.param.name); });

// A reload hands the scan what the file says now; a file that cannot be read whole keeps
// the strings in use.
TEST(ReloadProgramSettings, HandsTheScanTheNewStringsOrKeepsTheOld) {
    settings_reset_for_testing();
    const std::string saved_system = system_settings_path();
    set_system_settings_path("");
    vek_test::TempDir dir;
    const std::string path = dir.file("user.conf");
    vek_test::write_file(path, "[Link]\nManufacturer = First\n");
    load_program_settings("vek2mqtt", path);
    const auto scan_has = [](const std::string& name) {
        for (const char* const* p = manufacturer_names(); *p != nullptr; ++p)
            if (name == *p) return true;
        return false;
    };
    ASSERT_TRUE(scan_has("First"));

    vek_test::write_file(path, "[Link]\nManufacturer = Second\n");
    std::string error;
    ASSERT_TRUE(reload_program_settings(&error)) << error;
    EXPECT_TRUE(scan_has("Second"));
    EXPECT_FALSE(scan_has("First"));

    vek_test::write_file(path, "[Link]\nManufacturer = Third\n[broken\n");
    EXPECT_FALSE(reload_program_settings(&error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_TRUE(scan_has("Second"));

    set_system_settings_path(saved_system);
    settings_reset_for_testing();
    link_set_manufacturer_names({});
}

}  // namespace
