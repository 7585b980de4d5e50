// Per-device settings: keys, defaults and the global store's loading and saving.
#include "device_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config_store.h"
#include "config_store_internal.h"
#include "settings_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using settings_test::Settings;
using vek_test::read_file;
using vek_test::TempDir;
using vek_test::write_file;

// The example file: written by the calls that make it, then read back.
const char* kExample =
    "[Device 1a2b]\n\nShow = Always\nModule0:seen = input\nModule1:seen = output\nName = Boiler "
    "room\n"
    "Line:0 = Pump\nLine:4 = Door contact\n\n\n[Device 0c01]\n\nShow = Never\n\n\n";

TEST_F(Settings, ExampleFileIsWrittenAndReadBack) {
    EXPECT_FALSE(load_settings(path.c_str()));  // missing file: the first run
    DeviceSettings* boiler = device_settings(0x1a2b);
    set_show_mode(boiler, ShowMode::Always);
    set_module_type(boiler, 0, kModuleInput, true);
    set_module_type(boiler, 1, kModuleOutput, true);
    DeviceSettings* hidden = device_settings(0x0c01);
    set_device_name(boiler, "Boiler room");
    set_line_name(boiler, 0, "Pump");
    set_line_name(boiler, 4, "Door contact");
    set_show_mode(hidden, ShowMode::Never);
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(read_file(path), kExample);
    EXPECT_EQ(folder_files(), std::vector<std::string>{"vekmonitor.conf"});

    settings_reset_for_testing();
    ASSERT_TRUE(load_settings(path.c_str()));
    boiler = device_settings(0x1a2b);
    hidden = device_settings(0x0c01);
    EXPECT_EQ(device_name(boiler), "Boiler room");
    EXPECT_EQ(device_name(hidden), "Device #0c01");
    EXPECT_EQ(show_mode(boiler), ShowMode::Always);
    EXPECT_EQ(show_mode(hidden), ShowMode::Never);
    const int kinds[12] = {15, 15, 15, 15, 4, 4, 4, 4, 15, 15, 15, 15};
    for (int n = 0; n < 12; ++n) EXPECT_EQ(line_kind(boiler, n), kinds[n]) << n;
    EXPECT_EQ(line_name(boiler, 0), "Pump");
    EXPECT_EQ(line_name(boiler, 1), "Output #1");
    EXPECT_EQ(line_name(boiler, 4), "Door contact");
    EXPECT_EQ(line_name(boiler, 5), "Input #1");
    EXPECT_EQ(line_name(boiler, 8), "Output #8");
    EXPECT_EQ(line_kind(hidden, 4), 0);
    EXPECT_EQ(always_shown_ids(), std::vector<int32_t>{0x1a2b});
}

TEST_F(Settings, BeforeLoadingEverythingIsDefault) {
    DeviceSettings* dev = device_settings(0x12);
    set_device_name(dev, "ignored");
    set_show_mode(dev, ShowMode::Never);
    set_module_type(dev, 0, kModuleInput, false);
    EXPECT_EQ(device_name(dev), "Device #0012");
    EXPECT_EQ(show_mode(dev), ShowMode::Default);
    EXPECT_EQ(line_name(dev, 5), "Input #5");
    EXPECT_EQ(line_kind(dev, 5), 0);
    EXPECT_EQ(module_type(dev, 0), 0);
    EXPECT_FALSE(save_settings());
    EXPECT_TRUE(always_shown_ids().empty());
    EXPECT_TRUE(settings_manufacturer_names().empty());
    EXPECT_EQ(settings_store(), nullptr);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Settings, RecordsAreKeptAndStable) {
    DeviceSettings* first = device_settings(0x1a2b);
    EXPECT_EQ(first->id, 0x1a2b);
    EXPECT_EQ(first->id_text, "1a2b");
    for (int id = 0; id < 5000; ++id) device_settings(id);
    EXPECT_EQ(device_settings(0x1a2b), first);
    EXPECT_EQ(first->id_text, "1a2b");
    EXPECT_EQ(device_settings(0x12345)->id_text, "12345");
    EXPECT_EQ(device_settings(-1)->id_text, "ffffffff");
}

TEST_F(Settings, DeviceName) {
    load("[Device 0012]\nName =\n[Device 0013]\nName = Pump house\n[Device 12345]\nShow = Never\n");
    EXPECT_EQ(device_name(device_settings(0x12)), "Device #0012");
    EXPECT_EQ(device_name(device_settings(0x13)), "Pump house");
    EXPECT_EQ(device_name(device_settings(0x14)), "Device #0014");
    EXPECT_EQ(device_name(device_settings(0x12345)), "Device #12345");
}

TEST_F(Settings, ShowModeValues) {
    struct Row {
        const char* value;
        ShowMode mode;
    } rows[] = {
        {"Always", ShowMode::Always}, {"always", ShowMode::Always},   {"NEVER", ShowMode::Never},
        {"Ignore", ShowMode::Ignore}, {"Default", ShowMode::Default}, {"Hidden", ShowMode::Default},
        {"", ShowMode::Default},
    };
    std::string text;
    for (size_t i = 0; i < std::size(rows); ++i)
        text += "[Device 000" + std::to_string(i + 1) + "]\nShow = " + rows[i].value + "\n";
    load(text);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(show_mode(device_settings(static_cast<int32_t>(i + 1))), rows[i].mode)
            << rows[i].value;
    EXPECT_EQ(show_mode(device_settings(0x99)), ShowMode::Default);

    struct Written {
        int mode;
        const char* text;
    } written[] = {{0, "Always"}, {1, "Default"}, {2, "Never"},
                   {3, "Ignore"}, {7, "Always"},  {-1, "Always"}};
    for (const Written& w : written) {
        set_show_mode(device_settings(0x50), static_cast<ShowMode>(w.mode));
        EXPECT_STREQ(config_get(settings_store(), "Device", "0050", "Show"), w.text) << w.mode;
    }
}

TEST_F(Settings, LineNamesAndKinds) {
    // Sections: 0001 no keys; 0002 slot 0 input, slot 1 input; 0003 slot 0 output;
    // 0004 names of its own.
    load(
        "[Device 0002]\nModule0 = input\nModule1 = INPUT\n"
        "[Device 0003]\nModule0 = Output\n"
        "[Device 0004]\nLine = Any\nLine:2 = Two\nLine:3 =\nLine:05 = Five?\n");
    struct Row {
        int id, line;
        const char* name;
        int kind;
    } rows[] = {
        {1, 0, "Output #0", 15}, {1, 3, "Output #3", 15}, {1, 5, "Input #5", 0},
        {1, 11, "Input #11", 0}, {2, 5, "Input #1", 4},   {2, 9, "Input #5", 4},
        {3, 5, "Output #5", 15}, {3, 9, "Input #9", 0},   {4, 2, "Two", 15},
        {4, 3, "Any", 15},       {4, 5, "Any", 0},        {1, 12, "Input #12", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(line_name(device_settings(r.id), r.line), r.name) << r.id << ":" << r.line;
        EXPECT_EQ(line_kind(device_settings(r.id), r.line), r.kind) << r.id << ":" << r.line;
    }
    set_line_name(device_settings(1), 7, "Gate");
    EXPECT_EQ(line_name(device_settings(1), 7), "Gate");
    EXPECT_STREQ(config_get(settings_store(), "Device", "0001", "Line:7"), "Gate");
}

TEST_F(Settings, ModuleTypes) {
    load(
        "[Device 0001]\nModule0:seen = output\nModule0 = input\n"
        "[Device 0002]\nModule0:seen =\nModule0 = input\n"
        "[Device 0003]\nModule0 = bogus\nModule1:seen = None\n");
    struct Row {
        int id, slot, code;
    } rows[] = {
        {1, 0, 15}, {2, 0, 4}, {3, 0, 0}, {3, 1, 0}, {4, 0, 0}, {1, 2, 0}, {1, -1, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(module_type(device_settings(r.id), r.slot), r.code) << r.id << ":" << r.slot;

    struct Set {
        int slot, code;
        bool seen;
        const char* key;
        const char* text;
    } sets[] = {
        {0, 4, false, "Module0", "input"},
        {1, 15, true, "Module1:seen", "output"},
        {0, 0, true, "Module0:seen", "none"},
        {1, 7, false, "Module1", "none"},
    };
    for (const Set& s : sets) {
        set_module_type(device_settings(5), s.slot, s.code, s.seen);
        EXPECT_STREQ(config_get(settings_store(), "Device", "0005", s.key), s.text) << s.key;
    }
    // The seen value decides; the user's choice counts only while it is empty.
    EXPECT_EQ(module_type(device_settings(5), 0), 0);
    EXPECT_EQ(module_type(device_settings(5), 1), 15);
}

TEST_F(Settings, AlwaysShownIds) {
    load(
        "[Device 1a2b]\nShow = Always\n[Device 0c01]\nShow = Never\n[Device XYZ]\nShow = Always\n"
        "[Device 0x00ff]\nShow = ALWAYS\n[Device ]\nShow = Always\n[Device 1A2C]\nShow = "
        "Always\nName = Big\n"
        "[Device -0x10]\nShow = always\n[Device 123456789abc]\nShow = Always\n[Device 0x]\nShow = "
        "Always\n");
    EXPECT_EQ(always_shown_ids(), (std::vector<int32_t>{0x1a2b, 0xff, 0x1a2c, -0x10, INT32_MAX}));
    // The section named 1A2C lists the Id, but the device's keys are looked up in 1a2c.
    EXPECT_EQ(device_name(device_settings(0x1a2c)), "Device #1a2c");
}

// A section name of up to eight hexadecimal digits is the 32-bit pattern of the Id it was
// written from; only longer numbers clamp.
struct SectionIdCase {
    const char* what;
    const char* section;
    int32_t id;
};

void PrintTo(const SectionIdCase& c, std::ostream* os) { *os << c.what; }

class SectionNameIds : public Settings, public ::testing::WithParamInterface<SectionIdCase> {};

TEST_P(SectionNameIds, ReadBackAsTheIdTheyWereWrittenFrom) {
    load(std::string("[Device ") + GetParam().section + "]\nShow = Always\n");
    EXPECT_EQ(always_shown_ids(), std::vector<int32_t>{GetParam().id});
}

INSTANTIATE_TEST_SUITE_P(
    Names, SectionNameIds,
    ::testing::Values(SectionIdCase{"MinusOne", "ffffffff", -1},
                      SectionIdCase{"LowestId", "80000000", INT32_MIN},
                      SectionIdCase{"HighestId", "7fffffff", INT32_MAX},
                      SectionIdCase{"UpperCase", "FFFFFFFE", -2},
                      SectionIdCase{"Prefixed", "0x80000001", INT32_MIN + 1},
                      SectionIdCase{"LeadingZeros", "000ffffffff", -1},
                      SectionIdCase{"NineDigitsClamp", "100000000", INT32_MAX},
                      SectionIdCase{"NegativeStaysNegative", "-7fffffff", -INT32_MAX},
                      SectionIdCase{"NegativeBeyondClamps", "-ffffffff", INT32_MIN},
                      SectionIdCase{"Plain", "1a2b", 0x1a2b}),
    [](const ::testing::TestParamInfo<SectionIdCase>& row) { return std::string(row.param.what); });

// Every Id set to Always comes back after a restart, under its own name, and no other Id
// comes with it.
class AlwaysShownAfterRestart : public Settings, public ::testing::WithParamInterface<int32_t> {};

TEST_P(AlwaysShownAfterRestart, SameIdAndName) {
    const int32_t id = GetParam();
    EXPECT_FALSE(load_settings(path.c_str()));
    set_show_mode(device_settings(id), ShowMode::Always);
    set_device_name(device_settings(id), "Kept");
    ASSERT_TRUE(save_settings());
    settings_reset_for_testing();
    ASSERT_TRUE(load_settings(path.c_str()));
    EXPECT_EQ(always_shown_ids(), std::vector<int32_t>{id});
    EXPECT_EQ(device_name(device_settings(id)), "Kept");
    EXPECT_EQ(show_mode(device_settings(id)), ShowMode::Always);
}

INSTANTIATE_TEST_SUITE_P(Ids, AlwaysShownAfterRestart,
                         ::testing::Values(-1, INT32_MIN, INT32_MIN + 1, INT32_MAX, 0, 0x12345,
                                           static_cast<int32_t>(0xdeadbeef)),
                         [](const ::testing::TestParamInfo<int32_t>& row) {
                             char buf[16];
                             std::snprintf(buf, sizeof buf, "Id%08x",
                                           static_cast<unsigned>(row.param));
                             return std::string(buf);
                         });

TEST_F(Settings, LoadOnlyOnceAndSaveToTheFirstPath) {
    load("[Device 0001]\nName = One\n");
    std::string other = dir.file("other.conf");
    write_file(other, "[Device 0002]\nName = Two\n");
    EXPECT_FALSE(load_settings(other.c_str()));
    EXPECT_EQ(settings_path(), path);
    EXPECT_EQ(device_name(device_settings(2)), "Device #0002");
    set_device_name(device_settings(1), "Uno");
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = Uno\n\n\n");
    EXPECT_EQ(read_file(other), "[Device 0002]\nName = Two\n");
}

TEST_F(Settings, NamesThatDoNotFitOneLineAreCut) {
    load("");
    DeviceSettings* dev = device_settings(1);
    set_device_name(dev, "  Boiler room  ");
    EXPECT_EQ(device_name(dev), "Boiler room");
    set_device_name(dev, std::string(3000, 'n'));
    EXPECT_EQ(device_name(dev), std::string(1022 - 7, 'n'));
    // A cut never leaves half of a two-byte character.
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\xc3\xa9";
    set_line_name(dev, 3, wide);
    std::string got = line_name(dev, 3);
    EXPECT_EQ(got, wide.substr(0, 1012));
    set_line_name(dev, 2, "two\nlines");
    EXPECT_EQ(line_name(dev, 2), "two\nlines");
    ASSERT_TRUE(save_settings());
    settings_reset_for_testing();
    ASSERT_TRUE(load_settings(path.c_str()));
    EXPECT_EQ(device_name(device_settings(1)), std::string(1015, 'n'));
    EXPECT_EQ(line_name(device_settings(1), 3), got);
    EXPECT_EQ(line_name(device_settings(1), 2), "two\nlines");
}

TEST_F(Settings, ManufacturerNames) {
    using V = std::vector<std::string>;
    struct Row {
        const char* text;
        V names;
    } rows[] = {
        {"[Device 0001]\nName = x\n", {}},
        {"[Link]\nOther = x\n", {}},
        {"[Link]\nManufacturer = Example Switch http://www.example-switch.com\n",
         {"Example Switch http://www.example-switch.com"}},
        {"[Link]\nManufacturer = A\nManufacturer = \"B, Inc.\"\nManufacturer = C,D\n",
         {"A", "B, Inc.", "C", "D"}},
        {"[Link]\nManufacturer = \"say \"\"x\"\"\",,\n", {"say \"x\""}},
    };
    for (const Row& r : rows) {
        settings_reset_for_testing();
        load(r.text);
        EXPECT_EQ(settings_manufacturer_names(), r.names) << r.text;
    }
}

// ---- A file that could not be read is kept ------------------------------------------

TEST_F(Settings, UnreadableFileIsKeptBeforeTheFirstSave) {
    const std::string original =
        "[Device 0001]\nName = Before\nbroken line\n[Device 0002]\nName = After the bad line\n";
    write_file(path, original);
    EXPECT_FALSE(load_settings(path.c_str()));
    EXPECT_EQ(config_error_line(settings_store()), 3);
    EXPECT_EQ(device_name(device_settings(1)), "Before");
    EXPECT_EQ(device_name(device_settings(2)), "Device #0002");

    set_show_mode(device_settings(1), ShowMode::Never);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings());
    std::string said = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> files = folder_files();
    ASSERT_EQ(files.size(), 2u);
    const std::string& kept = files[1];
    ASSERT_EQ(kept.rfind("vekmonitor.conf.unreadable-", 0), 0u) << kept;
    EXPECT_EQ(kept.size(), std::string("vekmonitor.conf.unreadable-20261215-143000").size());
    // The tail after the bad line survives, byte for byte, in the kept file.
    EXPECT_EQ(read_file(dir.file(kept)), original);
    EXPECT_NE(said.find(dir.file(kept)), std::string::npos) << said;
    EXPECT_NE(said.find("line 3"), std::string::npos) << said;
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = Before\nShow = Never\n\n\n");

    // Later saves write over the new file without making more copies.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folder_files().size(), 2u);
}

TEST_F(Settings, SecondCopyInTheSameSecondGetsItsOwnName) {
    write_file(path, "junk\n");
    for (int i = 0; i < 3; ++i) {
        settings_reset_for_testing();
        write_file(path, "junk " + std::to_string(i) + "\n");
        EXPECT_FALSE(load_settings(path.c_str()));
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(save_settings());
        ::testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> files = folder_files();
    ASSERT_EQ(files.size(), 4u);
    std::string kept;
    for (size_t i = 1; i < files.size(); ++i) kept += read_file(dir.file(files[i]));
    std::sort(kept.begin(), kept.end());
    std::string expected = "junk 0\njunk 1\njunk 2\n";
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

TEST_F(Settings, MissingFileIsTheFirstRunAndKeepsNothing) {
    EXPECT_FALSE(load_settings(path.c_str()));
    EXPECT_STREQ(config_error_message(settings_store()), "couldn't open the file");
    set_device_name(device_settings(7), "New");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folder_files(), std::vector<std::string>{"vekmonitor.conf"});
}

TEST_F(Settings, NoSaveWhenTheUnreadableFileCannotBeKept) {
    // The settings path is a folder: it cannot be read, copied or replaced.
    fs::create_directory(path);
    EXPECT_FALSE(load_settings(path.c_str()));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_settings());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not saved"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(path));
}

// ---- Saving never damages the old file ------------------------------------------------

TEST_F(Settings, SaveIntoAMissingFolderFails) {
    std::string file = dir.file("plain");
    write_file(file, "x");
    std::string bad = file + "/vekmonitor.conf";  // "plain" is a file, not a folder
    EXPECT_FALSE(load_settings(bad.c_str()));
    EXPECT_EQ(settings_load_problem(),
              bad + " could not be read: Not a directory; none of it is used");
    set_device_name(device_settings(1), "x");
    const SaveOutcome o = save_and_listen();
    EXPECT_FALSE(o.ok);
    EXPECT_STREQ(config_error_message(settings_store()), "couldn't open the file");
    EXPECT_EQ(o.reports, std::vector<std::string>{"the settings were not saved to \"" + bad +
                                                  "\": no new file can be created in the folder "
                                                  "\"" +
                                                  file + "\" (Not a directory)"});
    EXPECT_EQ(read_file(file), "x");
}

TEST_F(Settings, SaveKeepsPermissionsAndLinks) {
    load("[Device 0001]\nName = a\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    set_device_name(device_settings(1), "b");
    ASSERT_TRUE(save_settings());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link the file it names is replaced and the link stays.
    settings_reset_for_testing();
    std::string link = dir.file("link.conf");
    fs::create_symlink(path, link);
    ASSERT_TRUE(load_settings(link.c_str()));
    set_device_name(device_settings(1), "c");
    ASSERT_TRUE(save_settings());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = c\n\n\n");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ConfigFile, WriteAndReadAFile) {
    TempDir dir;
    std::string path = dir.file("a.conf");
    ConfigStorePtr store(config_new());
    ASSERT_TRUE(config_set(store.get(), "D", "1", "k", "v"));
    ASSERT_TRUE(config_write(store.get(), path.c_str()));
    EXPECT_EQ(config_error_line(store.get()), -1);
    ConfigStorePtr back(config_new());
    ASSERT_TRUE(config_read(back.get(), path.c_str()));
    EXPECT_STREQ(config_get(back.get(), "D", "1", "k"), "v");
    EXPECT_FALSE(config_write(store.get(), (path + "/x").c_str()));
    EXPECT_STREQ(config_error_message(store.get()), "couldn't open the file");
}

}  // namespace
