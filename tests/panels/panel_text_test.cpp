// What the user reads: names from the settings file in every encoding a file may hold, in
// the panel and in the options dialog, and the Id in the panel's title.
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <string>

#include "dev_options_dialog.h"
#include "dialogs.h"
#include "panel_fixture.h"

namespace {

struct NameCase {
    const char* title;
    std::string bytes;     // as the settings file holds the name
    const wchar_t* shown;  // as the window shows it
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.title; }

class PanelNamesTest : public PanelTest, public testing::WithParamInterface<NameCase> {};

// A name reaches the toolkit as valid text (UTF-8 as it is, anything else byte for byte as
// Latin-1): no toolkit check fails and GLib, GTK and Pango print no warning. The options
// dialog shows the same text, and writes back only the field the user edited, so every
// other name keeps its bytes in the file.
TEST_P(PanelNamesTest, ShowsTheNameAndKeepsItsBytes) {
    const NameCase& c = GetParam();
    LoadSettings("[Device 0c01]\nName = " + c.bytes + "\nModule0 = input\nLine:0 = " + c.bytes +
                 "\nLine:4 = " + c.bytes + "\n");
    const wxString shown(c.shown);

    vek_test::StderrCapture capture;
    SingleDevicePanel* panel = PanelFor(0x0c01);
    ASSERT_NE(panel, nullptr);
    ShowDeviceOptionsDialog(0x0c01, list);
    ASSERT_EQ(open_options_dialogs.size(), 1u);
    DevOptionsDialog* dialog = open_options_dialogs.front().second;
    frame->Refresh();
    frame->Update();
    dialog->Update();
    vek_test::pump_pending();

    EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(),
              "[0c01] " + shown + " {not connected}");
    EXPECT_EQ(panel->GetOutputToggle(0)->GetLabelText(), shown);
    EXPECT_EQ(panel->GetInputNameLabel(0)->GetLabelText(), shown);
    EXPECT_EQ(dialog->NameField()->GetValue(), shown);
    EXPECT_EQ(dialog->LineField(0)->GetValue(), shown);
    EXPECT_EQ(dialog->LineField(4)->GetValue(), shown);

    // The user edits one other line and presses OK.
    dialog->LineField(5)->SetValue("edited");
    dialog->LineField(5)->MarkDirty();
    wxWeakRef<DevOptionsDialog> open(dialog);
    ClickButton(dialog->FindWindow(wxID_OK));
    EXPECT_TRUE(vek_test::pump_until([&] { return !open; }));
    const std::string err = capture.Finish();
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;

    const std::string file = vek_test::read_file(settings_file);
    EXPECT_NE(file.find("Line:5 = edited\n"), std::string::npos) << file;
    for (const char* key : {"Name = ", "Line:0 = ", "Line:4 = "}) {
        EXPECT_NE(file.find(key + c.bytes + "\n"), std::string::npos) << key << "\n" << file;
    }
    // The rebuilt panel shows the name as before.
    EXPECT_EQ(PanelFor(0x0c01)->GetOutputToggle(0)->GetLabelText(), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PanelNamesTest,
    testing::Values(NameCase{"utf8",
                             "K\xc3\xbc"
                             "che \xe2\x86\x92 2",
                             L"K\u00fcche \u2192 2"},
                    NameCase{"latin1", "Caf\xe9", L"Caf\u00e9"},
                    NameCase{"encoded_surrogate", "A\xed\xa0\x80", L"A\u00ed\u00a0\u0080"},
                    NameCase{"above_unicode", "B\xf4\x90\x80\x80", L"B\u00f4\u0090\u0080\u0080"},
                    NameCase{"truncated_sequence", "C\xe2\x86", L"C\u00e2\u0086"},
                    NameCase{"ampersand", "Door & window", L"Door & window"}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.title); });

struct TitleCase {
    const char* title;
    int32_t id;
    const char* hex;  // the Id as the title shows it
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.title; }

class PanelTitleTest : public PanelTest, public testing::WithParamInterface<TitleCase> {};

// The Id reads in lower-case hexadecimal of at least four digits, as the user types it
// in "Add device"; longer Ids show whole and negative ones as their 32 bits.
TEST_P(PanelTitleTest, ShowsTheIdInAtLeastFourHexDigits) {
    const TitleCase& c = GetParam();
    LoadSettings("");
    SingleDevicePanel* panel = PanelFor(c.id);
    const wxString hex(c.hex);
    EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(),
              "[" + hex + "] Device #" + hex + " {not connected}");
}

INSTANTIATE_TEST_SUITE_P(Ids, PanelTitleTest,
                         testing::Values(TitleCase{"zero", 0, "0000"},
                                         TitleCase{"two_digits", 0xa3, "00a3"},
                                         TitleCase{"three_digits", 0xc01, "0c01"},
                                         TitleCase{"four_digits", 0x1a2b, "1a2b"},
                                         TitleCase{"five_digits", 0x12345, "12345"},
                                         TitleCase{"largest", 0x7fffffff, "7fffffff"},
                                         TitleCase{"minus_one", -1, "ffffffff"}),
                         [](const testing::TestParamInfo<TitleCase>& param) {
                             return std::string(param.param.title);
                         });

}  // namespace
