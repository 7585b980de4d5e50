// The bridge's memory of where it published: written whole, read back only when every value
// is one the settings would take.
#include "published_place.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

TEST(PublishedPlace, ReadsBackWhatWasWrittenAndReplacesItWhole) {
    vek_test::TempDir dir;
    EXPECT_FALSE(read_published_place(dir.path().string()).has_value());
    std::string why;
    const PublishedPlace first{"mqtts://broker.lan:8883", "home/vek", "pi-4"};
    ASSERT_TRUE(write_published_place(dir.path().string(), first, &why)) << why;
    EXPECT_EQ(read_published_place(dir.path().string()), first);
    const PublishedPlace second{"mqtt://localhost:1883", "vek", "cellar"};
    ASSERT_TRUE(write_published_place(dir.path().string(), second, &why)) << why;
    EXPECT_EQ(read_published_place(dir.path().string()), second);
    EXPECT_FALSE(write_published_place(dir.file("missing-folder"), second, &why));
    EXPECT_NE(why.find("missing-folder"), std::string::npos) << why;
}

struct BadRow {
    const char* name;
    const char* text;
};

class PublishedPlaceFile : public ::testing::TestWithParam<BadRow> {};

// The file is the bridge's own, but what it names becomes topics to clear: nothing is
// taken from a file that is not what the bridge writes.
TEST_P(PublishedPlaceFile, IsNotTakenWhenAValueWouldBeRefused) {
    vek_test::TempDir dir;
    vek_test::write_file(dir.file("published"), GetParam().text);
    EXPECT_FALSE(read_published_place(dir.path().string()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, PublishedPlaceFile,
    ::testing::Values(BadRow{"NodeWithSlash", "broker=mqtt://h\ntopic=vek\nnode=a/b\n"},
                      BadRow{"NodeWildcard", "broker=mqtt://h\ntopic=vek\nnode=#\n"},
                      BadRow{"TopicWildcard", "broker=mqtt://h\ntopic=vek/+\nnode=a\n"},
                      BadRow{"NoNode", "broker=mqtt://h\ntopic=vek\n"},
                      BadRow{"BadBroker", "broker=http://h\ntopic=vek\nnode=a\n"},
                      BadRow{"UnknownKey", "broker=mqtt://h\ntopic=vek\nnode=a\nx=y\n"},
                      BadRow{"NotKeyValue", "garbage\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
