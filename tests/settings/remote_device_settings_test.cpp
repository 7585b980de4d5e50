// Show modes of other computers' switches: kept per node and Id in sections of their own,
// apart from this computer's "[Device ID]" sections, and read back after a save.
#include "remote_device_settings.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace settings_test {
namespace {

TEST(RemoteDeviceKey, ReadsBackExactlyWhatItWrites) {
    struct Row {
        const char* key;
        bool ok;
        const char* node;
        int32_t id;
    };
    const Row rows[] = {
        {"boiler-pc/1a2b", true, "boiler-pc", 0x1a2b},
        {"garage/0c01", true, "garage", 0x0c01},
        {"a/ffffffff", true, "a", -1},
        {"a/b/1a2b", true, "a/b", 0x1a2b},  // refused earlier, as a node, by the window
        {"boiler-pc/c01", false, "", 0},    // not as %04x writes it
        {"boiler-pc/1A2B", false, "", 0},
        {"boiler-pc/", false, "", 0},
        {"/1a2b", false, "", 0},
        {"boiler-pc", false, "", 0},
        {"boiler-pc/1a2b ", false, "", 0},
    };
    for (const Row& row : rows) {
        std::string node;
        int32_t id = 0;
        EXPECT_EQ(parse_remote_device_key(row.key, &node, &id), row.ok) << row.key;
        if (!row.ok) continue;
        EXPECT_EQ(node, row.node) << row.key;
        EXPECT_EQ(id, row.id) << row.key;
        EXPECT_EQ(remote_device_key(node, id), row.key);
    }
}

TEST_F(Settings, RemoteShowModesAreKeptPerNodeAndIdApartFromLocalOnes) {
    load("[Device 1a2b]\nName = Workshop\nShow = Always\n");
    EXPECT_EQ(remote_show_mode("boiler-pc", 0x1a2b), ShowMode::Default);

    set_remote_show_mode("boiler-pc", 0x1a2b, ShowMode::Never);
    set_remote_show_mode("garage", 0x1a2b, ShowMode::Always);
    set_remote_show_mode("cellar", 0x0c01, ShowMode::Always);
    ASSERT_TRUE(save_settings());

    // The same Id on this computer and on two others: three different switches.
    EXPECT_EQ(show_mode(device_settings(0x1a2b)), ShowMode::Always);
    EXPECT_EQ(always_shown_ids(), std::vector<int32_t>{0x1a2b});

    settings_reset_for_testing();
    ASSERT_TRUE(load_settings(path.c_str()));
    EXPECT_EQ(remote_show_mode("boiler-pc", 0x1a2b), ShowMode::Never);
    EXPECT_EQ(remote_show_mode("garage", 0x1a2b), ShowMode::Always);
    EXPECT_EQ(remote_show_mode("garage", 0x0c01), ShowMode::Default);
    using List = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(remote_switches_with_mode(ShowMode::Always),
              (List{{"garage", 0x1a2b}, {"cellar", 0x0c01}}));
    EXPECT_EQ(remote_switches_with_mode(ShowMode::Never), (List{{"boiler-pc", 0x1a2b}}));
    EXPECT_EQ(show_mode(device_settings(0x1a2b)), ShowMode::Always);
    EXPECT_EQ(device_name(device_settings(0x1a2b)), "Workshop");
}

TEST_F(Settings, RemoteSectionsThatDoNotReadBackAreSkippedAndKept) {
    load(
        "[RemoteDevice garage/c01]\nShow = Always\n"
        "[RemoteDevice garage/0c01]\nShow = always\n");
    using List = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(remote_switches_with_mode(ShowMode::Always), (List{{"garage", 0x0c01}}));
    // A node with white space would not read back as a section name: nothing is kept.
    set_remote_show_mode("bad node", 0x1a2b, ShowMode::Always);
    ASSERT_TRUE(save_settings());
    const std::string text = vek_test::read_file(path);
    EXPECT_NE(text.find("[RemoteDevice garage/c01]"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad node"), std::string::npos) << text;
}

}  // namespace
}  // namespace settings_test
