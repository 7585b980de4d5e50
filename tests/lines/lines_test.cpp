// The numbering every program shares: each line's slot, input number and kind for the
// modules a switch can hold, and the Id's text form read back exactly.
#include <gtest/gtest.h>

#include <string>

#include "vek_lines.h"

namespace {

struct LineRow {
    int line;
    int slot;
    int input;
    // The kind with slot 0 / slot 1 holding: input / output, then output / input, then
    // none / none.
    int kind_in_out, kind_out_in, kind_none;
};

constexpr int N = kModuleNone, I = kModuleInput, O = kModuleOutput;

class Lines : public ::testing::TestWithParam<LineRow> {};

TEST_P(Lines, SlotInputAndKind) {
    const LineRow& r = GetParam();
    EXPECT_EQ(line_slot(r.line), r.slot);
    EXPECT_EQ(input_of_line(r.line), r.input);
    if (r.input >= 0) {
        EXPECT_EQ(line_of_input(r.input), r.line) << "the inverse";
    }
    EXPECT_EQ(line_kind_of(r.line, I, O), r.kind_in_out);
    EXPECT_EQ(line_kind_of(r.line, O, I), r.kind_out_in);
    EXPECT_EQ(line_kind_of(r.line, N, N), r.kind_none);
}

INSTANTIATE_TEST_SUITE_P(Vocabulary, Lines,
                         ::testing::Values(LineRow{0, -1, -1, O, O, O}, LineRow{3, -1, -1, O, O, O},
                                           LineRow{4, 0, 0, I, O, N}, LineRow{7, 0, 3, I, O, N},
                                           // Slot 1's lines are inputs 4..7 whatever slot 0 holds.
                                           LineRow{8, 1, 4, O, I, N}, LineRow{11, 1, 7, O, I, N},
                                           LineRow{12, -1, -1, N, N, N},
                                           LineRow{-1, -1, -1, O, O, O}),
                         [](const auto& p) {
                             return p.param.line < 0 ? std::string("Minus1")
                                                     : "Line" + std::to_string(p.param.line);
                         });

TEST(Lines, InputsOutsideTheRangeHaveNoLine) {
    EXPECT_EQ(line_of_input(-1), -1);
    EXPECT_EQ(line_of_input(8), -1);
    EXPECT_EQ(line_of_input(0), 4);
    EXPECT_EQ(line_of_input(7), 11);
}

struct IdRow {
    const char* name;
    const char* text;
    bool reads;
    int32_t id;  // when it reads
};

void PrintTo(const IdRow& r, std::ostream* os) { *os << r.name; }

class IdText : public ::testing::TestWithParam<IdRow> {};

// Only the exact form that device_id_text writes reads back; it reads back to the same Id.
TEST_P(IdText, ReadsOnlyTheFormItWrites) {
    const IdRow& r = GetParam();
    int32_t id = 77;
    EXPECT_EQ(parse_device_id_text(r.text, &id), r.reads);
    if (r.reads) {
        EXPECT_EQ(id, r.id);
        EXPECT_EQ(device_id_text(id), r.text);
    } else {
        EXPECT_EQ(id, 77) << "untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vocabulary, IdText,
    ::testing::Values(
        IdRow{"FourDigits", "1a2b", true, 0x1a2b}, IdRow{"PaddedToFour", "0012", true, 0x12},
        IdRow{"Zero", "0000", true, 0}, IdRow{"FiveDigits", "12345", true, 0x12345},
        IdRow{"Negative", "ffffffff", true, -1}, IdRow{"Lowest", "80000000", true, INT32_MIN},
        IdRow{"UpperCase", "1A2B", false, 0}, IdRow{"TooShort", "12", false, 0},
        IdRow{"PaddedBeyondFour", "01234", false, 0}, IdRow{"NineDigits", "100000000", false, 0},
        IdRow{"Prefix", "0x12", false, 0}, IdRow{"Sign", "+123", false, 0},
        IdRow{"Blank", " 1a2b", false, 0}, IdRow{"Empty", "", false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
