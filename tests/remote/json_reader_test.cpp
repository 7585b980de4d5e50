// The strict JSON reader that takes what comes off the broker: what it reads, and the texts
// it refuses (every one of which a lax reader would take, or take differently).
#include "json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonReader, ReadsObjectsArraysStringsAndNumbers) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(
        " {\"request_id\":\"r1\",\"op\":\"set_outputs\",\"outputs\":[{\"line\":9,\"on\":true},"
        "{\"line\":0,\"on\":false}],\"n\":null,\"big\":-9223372036854775808,\"f\":1.5e3,"
        "\"name\":\"Caf\\u00e9 \\ud83d\\ude00 \\\"x\\\"\\n\"} ",
        &v, &error))
        << error;
    ASSERT_TRUE(v.IsObject());
    EXPECT_EQ(v.members.front().key, "request_id");  // in text order
    EXPECT_EQ(v.Find("op")->text, "set_outputs");
    const JsonValue* outputs = v.Find("outputs");
    ASSERT_TRUE(outputs != nullptr && outputs->IsArray());
    ASSERT_EQ(outputs->items.size(), 2u);
    EXPECT_EQ(outputs->items[0].Find("line")->integer, 9);
    EXPECT_TRUE(outputs->items[0].Find("on")->boolean);
    EXPECT_EQ(v.Find("n")->kind, JsonValue::Kind::Null);
    EXPECT_EQ(v.Find("big")->integer, INT64_MIN);
    EXPECT_EQ(v.Find("f")->kind, JsonValue::Kind::Number);  // not an exact integer
    EXPECT_EQ(v.Find("name")->text, "Caf\xc3\xa9 \xf0\x9f\x98\x80 \"x\"\n");
    EXPECT_EQ(v.Find("missing"), nullptr);
    EXPECT_EQ(outputs->Find("line"), nullptr) << "an array has no members";
}

TEST(JsonReader, NestingUpToTheBoundIsRead) {
    JsonValue v;
    std::string error;
    const std::string deep = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    EXPECT_TRUE(json_parse(deep, &v, &error)) << error;
}

struct Refused {
    const char* name;
    std::string text;
    const char* error;  // part of the message
};

class JsonRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(JsonRefuses, TextThatIsNotExactlyOneValue) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = "untouched";
    std::string error;
    EXPECT_FALSE(json_parse(GetParam().text, &v, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(v.text, "untouched") << "a failed read leaves the value alone";
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonRefuses,
    ::testing::Values(
        Refused{"Empty", "", "ends where a value should be"},
        Refused{"OnlySpace", "  \n", "ends where a value should be"},
        Refused{"TextAfterTheValue", "{} {}", "text after the value"},
        Refused{"TrailingComma", "[1,]", "not a JSON value"},
        Refused{"TrailingCommaInObject", "{\"a\":1,}", "expected a key"},
        // Two readers of a request must never disagree on which value a key has.
        Refused{"DuplicateKey", "{\"op\":\"read_config\",\"op\":\"factory_defaults\"}",
                "appears twice"},
        Refused{"TooDeep",
                std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']'),
                "nested too deeply"},
        Refused{"TooDeepObjects", std::string(100000, '['), "nested too deeply"},
        Refused{"SingleQuotes", "{'a':1}", "expected a key"},
        Refused{"UnquotedKey", "{a:1}", "expected a key"},
        Refused{"LeadingZero", "01", "text after the value"},
        Refused{"BarePoint", "1.", "digits after its point"},
        Refused{"NoIntegerPart", ".5", "not a JSON value"},
        Refused{"PlusSign", "+1", "not a JSON value"}, Refused{"NaN", "NaN", "not a JSON value"},
        Refused{"Capitalised", "True", "not a JSON value"},
        Refused{"RawControlCharacter", "\"a\tb\"", "control character"},
        Refused{"RawNul", std::string("\"a\0b\"", 5), "control character"},
        Refused{"UnknownEscape", "\"\\x41\"", "unknown escape"},
        Refused{"ShortUnicodeEscape", "\"\\u12\"", "four hexadecimal digits"},
        Refused{"LoneHighSurrogate", "\"\\ud83d\"", "lone high surrogate"},
        Refused{"LoneLowSurrogate", "\"\\ude00\"", "lone low surrogate"},
        Refused{"Unterminated", "\"abc", "closing quote"},
        Refused{"InvalidUtf8", "\"\xc3\x28\"", "not valid UTF-8"},
        Refused{"OverlongUtf8", "\"\xc0\xaf\"", "not valid UTF-8"},
        Refused{"MissingColon", "{\"a\" 1}", "expected ':'"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(JsonReader, ANumberBeyond64BitsIsANumberWithoutExactValue) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse("18446744073709551616", &v, &error)) << error;
    EXPECT_EQ(v.kind, JsonValue::Kind::Number);
    EXPECT_FALSE(v.IsInteger());
}

}  // namespace
