#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dev_options_dialog.h"
#include "dialog_fixture.h"
#include "dialogs.h"

namespace {

class OptionsDialogTest : public DialogTest {
  protected:
    DevOptionsDialog* Open(int id = kId) {
        ShowDeviceOptionsDialog(id, &ctrlsets);
        for (const auto& [open_id, dialog] : open_options_dialogs) {
            if (open_id == id) return dialog;
        }
        ADD_FAILURE() << "no options dialog for " << id;
        return nullptr;
    }

    static void Choose(DevOptionsDialog* dialog, int slot, int selection) {
        wxChoice* choice = dialog->SlotChoice(slot);
        choice->SetSelection(selection);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(selection);
        choice->HandleWindowEvent(event);
    }

    // Presses OK and waits until the dialog is gone.
    static void Ok(DevOptionsDialog* dialog) { End(dialog, wxID_OK); }
    static void Cancel(DevOptionsDialog* dialog) { End(dialog, wxID_CANCEL); }
    static void End(DevOptionsDialog* dialog, int button) {
        wxWeakRef<DevOptionsDialog> alive(dialog);
        ClickButton(dialog, button);
        EXPECT_TRUE(vek_test::pump_until([&] { return !alive; }));
    }

    static std::vector<std::string> Labels(DevOptionsDialog* dialog) {
        std::vector<std::string> labels;
        for (int n = 0; n < 12; ++n)
            labels.push_back(dialog->LineLabel(n)->GetLabel().utf8_string());
        return labels;
    }
};

TEST_F(OptionsDialogTest, WindowShowsTheSettings) {
    LoadSettings("[Device 1e61]\n\nName = Boiler room\nModule0 = input\nLine:5 = Pump\n");
    DevOptionsDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Options for: 1e61");
    EXPECT_EQ(dialog->GetWindowStyleFlag() & (wxSYSTEM_MENU | wxCLOSE_BOX), 0);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->NameField()->GetValue(), "Boiler room");
    EXPECT_EQ(dialog->SlotChoice(0)->GetSelection(), 1);
    EXPECT_EQ(dialog->SlotChoice(1)->GetSelection(), 0);
    EXPECT_EQ(dialog->LineField(5)->GetValue(),
              wxString::FromUTF8(line_name(device_settings(kId), 5)));
    EXPECT_EQ(dialog->LineField(5)->GetValue(), "Pump");
    for (int n = 0; n < 12; ++n) EXPECT_FALSE(dialog->LineField(n)->IsModified()) << n;
    EXPECT_FALSE(dialog->NameField()->IsModified());
    const std::vector<std::string> expected = {
        "Output #0", "Output #1", "Output #2",   "Output #3",   "Input #0",    "Input #1",
        "Input #2",  "Input #3",  "(no module)", "(no module)", "(no module)", "(no module)"};
    EXPECT_EQ(Labels(dialog), expected);
    // The line fields widen with the dialog.
    const int width = dialog->LineField(0)->GetSize().x;
    dialog->SetSize(dialog->GetSize() + wxSize(200, 0));
    dialog->Layout();
    EXPECT_EQ(dialog->LineField(0)->GetSize().x, width + 200);
    Cancel(dialog);
    EXPECT_FALSE(Saved());
    EXPECT_TRUE(open_options_dialogs.empty());
}

// The top row reads "Name: " [name] "Slot 1: " [slot 0] "Slot 2: " [slot 1]: the user
// counts the slots from 1 here.
TEST_F(OptionsDialogTest, TopRowCaptionsStandBeforeTheirFields) {
    LoadSettings();
    DevOptionsDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    auto* grid = dynamic_cast<wxGridBagSizer*>(dialog->GetSizer());
    ASSERT_NE(grid, nullptr);
    wxSizerItem* cell = grid->FindItemAtPosition(wxGBPosition(0, 0));
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->GetSizer(), nullptr);
    std::vector<wxWindow*> row;
    for (wxSizerItem* item : cell->GetSizer()->GetChildren()) row.push_back(item->GetWindow());
    struct Expected {
        const char* caption;  // null: the item is the field
        wxWindow* field;
    };
    const Expected expected[] = {{"Name: ", nullptr},   {nullptr, dialog->NameField()},
                                 {"Slot 1: ", nullptr}, {nullptr, dialog->SlotChoice(0)},
                                 {"Slot 2: ", nullptr}, {nullptr, dialog->SlotChoice(1)}};
    ASSERT_EQ(row.size(), std::size(expected));
    for (size_t i = 0; i < row.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "item " << i);
        if (expected[i].caption == nullptr) {
            EXPECT_EQ(row[i], expected[i].field);
            continue;
        }
        auto* caption = dynamic_cast<wxStaticText*>(row[i]);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->GetLabel(), expected[i].caption);
        EXPECT_EQ(caption->GetId(), wxID_STATIC);
        // On screen too: each caption sits left of its field, on the same line.
        EXPECT_LT(caption->GetRect().GetRight(), row[i + 1]->GetRect().GetLeft());
    }
    Cancel(dialog);
}

TEST_F(OptionsDialogTest, SlotChoicesRelabelTheirLinesAtOnce) {
    LoadSettings();
    DevOptionsDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Type(dialog->LineField(9), "kept");
    struct Case {
        int slot;
        int selection;
        std::vector<std::string> labels;  // lines 4..11
    };
    const Case cases[] = {
        {0,
         1,
         {"Input #0", "Input #1", "Input #2", "Input #3", "(no module)", "(no module)",
          "(no module)", "(no module)"}},
        {1,
         1,
         {"Input #0", "Input #1", "Input #2", "Input #3", "Input #4", "Input #5", "Input #6",
          "Input #7"}},
        {0,
         2,
         {"Output #4", "Output #5", "Output #6", "Output #7", "Input #4", "Input #5", "Input #6",
          "Input #7"}},
        {1,
         2,
         {"Output #4", "Output #5", "Output #6", "Output #7", "Output #8", "Output #9",
          "Output #10", "Output #11"}},
        {0,
         0,
         {"(no module)", "(no module)", "(no module)", "(no module)", "Output #8", "Output #9",
          "Output #10", "Output #11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " selection " +
                     std::to_string(c.selection));
        Choose(dialog, c.slot, c.selection);
        const std::vector<std::string> labels = Labels(dialog);
        EXPECT_EQ(std::vector<std::string>(labels.begin() + 4, labels.end()), c.labels);
        EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 4),
                  (std::vector<std::string>{"Output #0", "Output #1", "Output #2", "Output #3"}));
        EXPECT_EQ(dialog->LineField(9)->GetValue(), "kept");
    }
    Cancel(dialog);
    EXPECT_FALSE(Saved());
    EXPECT_EQ(module_type(device_settings(kId), 0), 0);
}

// What OK writes: only what the user edited, then a save and a rebuild of the device's panel.
TEST_F(OptionsDialogTest, OkWritesOnlyWhatWasEdited) {
    struct Case {
        const char* name;
        std::function<void(DevOptionsDialog*)> edit;
        bool written;
        std::function<void()> check;
    };
    const auto settings = [] { return device_settings(kId); };
    const Case cases[] = {
        {"no edit", [](DevOptionsDialog*) {}, false,
         [&] { EXPECT_EQ(device_name(settings()), "Device #1e61"); }},
        {"slot changed and changed back",
         [](DevOptionsDialog* d) {
             Choose(d, 0, 2);
             Choose(d, 0, 0);
         },
         false, [] {}},
        {"name edited", [](DevOptionsDialog* d) { Type(d->NameField(), "Garage"); }, true,
         [&] { EXPECT_EQ(device_name(settings()), "Garage"); }},
        {"name emptied", [](DevOptionsDialog* d) { Type(d->NameField(), ""); }, true,
         [&] { EXPECT_EQ(device_name(settings()), "Device #1e61"); }},
        {"slot 1 set to output", [](DevOptionsDialog* d) { Choose(d, 1, 2); }, true,
         [&] {
             EXPECT_EQ(module_type(settings(), 1), 15);
             EXPECT_EQ(module_type(settings(), 0), 0);
         }},
        {"line named", [](DevOptionsDialog* d) { Type(d->LineField(11), "Gate"); }, true,
         [&] { EXPECT_EQ(line_name(settings(), 11), "Gate"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_reset_for_testing();
        LoadSettings();
        const int rebuilds_before = ctrlsets.RebuildsOf(kId);
        DevOptionsDialog* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        c.edit(dialog);
        Ok(dialog);
        EXPECT_EQ(Saved(), c.written);
        EXPECT_EQ(ctrlsets.RebuildsOf(kId) - rebuilds_before, c.written ? 1 : 0);
        c.check();
        std::filesystem::remove(settings_file);
    }
}

TEST_F(OptionsDialogTest, RestoredLineTextIsWrittenUnderItsKey) {
    LoadSettings();
    DevOptionsDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const wxString old_text = dialog->LineField(7)->GetValue();
    Type(dialog->LineField(7), "changed");
    Type(dialog->LineField(7), old_text);
    Ok(dialog);
    ASSERT_TRUE(Saved());
    EXPECT_NE(vek_test::read_file(settings_file).find("Line:7 = " + old_text.utf8_string()),
              std::string::npos)
        << vek_test::read_file(settings_file);
}

TEST_F(OptionsDialogTest, ReportedModuleIsShownAndAChoiceKeepsIt) {
    LoadSettings("[Device 1e61]\n\nModule0:seen = output\n");
    DevOptionsDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->SlotChoice(0)->GetSelection(), 2);
    Choose(dialog, 0, 1);
    Ok(dialog);
    EXPECT_TRUE(Saved());
    EXPECT_NE(vek_test::read_file(settings_file).find("Module0 = input"), std::string::npos);
    EXPECT_EQ(module_type(device_settings(kId), 0), 15);
    dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->SlotChoice(0)->GetSelection(), 2);
}

TEST_F(OptionsDialogTest, OneDialogPerIdRaisedWhenOpenAgain) {
    LoadSettings();
    DevOptionsDialog* first = Open(kId);
    DevOptionsDialog* again = Open(kId);
    EXPECT_EQ(first, again);
    DevOptionsDialog* other = Open(0x00a3);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    ASSERT_EQ(open_options_dialogs.size(), 2u);
    EXPECT_EQ(open_options_dialogs.front().first, 0x00a3) << "newest first";
    EXPECT_EQ(other->GetTitle(), "Options for: 00a3");
    // A dialog that was ended is not raised again: the next request builds a fresh one.
    ClickButton(first, wxID_CANCEL);
    DevOptionsDialog* fresh = Open(kId);
    EXPECT_NE(fresh, nullptr);
    EXPECT_TRUE(vek_test::pump_until([&] { return open_options_dialogs.size() == 2; }));
    EXPECT_EQ(open_options_dialogs.front().second, fresh);
}

TEST_F(OptionsDialogTest, WithoutCollectionOkSavesAndSkipsTheRebuild) {
    LoadSettings();
    ShowDeviceOptionsDialog(kId, nullptr);
    ASSERT_EQ(open_options_dialogs.size(), 1u);
    DevOptionsDialog* dialog = open_options_dialogs.front().second;
    Type(dialog->NameField(), "Alone");
    Ok(dialog);
    EXPECT_TRUE(Saved());
    EXPECT_EQ(device_name(device_settings(kId)), "Alone");
}

}  // namespace
