// json_string: one quoting for every JSON the programs write (vekctl, the bridge's payloads
// and event log): valid JSON whatever the bytes, and no control character raw.
#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mini_json.h"

namespace {

struct QuoteRow {
    const char* name;
    std::string bytes;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<QuoteRow> {};

TEST_P(JsonString, QuotesAndEscapesControlCharacters) {
    const QuoteRow& row = GetParam();
    const std::string quoted = json_string(row.bytes);
    EXPECT_EQ(quoted, row.json);
    mini_json::Value v;
    std::string error;
    ASSERT_TRUE(mini_json::parse(quoted, &v, &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Json, JsonString,
                         ::testing::Values(QuoteRow{"Plain", "Boiler room", "\"Boiler room\""},
                                           QuoteRow{"QuoteAndBackslash", "a\"b\\c",
                                                    "\"a\\\"b\\\\c\""},
                                           QuoteRow{"LineEnds", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
                                           QuoteRow{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                                           QuoteRow{"UnitSeparator", "a\x1f", "\"a\\u001f\""},
                                           QuoteRow{"Escape", "\x1b[2J", "\"\\u001b[2J\""},
                                           QuoteRow{"Delete", "a\x7f", "\"a\\u007f\""},
                                           QuoteRow{"C1Csi",
                                                    "a\xc2\x9b"
                                                    "2J",
                                                    "\"a\\u009b2J\""},
                                           QuoteRow{"C1Next", "\xc2\x85", "\"\\u0085\""},
                                           QuoteRow{"NoBreakSpaceKept",
                                                    "a\xc2\xa0"
                                                    "b",
                                                    "\"a\xc2\xa0"
                                                    "b\""},
                                           QuoteRow{"Utf8Kept",
                                                    "K\xc3\xbc"
                                                    "che",
                                                    "\"K\xc3\xbc"
                                                    "che\""},
                                           QuoteRow{"Latin1Read",
                                                    "K\xfc"
                                                    "che",
                                                    "\"K\xc3\xbc"
                                                    "che\""},
                                           QuoteRow{"Latin1C1Escaped", "a\x85", "\"a\\u0085\""}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
