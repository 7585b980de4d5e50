// Configuration edits (vekctl config --set, the request bodies): applied the way the Tune
// and register dialogs build their words, read from KEY=VALUE and from JSON, and written
// back as JSON that reads as the same edit.
#include "config_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ApplyRow {
    const char* name;
    std::vector<std::string> sets;  // KEY=VALUE
    uint32_t current;               // the word the switch holds
    uint32_t written;               // the word written
};

enum class Word { User, Hardware, Register3 };

uint32_t applied(const ConfigEdit& edit, Word word, uint32_t current) {
    switch (word) {
        case Word::User:
            return apply_user_edit(edit.user, current);
        case Word::Hardware:
            return apply_hardware_edit(edit.hardware, current);
        case Word::Register3:
            break;
    }
    return apply_register_edit(edit.registers[3], current);
}

ConfigEdit assigned(const std::vector<std::string>& sets) {
    ConfigEdit edit;
    for (const std::string& s : sets) {
        std::string why;
        const size_t eq = s.find('=');
        EXPECT_TRUE(config_edit_assign(s.substr(0, eq), s.substr(eq + 1), &edit, &why))
            << s << ": " << why;
    }
    return edit;
}

class ApplyEdit : public ::testing::TestWithParam<std::pair<Word, ApplyRow>> {};

TEST_P(ApplyEdit, WritesWhatTheDialogWouldWrite) {
    const auto& [word, row] = GetParam();
    const ConfigEdit edit = assigned(row.sets);
    EXPECT_EQ(applied(edit, word, row.current), row.written)
        << std::hex << applied(edit, word, row.current);

    // The same edit through a request body gives the same word.
    std::string fields;
    switch (word) {
        case Word::User:
            fields = user_edit_json(edit.user);
            break;
        case Word::Hardware:
            fields = hardware_edit_json(edit.hardware);
            break;
        case Word::Register3:
            fields = register_edit_json(edit.registers[3]);
            break;
    }
    JsonValue body;
    std::string error;
    ASSERT_TRUE(json_parse("{" + fields.substr(1) + "}", &body, &error)) << error << fields;
    ConfigEdit back;
    std::string field;
    const bool read = word == Word::User ? user_edit_from_json(body, &back.user, &field, &error)
                      : word == Word::Hardware
                          ? hardware_edit_from_json(body, &back.hardware, &field, &error)
                          : register_edit_from_json(body, &back.registers[3], &field, &error);
    ASSERT_TRUE(read) << field << " " << error << "\n" << fields;
    EXPECT_EQ(applied(back, word, row.current), row.written) << fields;
}

INSTANTIATE_TEST_SUITE_P(
    Config, ApplyEdit,
    ::testing::Values(
        // A delay keeps the options the switch has.
        std::pair{Word::User, ApplyRow{"Delay", {"input_line_delay=5"}, 0x00C4011E, 0x00C40105}},
        // Bits no dialog shows are written as 0, as the Tune dialog's "Save" writes them.
        std::pair{Word::User, ApplyRow{"OptionOffClearsHiddenBits",
                                       {"enable_usb_output_stream=off"},
                                       0xFF00011E,
                                       0x0000001E}},
        std::pair{Word::User, ApplyRow{"OptionOn", {"scan_1wire_bus=on"}, 0x1E, 0x0080001E}},
        std::pair{Word::User, ApplyRow{"WholeWordAsGiven", {"user_word=ffffffff"}, 0, 0xFFFFFFFF}},
        std::pair{
            Word::User,
            ApplyRow{"WordThenField", {"user_word=0xc4011e", "input_line_delay=7"}, 0, 0x00C40107}},
        std::pair{
            Word::Hardware,
            ApplyRow{"TactKeepsSlotsClearsMiddle", {"tact_length=1"}, 0x4600FFF4, 0x000100F4}},
        std::pair{Word::Hardware, ApplyRow{"SlotTakenOut", {"slot1=none"}, 0x460000F4, 0x46000004}},
        std::pair{Word::Hardware, ApplyRow{"TheDialogsExample",
                                           {"tact_length=17920", "slot0=input", "slot1=output"},
                                           0,
                                           0x460000F4}},
        // The register dialog's example: editing the ON code gives the OFF code its high
        // byte; bits 31, 25 and 24 are not carried over.
        std::pair{Word::Register3, ApplyRow{"OnActionSharesItsHighByte",
                                            {"registers.3.on_action=ab12"},
                                            0x12345678,
                                            0x10AB5612}},
        std::pair{Word::Register3, ApplyRow{"OffActionSharesItsHighByte",
                                            {"registers.3.off_action=0x00ff"},
                                            0x12345678,
                                            0x1000FF78}},
        std::pair{
            Word::Register3,
            ApplyRow{
                "Option", {"registers.3.output_message_when_looped=on"}, 0x12345678, 0x18345678}},
        std::pair{Word::Register3,
                  ApplyRow{"ValueAsGiven", {"registers.3=ffffffff"}, 0, 0xFFFFFFFF}}),
    [](const auto& p) { return std::string(p.param.second.name); });

TEST(ConfigEdit, AnEditOfNothingLeavesEveryWordAsItIs) {
    const ConfigEdit edit;
    EXPECT_FALSE(edit.user.Any());
    EXPECT_FALSE(edit.hardware.Any());
    EXPECT_EQ(apply_user_edit(edit.user, 0xFF00011E), 0xFF00011Eu);
    EXPECT_EQ(apply_hardware_edit(edit.hardware, 0x4600FFF4), 0x4600FFF4u);
    EXPECT_EQ(apply_register_edit(edit.registers[0], 0x92345678), 0x92345678u);
}

struct BadAssignment {
    const char* key;
    const char* value;
    const char* why;
};

TEST(ConfigEdit, ABadKeyOrValueIsNamed) {
    const BadAssignment rows[] = {
        {"input_line_delay", "256", "0 to 255"},
        {"input_line_delay", "-1", "0 to 255"},
        {"input_line_delay", "", "0 to 255"},
        {"tact_length", "65536", "0 to 65535"},
        {"slot0", "maybe", "none, input or output"},
        {"scan_1wire_bus", "yes", "on or off"},
        {"user_word", "123456789", "hexadecimal"},
        {"user_word", "0x", "hexadecimal"},
        {"registers.3.on_action", "10000", "0 to ffff"},
        {"registers.8.on_action", "1", "unknown configuration key"},
        {"registers.3.keep_parity", "on", "unknown configuration key"},
        {"registers.", "1", "unknown configuration key"},
        {"registers.3x", "1", "unknown configuration key"},
        {"Input_Line_Delay", "1", "unknown configuration key"},
        {"info_word", "1", "unknown configuration key"},
    };
    for (const BadAssignment& row : rows) {
        ConfigEdit edit;
        std::string why;
        EXPECT_FALSE(config_edit_assign(row.key, row.value, &edit, &why)) << row.key;
        EXPECT_NE(why.find(row.why), std::string::npos) << row.key << ": " << why;
        EXPECT_NE(why.find(row.key), std::string::npos) << why;
    }
}

TEST(ConfigEdit, TwoActionCodesWithDifferentHighBytesAreRefused) {
    const ConfigEdit edit = assigned({"registers.1.on_action=ab12", "registers.1.off_action=cd34"});
    std::string why;
    EXPECT_FALSE(register_edit_valid(edit.registers[1], &why));
    EXPECT_NE(why.find("high byte"), std::string::npos) << why;

    JsonValue body;
    ASSERT_TRUE(json_parse(R"({"on_action":"ab12","off_action":"cd34"})", &body, &why));
    RegisterEdit reg;
    std::string field;
    EXPECT_FALSE(register_edit_from_json(body, &reg, &field, &why));
    EXPECT_EQ(field, "off_action");
}

struct BadField {
    const char* name;
    const char* body;
    const char* field;
};

class JsonEditRefuses : public ::testing::TestWithParam<BadField> {};

TEST_P(JsonEditRefuses, NamesTheField) {
    JsonValue body;
    std::string why;
    ASSERT_TRUE(json_parse(GetParam().body, &body, &why)) << why;
    ConfigEdit edit;
    std::string field;
    const bool ok = user_edit_from_json(body, &edit.user, &field, &why) &&
                    hardware_edit_from_json(body, &edit.hardware, &field, &why) &&
                    register_edit_from_json(body, &edit.registers[0], &field, &why);
    EXPECT_FALSE(ok);
    EXPECT_EQ(field, GetParam().field) << why;
    EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Config, JsonEditRefuses,
    ::testing::Values(
        BadField{"DelayAsText", R"({"input_line_delay":"30"})", "input_line_delay"},
        BadField{"DelayFraction", R"({"input_line_delay":3.5})", "input_line_delay"},
        BadField{"DelayNegative", R"({"input_line_delay":-1})", "input_line_delay"},
        BadField{"WordAsNumber", R"({"user_word":12})", "user_word"},
        BadField{"WordWithSign", R"({"user_word":"-1"})", "user_word"},
        BadField{"UnknownOption", R"({"options":{"scan_bus":true}})", "options.scan_bus"},
        BadField{"OptionNotBool", R"({"options":{"scan_1wire_bus":1}})", "options.scan_1wire_bus"},
        BadField{"OptionsNotObject", R"({"options":[]})", "options"},
        BadField{"SlotThree", R"({"slots":[{"slot":2,"module":"input"}]})", "slots"},
        BadField{"SlotModule", R"({"slots":[{"slot":1,"module":"relay"}]})", "slots.1.module"},
        BadField{"SlotCode", R"({"slots":[{"slot":0,"code":7}]})", "slots.0.code"},
        BadField{"SlotDisagrees", R"({"slots":[{"slot":0,"code":4,"module":"output"}]})",
                 "slots.0"},
        BadField{"TactTooBig", R"({"tact_length":70000})", "tact_length"},
        BadField{"ActionTooBig", R"({"on_action":"12345"})", "on_action"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
