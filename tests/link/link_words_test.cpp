// The formulas of the configuration words: decoding and building each word field by field,
// with the values the dialogs and vekctl rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "option_tables.h"
#include "vek_words.h"

namespace {

struct HardwareCase {
    const char* name;
    uint32_t tact;
    int slot0;
    int slot1;
    uint32_t word;
};

class HardwareWords : public ::testing::TestWithParam<HardwareCase> {};

TEST_P(HardwareWords, BuildAndRead) {
    const HardwareCase& c = GetParam();
    EXPECT_EQ(link_hw_word(c.tact, c.slot0, c.slot1), c.word);
    EXPECT_EQ(link_hw_tact_length(c.word), c.tact & 0xFFFF);
    EXPECT_EQ(link_hw_slot_module(c.word, 0), c.slot0 & 0xF);
    EXPECT_EQ(link_hw_slot_module(c.word, 1), c.slot1 & 0xF);
}

INSTANTIATE_TEST_SUITE_P(
    Link, HardwareWords,
    ::testing::Values(HardwareCase{"InputAndOutput", 17920, 4, 15, 0x460000F4},
                      HardwareCase{"NoModules", 0, 0, 0, 0},
                      HardwareCase{"TactBeyondSixteenBits", 70000, 4, 4, 0x11700044},
                      HardwareCase{"UnknownCodesKept", 1, 10, 7, 0x0001007A},
                      HardwareCase{"LongestTact", 65535, 15, 15, 0xFFFF00FF}),
    [](const ::testing::TestParamInfo<HardwareCase>& p) { return std::string(p.param.name); });

TEST(LinkWords, SlotOtherThanZeroOrOneHasNoModule) {
    EXPECT_EQ(link_hw_slot_module(0xFFFFFFFF, 2), 0);
    EXPECT_EQ(link_hw_slot_module(0xFFFFFFFF, -1), 0);
}

TEST(LinkWords, UserWordKeepsOnlyItsOptionsAndTheDelaysLowByte) {
    EXPECT_EQ(link_user_delay(0x00C4011E), 30u);
    EXPECT_EQ(link_user_word(0x00C40100, 30), 0x00C4011Eu);
    EXPECT_EQ(link_user_word(0, 300), 44u) << "300 keeps its low byte";
    EXPECT_EQ(link_user_word(0xFFFFFFFF, 0), 0x00FC0300u) << "bits no option owns are 0";
    uint32_t all = 0;
    for (const OptionBit* o = user_config_options; o->label != nullptr; ++o) all |= o->mask;
    EXPECT_EQ(all, 0x00FC0300u);
}

struct ReactionCase {
    const char* name;
    uint32_t reg;
    uint32_t on;
    uint32_t off;
    uint32_t rebuilt;  // link_reaction_word of the register's options and codes
};

class ReactionWords : public ::testing::TestWithParam<ReactionCase> {};

TEST_P(ReactionWords, ActionCodesShareTheirHighByte) {
    const ReactionCase& c = GetParam();
    EXPECT_EQ(link_reaction_on_action(c.reg), c.on);
    EXPECT_EQ(link_reaction_off_action(c.reg), c.off);
    EXPECT_EQ(link_reaction_word(c.reg, c.on, c.off), c.rebuilt);
}

INSTANTIATE_TEST_SUITE_P(
    Link, ReactionWords,
    ::testing::Values(
        // Bits 31, 25 and 24 belong to no option and are not carried over.
        ReactionCase{"OnlyParityKept", 0x12345678, 0x3478, 0x3456, 0x10345678},
        ReactionCase{"AllOptions", 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0x7CFFFFFF},
        ReactionCase{"Zero", 0, 0, 0, 0},
        ReactionCase{"IncrementWhenLooped", 0x40000001, 0x0001, 0x0000, 0x40000001}),
    [](const ::testing::TestParamInfo<ReactionCase>& p) { return std::string(p.param.name); });

TEST(LinkWords, ReactionWordTakesTheHighByteFromTheOffCode) {
    // The register dialog's edit of the ON code to ab12 sets the OFF code to ab56.
    EXPECT_EQ(link_reaction_word(0x10000000, 0xAB12, 0xAB56), 0x10AB5612u);
    EXPECT_EQ(link_reaction_word(0, 0xFF12, 0x0056), 0x00005612u);
}

TEST(LinkWords, OptionKeysAreUniqueSnakeCase) {
    for (const OptionBit* table : {user_config_options, reaction_options}) {
        for (const OptionBit* a = table; a->label != nullptr; ++a) {
            const std::string key = a->key;
            EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                      std::string::npos)
                << key;
            for (const OptionBit* b = a + 1; b->label != nullptr; ++b) EXPECT_NE(key, b->key);
        }
    }
}

}  // namespace
