// Names as text: which bytes count as UTF-8, and the Latin-1 reading of the rest.
#include "text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    const char* label;
    std::string bytes;
    bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, MatchesTheStandard) {
    EXPECT_EQ(utf8_valid(GetParam().bytes), GetParam().valid);
    // Whatever the input, the text handed on is valid, and valid text is kept as it is.
    const std::string text = utf8_from_settings(GetParam().bytes);
    EXPECT_TRUE(utf8_valid(text));
    if (GetParam().valid) {
        EXPECT_EQ(text, GetParam().bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Validity,
                         ::testing::Values(Utf8Case{"Empty", "", true},
                                           Utf8Case{"Ascii", "Pump 3", true},
                                           Utf8Case{"TwoByte",
                                                    "K\xc3\xbc"
                                                    "che",
                                                    true},
                                           Utf8Case{"ThreeByte", "\xe2\x82\xac", true},
                                           Utf8Case{"FourByteMax", "\xf4\x8f\xbf\xbf", true},
                                           Utf8Case{"Latin1",
                                                    "K\xfc"
                                                    "che",
                                                    false},
                                           Utf8Case{"EncodedSurrogate", "\xed\xa0\x80", false},
                                           Utf8Case{"AboveU10FFFF", "\xf4\x90\x80\x80", false},
                                           Utf8Case{"OverlongSlash", "\xc0\xaf", false},
                                           Utf8Case{"OverlongThreeByte", "\xe0\x80\xaf", false},
                                           Utf8Case{"TruncatedAtEnd", "ab\xe2\x82", false},
                                           Utf8Case{"LoneContinuation", "\x80", false},
                                           Utf8Case{"LeadF8", "\xf8\x88\x80\x80\x80", false},
                                           Utf8Case{"NulInside", std::string("a\0b", 3), true}),
                         [](const ::testing::TestParamInfo<Utf8Case>& p) {
                             return std::string(p.param.label);
                         });

TEST(Utf8FromSettings, ReadsInvalidTextByteForByteAsLatin1) {
    EXPECT_EQ(utf8_from_settings("K\xfc"
                                 "che"),
              "K\xc3\xbc"
              "che");
    EXPECT_EQ(utf8_from_settings("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80");
}

}  // namespace
