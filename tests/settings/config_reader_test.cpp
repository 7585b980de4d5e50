// The settings file reader: line classification, headers, dictionary lines, continuation
// lines, the line limit and the six failure messages with their line numbers.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "config_store.h"

namespace {

struct Expect {
    const char* type;
    const char* name;
    const char* key;
    std::string value;
};

struct ReadCase {
    const char* what;
    std::string text;
    bool ok;
    int error_line;       // -1 when the read succeeds
    const char* message;  // "" when the read succeeds
    std::vector<Expect> expect;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

std::string case_name(const ::testing::TestParamInfo<ReadCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::string line_of(size_t length, char fill = 'v') {
    // "k = " followed by fill characters, length characters in all (without line feed).
    return "k = " + std::string(length - 4, fill);
}

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ReadsAsDocumented) {
    const ReadCase& c = GetParam();
    ConfigStorePtr store(config_new());
    EXPECT_EQ(config_read_text(store.get(), c.text), c.ok) << c.what;
    EXPECT_EQ(config_error_line(store.get()), c.error_line) << c.what;
    EXPECT_STREQ(config_error_message(store.get()), c.message) << c.what;
    for (const Expect& e : c.expect)
        EXPECT_EQ(config_get(store.get(), e.type, e.name, e.key), e.value)
            << c.what << ": " << e.key;
}

const char* kSyntax = "invalid dictionary line syntax";
const char* kHeader = "invalid header syntax";

INSTANTIATE_TEST_SUITE_P(
    DictionaryLines, ReadTable,
    ::testing::Values(
        ReadCase{"key=value is one word", "[D 1]\nkey=value\n", false, 2, kSyntax, {}},
        ReadCase{"key= value", "[D 1]\nkey= value\n", false, 2, kSyntax, {}},
        ReadCase{"key =value", "[D 1]\nkey =value\n", true, -1, "", {{"D", "1", "key", "value"}}},
        ReadCase{
            "tabs around =", "[D 1]\nkey\t=\tvalue\n", true, -1, "", {{"D", "1", "key", "value"}}},
        ReadCase{"key alone", "[D 1]\nkey\n", false, 2, kSyntax, {}},
        ReadCase{"key and blanks only", "[D 1]\nkey   \n", false, 2, kSyntax, {}},
        ReadCase{"semicolon belongs to the value",
                 "[D 1]\nkey = value ; note\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "key", "value ; note"}}},
        ReadCase{"= after key joins the key",
                 "[D 1]\na=b = c\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "a=b", "c"}}},
        ReadCase{"= in the value", "[D 1]\nk = a = b\n", true, -1, "", {{"D", "1", "k", "a = b"}}},
        ReadCase{"empty value", "[D 1]\nk =\n", true, -1, "", {{"D", "1", "k", ""}}},
        ReadCase{"carriage return is trailing white space",
                 "[D 1]\r\nk = v \r\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "k", "v"}}},
        ReadCase{"no final line feed", "[D 1]\nk = v", true, -1, "", {{"D", "1", "k", "v"}}},
        ReadCase{"quotes and backslashes are ordinary",
                 "[D 1]\nk = \"a\\\"\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "k", "\"a\\\""}}},
        ReadCase{"high bytes are not white space",
                 "[D 1]\nk\xa0 = \xe9t\xe9\xa0\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "k\xa0", "\xe9t\xe9\xa0"}}},
        ReadCase{"a NUL byte ends the line",
                 std::string("[D 1]\nk = ab\0cd\n", 15),
                 true,
                 -1,
                 "",
                 {{"D", "1", "k", "ab"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    BlankAndCommentLines, ReadTable,
    ::testing::Values(
        ReadCase{"comment", "; note\n[D 1]\nk = v\n", true, -1, "", {{"D", "1", "k", "v"}}},
        ReadCase{"indented hash comment",
                 "[D 1]\nk = v\n   # note\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "k", "v"}}},
        ReadCase{
            "white space only", "[D 1]\nk = v\n \t \r\n", true, -1, "", {{"D", "1", "k", "v"}}},
        ReadCase{"empty file", "", true, -1, "", {}},
        ReadCase{"comment before any section", "# a\n\n; b\n", true, -1, "", {}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Headers, ReadTable,
    ::testing::Values(ReadCase{"text after ] is ignored",
                               "[Device 0001] extra\nk = v\n",
                               true,
                               -1,
                               "",
                               {{"Device", "0001", "k", "v"}}},
                      ReadCase{
                          "two words in the name", "[Device 0001 extra]\n", false, 1, kHeader, {}},
                      ReadCase{"missing ]", "[Device 0001\n", false, 1, kHeader, {}},
                      ReadCase{"missing ] without a name", "[Device\n", false, 1, kHeader, {}},
                      ReadCase{"blanks inside the brackets",
                               "[  Device \t 0001  ]\nk = v\n",
                               true,
                               -1,
                               "",
                               {{"Device", "0001", "k", "v"}}},
                      ReadCase{"indented header is a continuation",
                               "   [Device 0001]\n",
                               false,
                               1,
                               "data outside of a parameter",
                               {}},
                      ReadCase{"header without name creates the empty name",
                               "[Device]\nk = v\n",
                               true,
                               -1,
                               "",
                               {{"Device", "", "k", "v"}}},
                      ReadCase{"header without name reopens the first section",
                               "[Device a]\nk = 1\n[Device b]\nk = 2\n[Device]\nk = 3\n",
                               true,
                               -1,
                               "",
                               {{"Device", "a", "k", "1,3"}, {"Device", "b", "k", "2"}}},
                      ReadCase{"a header seen twice reopens its section",
                               "[D x]\nk = 1\n[E y]\nj = 2\n[D x]\nk = 3\n",
                               true,
                               -1,
                               "",
                               {{"D", "x", "k", "1,3"}, {"E", "y", "j", "2"}}},
                      ReadCase{"types, names and keys are case-sensitive",
                               "[Device a]\nName = 1\nname = 2\n[device a]\nName = 3\n",
                               true,
                               -1,
                               "",
                               {{"Device", "a", "Name", "1"},
                                {"Device", "a", "name", "2"},
                                {"device", "a", "Name", "3"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    RepeatedKeys, ReadTable,
    ::testing::Values(
        ReadCase{"a then b", "[D 1]\nk = a\nk = b\n", true, -1, "", {{"D", "1", "k", "a,b"}}},
        ReadCase{"empty then b", "[D 1]\nk =\nk = b\n", true, -1, "", {{"D", "1", "k", "b"}}},
        ReadCase{"a then empty", "[D 1]\nk = a\nk =\n", true, -1, "", {{"D", "1", "k", "a,"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    ContinuationLines, ReadTable,
    ::testing::Values(ReadCase{"plus and blank continue the value",
                               "[D 1]\nk = a\n+b\n  c  \n\tx\n",
                               true,
                               -1,
                               "",
                               {{"D", "1", "k", "a\nb\n c\nx"}}},
                      ReadCase{"continuation of an empty value",
                               "[D 1]\nk =\n+b\n",
                               true,
                               -1,
                               "",
                               {{"D", "1", "k", "\nb"}}},
                      ReadCase{"empty continuation",
                               "[D 1]\nk = a\n+\n+b\n",
                               true,
                               -1,
                               "",
                               {{"D", "1", "k", "a\n\nb"}}},
                      ReadCase{"continuation with a comment sign",
                               "[D 1]\nk = a\n+;b\n",
                               true,
                               -1,
                               "",
                               {{"D", "1", "k", "a\n;b"}}},
                      ReadCase{"continuation before any dictionary line",
                               "\n+x\n",
                               false,
                               2,
                               "data outside of a parameter",
                               {}},
                      // A header ends the current parameter: a continuation line right after it
                      // would otherwise land in the previous section.
                      ReadCase{"continuation right after a header",
                               "[D 1]\nk = a\n[D 2]\n+x\n",
                               false,
                               4,
                               "data outside of a parameter",
                               {{"D", "1", "k", "a"}}}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    FailuresAndLineNumbers, ReadTable,
    ::testing::Values(
        ReadCase{"dictionary line before any header",
                 "; c\nk = v\n",
                 false,
                 2,
                 "data outside of a section",
                 {}},
        ReadCase{
            "blank and comment lines count", "[D 1]\n\n; c\n# c\nbad\n", false, 5, kSyntax, {}},
        ReadCase{"sections before the bad line stay",
                 "[D 1]\nk = v\n[D 2]\nj = w\nbad\n[D 3]\nk = x\n",
                 false,
                 5,
                 kSyntax,
                 {{"D", "1", "k", "v"}, {"D", "2", "j", "w"}, {"D", "3", "k", ""}}},
        ReadCase{"1022 characters and a line feed",
                 "[D 1]\n" + line_of(1022) + "\n",
                 true,
                 -1,
                 "",
                 {{"D", "1", "k", std::string(1018, 'v')}}},
        ReadCase{"1023 characters and a line feed",
                 "[D 1]\n\n" + line_of(1023) + "\n",
                 false,
                 3,
                 "line too long (max 1024)",
                 {}},
        ReadCase{"a long comment is too long too",
                 "[D 1]\n;" + std::string(1100, 'c') + "\n",
                 false,
                 2,
                 "line too long (max 1024)",
                 {}},
        ReadCase{"a last line of 1023 characters without line feed",
                 "[D 1]\n" + line_of(1023),
                 false,
                 2,
                 "line too long (max 1024)",
                 {}}),
    case_name);

// A failure told to a user keeps the reader's own words and adds what such a line must look
// like; a failure that is not a bad line gives its reason.
TEST(ConfigRead, ErrorTextSaysWhatTheLineMustLookLike) {
    struct Case {
        std::string text;
        const char* said;
    } const cases[] = {
        {"[Device 1]\nName = a\nName: b\n",
         "line 3: invalid dictionary line syntax (a line is \"[Section]\" or \"Key = value\")"},
        {"[Device 1\n",
         "line 1: invalid header syntax (a section line is \"[Type]\" or \"[Type "
         "Name]\")"},
        {"; notes\nName = a\n",
         "line 2: data outside of a section (a \"Key = value\" line belongs "
         "after a \"[Section]\" line)"},
        {"[Device 1]\n  Name = a\n",
         "line 2: data outside of a parameter (a line that starts "
         "with a blank or \"+\" goes on with the value of the line "
         "above)"},
        {"[Device 1]\n" + line_of(1023) + "\n", "line 2: line too long (max 1024)"},
        {"[Device 1]\nName = a\n", ""},
    };
    for (const Case& c : cases) {
        ConfigStorePtr store(config_new());
        config_read_text(store.get(), c.text);
        EXPECT_EQ(config_error_text(store.get()), c.said) << c.text;
    }
    ConfigStorePtr store(config_new());
    EXPECT_FALSE(config_read(store.get(), "/nonexistent-folder/vek.conf"));
    EXPECT_EQ(config_error_text(store.get()), "No such file or directory");
}

TEST(ConfigRead, FileAddsToTheStoreAndMissingFileFails) {
    ConfigStorePtr store(config_new());
    ASSERT_TRUE(config_read_text(store.get(), "[D 1]\nk = a\n"));
    EXPECT_FALSE(config_read(store.get(), "/nonexistent-folder/vek.conf"));
    EXPECT_EQ(config_error_line(store.get()), -1);
    EXPECT_STREQ(config_error_message(store.get()), "couldn't open the file");
    EXPECT_STREQ(config_get(store.get(), "D", "1", "k"), "a");
    // A second read adds to what is there; the error fields describe the last read only.
    ASSERT_TRUE(config_read_text(store.get(), "[D 1]\nk = b\n"));
    EXPECT_STREQ(config_error_message(store.get()), "");
    EXPECT_STREQ(config_get(store.get(), "D", "1", "k"), "a,b");
}

TEST(ConfigRead, CreationOrderIsKept) {
    ConfigStorePtr store(config_new());
    ASSERT_TRUE(config_read_text(store.get(), "[B x]\n[A z]\n[B y]\n[A w]\n[C]\n"));
    EXPECT_EQ(config_type_count(store.get()), 3);
    EXPECT_EQ(config_section_count(store.get(), "B"), 2);
    EXPECT_STREQ(config_section_name(store.get(), "B", 0), "x");
    EXPECT_STREQ(config_section_name(store.get(), "B", 1), "y");
    EXPECT_STREQ(config_section_name(store.get(), "B", 2), "");
    EXPECT_STREQ(config_section_name(store.get(), "B", -1), "");
    EXPECT_STREQ(config_section_name(store.get(), "Z", 0), "");
    EXPECT_EQ(config_section_count(store.get(), "Z"), 0);
    EXPECT_EQ(config_write_text(store.get()),
              "[B x]\n\n\n\n[B y]\n\n\n\n[A z]\n\n\n\n[A w]\n\n\n\n[C ]\n\n\n\n");
}

TEST(ConfigRead, ManyKeysInOneSectionUseTheIndex) {
    // Past a dozen keys a section looks keys up through its index; both ways agree.
    std::string text = "[D 1]\n";
    for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "k3 = again\n";
    ConfigStorePtr store(config_new());
    ASSERT_TRUE(config_read_text(store.get(), text));
    for (int i = 0; i < 40; ++i)
        EXPECT_STREQ(config_get(store.get(), "D", "1", ("k" + std::to_string(i)).c_str()),
                     i == 3 ? "3,again" : std::to_string(i).c_str());
    EXPECT_STREQ(config_get(store.get(), "D", "1", "k40"), "");
}

}  // namespace
