#include "number_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct UnsignedCase {
    std::string text;
    int base;
    std::optional<uint32_t> expected;  // nullopt: the read fails
};

TEST(NumberRules, WholeUnsigned) {
    const UnsignedCase cases[] = {
        {"30", 10, 30u},
        {" 7", 10, 7u},
        {"\t+7", 10, 7u},
        {"7 ", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"   ", 10, std::nullopt},
        {"abc", 10, std::nullopt},
        {"12g", 16, std::nullopt},
        {"-1", 10, 0xFFFFFFFFu},
        {"-0", 10, 0u},
        {"- 1", 10, std::nullopt},
        {"+", 10, std::nullopt},
        {"4294967295", 10, 0xFFFFFFFFu},
        {"4294967296", 10, std::nullopt},
        {"0x1A2B", 16, 0x1A2Bu},
        {"0X1a2b", 16, 0x1A2Bu},
        {"1A2B", 16, 0x1A2Bu},
        {"0x", 16, std::nullopt},
        {"0xg", 16, std::nullopt},
        {"0x1A2B", 10, std::nullopt},
        {"ffffffff", 16, 0xFFFFFFFFu},
        {"100000000", 16, std::nullopt},
        {"0000000000000001", 16, 1u},
        {"70000", 10, 70000u},
        {"1e3", 10, std::nullopt},
    };
    for (const UnsignedCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" base " + std::to_string(c.base));
        uint32_t value = 12345;
        const bool ok = parse_whole_unsigned(c.text, c.base, &value);
        EXPECT_EQ(ok, c.expected.has_value());
        if (ok && c.expected) {
            EXPECT_EQ(value, *c.expected);
        }
        if (!ok) {
            EXPECT_EQ(value, 12345u) << "a failed read leaves the output alone";
        }
    }
}

struct SignedCase {
    std::string text;
    int base;
    std::optional<int32_t> expected;
};

TEST(NumberRules, WholeSigned) {
    const SignedCase cases[] = {
        {"3478", 16, 0x3478},
        {"ab12", 16, 0xAB12},
        {"0x12", 16, 0x12},
        {"0x", 16, std::nullopt},
        {"-", 16, std::nullopt},
        {"-1", 16, -1},
        {"-3478", 16, -0x3478},
        {"", 16, std::nullopt},
        {"3478g", 16, std::nullopt},
        {"7fffffff", 16, 0x7FFFFFFF},
        {"80000000", 16, std::nullopt},
        {"-80000000", 16, INT32_MIN},
        {"-80000001", 16, std::nullopt},
        {" 12", 10, 12},
        {"12 ", 10, std::nullopt},
    };
    for (const SignedCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" base " + std::to_string(c.base));
        int32_t value = 12345;
        const bool ok = parse_whole_signed(c.text, c.base, &value);
        EXPECT_EQ(ok, c.expected.has_value());
        if (ok && c.expected) {
            EXPECT_EQ(value, *c.expected);
        }
    }
}

TEST(NumberRules, BadBaseFails) {
    uint32_t u = 0;
    int32_t s = 0;
    EXPECT_FALSE(parse_whole_unsigned("1", 1, &u));
    EXPECT_FALSE(parse_whole_unsigned("1", 37, &u));
    EXPECT_FALSE(parse_whole_signed("1", 0, &s));
}

}  // namespace
