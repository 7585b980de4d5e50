// The manufacturer strings of the "[Link]" sections: the built-in, system-wide and settings
// file lists together, what the user accepted or declined as it reads back, and the
// system-wide file written by an administrator's accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device_settings.h"
#include "settings_fixture.h"
#include "test_support.h"
#include "vek_build_config.h"

namespace {

namespace fs = std::filesystem;
using vek_test::read_file;
using vek_test::write_file;
using V = std::vector<std::string>;

V builtin() {
    static constexpr const char* kBuiltin[] = VEK_MANUFACTURER_NAMES_INIT;
    V names;
    for (const char* const* p = kBuiltin; *p != nullptr; ++p) names.emplace_back(*p);
    return names;
}

V plus(V list, const V& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// Each test gets a system-wide file of its own (none unless it writes one).
class MakerLists : public settings_test::Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        original_system_path = system_settings_path();
        set_system_settings_path(system_path);
    }
    void TearDown() override {
        set_system_settings_path(original_system_path);
        Settings::TearDown();
    }
    void Reload() {
        settings_reset_for_testing();
        load_settings(path.c_str());
    }

    std::string original_system_path;
    std::string system_path = dir.file("etc/vekmonitor/vekmonitor.conf");
};

struct CombineCase {
    const char* name;
    std::optional<std::string> system;  // the system-wide file, when there is one
    std::string user;                   // the settings file
    V accepted;                         // after the built-in list
};

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class CombinedLists : public MakerLists, public ::testing::WithParamInterface<CombineCase> {};

// Every list only adds: the built-in strings stay whatever the files say, a string is
// listed once, and a decline takes nothing away.
TEST_P(CombinedLists, AcceptedStringsAreTheThreeListsTogether) {
    const CombineCase& c = GetParam();
    if (c.system) {
        fs::create_directories(fs::path(system_path).parent_path());
        write_file(system_path, *c.system);
    }
    write_file(path, c.user);
    load_settings(path.c_str());
    EXPECT_EQ(accepted_manufacturer_names(), plus(builtin(), c.accepted));
    EXPECT_EQ(system_settings_problem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CombinedLists,
    ::testing::Values(
        CombineCase{"NoLists", std::nullopt, "", {}},
        CombineCase{"SystemOnly", "[Link]\nManufacturer = Plant Maker\n", "", {"Plant Maker"}},
        CombineCase{"UserOnly", std::nullopt, "[Link]\nManufacturer = Own Maker\n", {"Own Maker"}},
        CombineCase{"SystemThenUser",
                    "[Link]\nManufacturer = Plant Maker,Second\n",
                    "[Link]\nManufacturer = Own Maker\n",
                    {"Plant Maker", "Second", "Own Maker"}},
        CombineCase{"EachOnce",
                    "[Link]\nManufacturer = Plant Maker\n",
                    "[Link]\nManufacturer = Own Maker\nManufacturer = Plant Maker\n"
                    "Manufacturer = \"" +
                        builtin()[0] + "\"\n",
                    {"Plant Maker", "Own Maker"}},
        CombineCase{"DeclineRemovesNothing",
                    "[Link]\nManufacturer = Plant Maker\n",
                    "[Link]\nDeclined = Plant Maker,\"" + builtin()[1] + "\"\n",
                    {"Plant Maker"}},
        // Only the system-wide file's [Link] list is read: its device sections are not the
        // user's names.
        CombineCase{"SystemDevicesNotRead",
                    "[Device 1e61]\nName = Not mine\n\n[Link]\nManufacturer = Plant Maker\n"
                    "Declined = Own Maker\n",
                    "[Link]\nManufacturer = Own Maker\n",
                    {"Plant Maker", "Own Maker"}}),
    [](const ::testing::TestParamInfo<CombineCase>& p) { return std::string(p.param.name); });

TEST_F(MakerLists, SystemFileGivesNoNamesOrDeclines) {
    fs::create_directories(fs::path(system_path).parent_path());
    write_file(system_path, "[Device 1e61]\nName = Not mine\n\n[Link]\nDeclined = Own Maker\n");
    load("[Link]\n");
    EXPECT_EQ(device_name(device_settings(0x1e61)), "Device #1e61");
    EXPECT_EQ(declined_manufacturer_names(), V{});
}

// What could be read counts; what could not is named in one line.
TEST_F(MakerLists, SystemFileProblemsAreNamed) {
    fs::create_directories(fs::path(system_path).parent_path());
    write_file(system_path, "[Link]\nManufacturer = Plant Maker\n[broken\nManufacturer = Lost\n");
    load("");
    EXPECT_EQ(system_manufacturer_names(), V{"Plant Maker"});
    EXPECT_EQ(system_settings_problem(), system_path +
                                             " line 3: invalid header syntax (a section line is "
                                             "\"[Type]\" or \"[Type Name]\"); line 3 and the "
                                             "lines after it are not used");

    fs::remove(system_path);
    fs::create_directory(system_path);  // a folder where the file should be
    Reload();
    EXPECT_EQ(system_manufacturer_names(), V{});
    EXPECT_EQ(system_settings_problem(),
              system_path +
                  " could not be read: it is a folder, not a regular file; none of it "
                  "is used");

    set_system_settings_path("");  // no system-wide file at all
    Reload();
    EXPECT_EQ(system_settings_problem(), "");
    EXPECT_EQ(accepted_manufacturer_names(), builtin());
}

// What the window's "Accept" and "Decline" record reads back as the same string, whatever
// it holds that the list rule treats specially.
TEST_F(MakerLists, RecordedStringsReadBackExactly) {
    const V strings = {"Maker Name Ltd http://www.maker.example.com",
                       "Maker, Inc.",
                       "Say \"hello\"",
                       " leading blank",
                       "trailing blank ",
                       "\"",
                       ",",
                       "semi;colon # and hash = sign"};
    load("[Device 1e61]\nName = Pump\n");
    for (const std::string& s : strings) {
        EXPECT_TRUE(accept_manufacturer_name(s)) << s;
        EXPECT_TRUE(decline_manufacturer_name(s + " 2")) << s;
    }
    ASSERT_TRUE(save_settings());
    Reload();
    V declined;
    for (const std::string& s : strings) declined.push_back(s + " 2");
    EXPECT_EQ(settings_manufacturer_names(), strings);
    EXPECT_EQ(declined_manufacturer_names(), declined);
    EXPECT_EQ(device_name(device_settings(0x1e61)), "Pump");
}

TEST_F(MakerLists, AcceptTakesBackADeclineAndKeepsWhatWasThere) {
    load("[Link]\nManufacturer = A\nDeclined = B, C\n");  // " C": a bare item keeps its blank
    ASSERT_EQ(declined_manufacturer_names(), (V{"B", " C"}));
    EXPECT_TRUE(accept_manufacturer_name("B"));
    EXPECT_TRUE(accept_manufacturer_name("A"));
    EXPECT_TRUE(decline_manufacturer_name("D"));
    EXPECT_TRUE(decline_manufacturer_name("D"));
    ASSERT_TRUE(save_settings());
    Reload();
    EXPECT_EQ(settings_manufacturer_names(), (V{"A", "B"}));
    EXPECT_EQ(declined_manufacturer_names(), (V{" C", "D"}));
    EXPECT_EQ(accepted_manufacturer_names(), plus(builtin(), {"A", "B"}));
}

TEST_F(MakerLists, OnlyPrintable7BitStringsAreRecorded) {
    EXPECT_FALSE(accept_manufacturer_name("Maker")) << "nothing loaded";
    load("[Link]\nManufacturer = A\n");
    for (const std::string& s : {std::string(), std::string("two\nlines"), std::string("tab\there"),
                                 std::string("Caf\xc3\xa9"), std::string("del\x7f")}) {
        EXPECT_FALSE(manufacturer_name_recordable(s)) << s;
        EXPECT_FALSE(accept_manufacturer_name(s)) << s;
        EXPECT_FALSE(decline_manufacturer_name(s)) << s;
    }
    EXPECT_TRUE(manufacturer_name_recordable("Caf? Switches"));
    EXPECT_EQ(settings_manufacturer_names(), V{"A"});
    EXPECT_EQ(declined_manufacturer_names(), V{});
}

// An administrator's accept: the system-wide file and its folder are made, and later
// strings are added to what is there; a file that cannot be read whole is left alone.
TEST_F(MakerLists, SystemWideAcceptWritesTheSystemFile) {
    load("");
    std::string problem;
    ASSERT_TRUE(accept_manufacturer_name_system_wide("Plant Maker", &problem)) << problem;
    EXPECT_EQ(read_file(system_path), "[Link ]\n\nManufacturer = Plant Maker\n\n\n");
    EXPECT_EQ(system_manufacturer_names(), V{"Plant Maker"});
    EXPECT_EQ(accepted_manufacturer_names(), plus(builtin(), {"Plant Maker"}));

    write_file(system_path,
               "; for every user\n[Link]\nManufacturer = Plant Maker\n\n[Other]\nKey = kept\n");
    ASSERT_TRUE(accept_manufacturer_name_system_wide("Second, Ltd", &problem)) << problem;
    Reload();
    EXPECT_EQ(system_manufacturer_names(), (V{"Plant Maker", "Second, Ltd"}));
    EXPECT_NE(read_file(system_path).find("Key = kept"), std::string::npos);
    EXPECT_EQ(settings_manufacturer_names(), V{}) << "the user's file is not touched";

    const std::string broken = "[Link]\nManufacturer = Plant Maker\n[broken\n";
    write_file(system_path, broken);
    EXPECT_FALSE(accept_manufacturer_name_system_wide("Third", &problem));
    EXPECT_EQ(problem, system_path +
                           " line 3: invalid header syntax (a section line is \"[Type]\" or "
                           "\"[Type Name]\"); it was not changed");
    EXPECT_EQ(read_file(system_path), broken);
    EXPECT_FALSE(accept_manufacturer_name_system_wide("", &problem));
}

// The system-wide file is an administrator's, edited by hand: an accept adds one line to its
// [Link] section, and every other byte stays as it was.
struct SystemEdit {
    const char* name;
    std::string before;
    std::string maker;
    std::string after;
};

void PrintTo(const SystemEdit& e, std::ostream* os) { *os << e.name; }

std::string packaged_template() { return read_file(VEK_SOURCE_DIR "/packaging/vekmonitor.conf"); }

class SystemFileEdit : public MakerLists, public ::testing::WithParamInterface<SystemEdit> {};

TEST_P(SystemFileEdit, ChangesTheLinkSectionOnly) {
    const SystemEdit& e = GetParam();
    fs::create_directories(fs::path(system_path).parent_path());
    write_file(system_path, e.before);
    load("");
    std::string problem;
    ASSERT_TRUE(accept_manufacturer_name_system_wide(e.maker, &problem)) << problem;
    EXPECT_EQ(read_file(system_path), e.after);
    Reload();
    const V names = system_manufacturer_names();
    EXPECT_NE(std::find(names.begin(), names.end(), e.maker), names.end());
    EXPECT_EQ(names.back(), e.maker) << "the new string comes last";
    EXPECT_EQ(system_settings_problem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SystemFileEdit,
    ::testing::Values(
        // The template the package installs, whose [MQTT] lines the README tells the
        // administrator to take in.
        SystemEdit{"PackagedTemplate", packaged_template(), "Plant Maker",
                   packaged_template() + "\n[Link]\nManufacturer = Plant Maker\n"},
        SystemEdit{"CommentsBlankLinesAndOtherSections",
                   "# Plant-wide makers\n"
                   "[Link]\n"
                   "Manufacturer = First Maker   \n"
                   "; Manufacturer = Old Maker\n"
                   "Manufacturer = \"Second, Ltd\"\n"
                   "\n"
                   "# the bridge\n"
                   "[MQTT]\n"
                   "Broker = mqtt://hub:1883\n",
                   "Plant Maker",
                   "# Plant-wide makers\n"
                   "[Link]\n"
                   "Manufacturer = First Maker   \n"
                   "; Manufacturer = Old Maker\n"
                   "Manufacturer = \"Second, Ltd\"\n"
                   "Manufacturer = Plant Maker\n"
                   "\n"
                   "# the bridge\n"
                   "[MQTT]\n"
                   "Broker = mqtt://hub:1883\n"},
        SystemEdit{"EmptyLinkSectionBeforeAnother", "[Link]\n\n[MQTT]\nNode = a\n", "Plant Maker",
                   "[Link]\nManufacturer = Plant Maker\n\n[MQTT]\nNode = a\n"},
        // A section opened twice: after its last line, so the string comes last.
        SystemEdit{"LinkOpenedTwice",
                   "[Link]\nManufacturer = A\n[MQTT]\nNode = a\n[Link]\nDeclined = X\n; end\n",
                   "Plant Maker",
                   "[Link]\nManufacturer = A\n[MQTT]\nNode = a\n[Link]\nDeclined = X\n"
                   "Manufacturer = Plant Maker\n; end\n"},
        SystemEdit{"WindowsLineEnds", "[Link]\r\nManufacturer = A\r\n; note\r\n", "Plant Maker",
                   "[Link]\r\nManufacturer = A\r\nManufacturer = Plant Maker\r\n; note\r\n"},
        SystemEdit{"NoLineFeedAtTheEnd", "[Link]\nManufacturer = A", "Plant Maker",
                   "[Link]\nManufacturer = A\nManufacturer = Plant Maker\n"},
        SystemEdit{"QuotedString", "; mine\n[MQTT]\nNode = a\n\n", "Plant, Inc.",
                   "; mine\n[MQTT]\nNode = a\n\n[Link]\nManufacturer = \"Plant, Inc.\"\n"},
        SystemEdit{"AcceptedAlreadyWritesNothing", "[Link]\nManufacturer = Plant Maker\n# kept\n",
                   "Plant Maker", "[Link]\nManufacturer = Plant Maker\n# kept\n"},
        SystemEdit{"EmptyFile", "", "Plant Maker", "[Link]\nManufacturer = Plant Maker\n"}),
    [](const ::testing::TestParamInfo<SystemEdit>& p) { return std::string(p.param.name); });

}  // namespace
