#include "rreg_dialog.h"

#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialog_fixture.h"
#include "dialogs.h"
#include "hw_conf_dialog.h"

namespace {

class RRegDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        LoadSettings();
        std::array<uint32_t, 8> registers{};
        registers[3] = 0x12345678;
        dev = PlugAndScan(kId, 0x460000F4, 0, registers);
        hw = new HwConfDialog(kId, &devices);
        hw->Show(true);
    }

    RRegDialog* Press(int n) {
        ClickButton(hw, kIdRegisterButton + n);
        return hw->RegisterDialog(n);
    }

    static std::vector<std::string> Ticked(const RRegDialog* dialog) {
        std::vector<std::string> ticked;
        for (wxCheckBox* box : dialog->OptionBoxes()) {
            if (box->GetValue()) ticked.push_back(box->GetLabel().utf8_string());
        }
        return ticked;
    }

    // A key typed at the caret.
    static void Key(wxTextCtrl* field, long caret, const wxString& text) {
        field->SetInsertionPoint(caret);
        field->WriteText(text);
    }
    // Text pasted over the whole field.
    static void PasteOver(wxTextCtrl* field, const wxString& text) {
        field->SelectAll();
        field->WriteText(text);
    }

    int dev = 0;
    HwConfDialog* hw = nullptr;
};

TEST_F(RRegDialogTest, ShowsTheRegister) {
    EXPECT_EQ(hw->RegisterLabel(3)->GetLabel(), "R3: 12345678");
    RRegDialog* reg = Press(3);
    ASSERT_NE(reg, nullptr);
    EXPECT_TRUE(reg->IsShown());
    EXPECT_EQ(reg->GetTitle(), "VEK: R3 @ 1e61");
    const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER |
                       wxDIALOG_NO_PARENT;
    EXPECT_EQ(reg->GetWindowStyleFlag() & style, style);
    EXPECT_EQ(Ticked(reg), (std::vector<std::string>{"Keep counter's parity"}));
    EXPECT_EQ(reg->ActionField(0)->GetValue(), "3478");
    EXPECT_EQ(reg->ActionField(1)->GetValue(), "3456");
    EXPECT_EQ(reg->ActionField(0)->GetId(), 6013);
    EXPECT_EQ(reg->ActionField(1)->GetId(), 6014);
}

TEST_F(RRegDialogTest, TitleOfRegisterFiveOfDeviceA3) {
    RRegDialog reg_dialog(0xA3, 5, 0, &devices, nullptr);
    EXPECT_EQ(reg_dialog.GetTitle(), "VEK: R5 @ 00a3");
}

TEST_F(RRegDialogTest, OkWritesTheRegisterAndRefreshesTheHardwareDialog) {
    const struct {
        const char* name;
        std::function<void(RRegDialog*)> edit;
        uint32_t written;
    } cases[] = {
        {"unchanged", [](RRegDialog*) {}, 0x10345678},
        {"ON edited to ab12",
         [](RRegDialog* r) {
             PasteOver(r->ActionField(0), "ab12");
             EXPECT_EQ(r->ActionField(1)->GetValue(), "ab56");
             EXPECT_EQ(r->ActionField(0)->GetValue(), "ab12");
         },
         0x10AB5612},
        {"OFF edited to 0099, boxes changed",
         [](RRegDialog* r) {
             PasteOver(r->ActionField(1), "0099");
             EXPECT_EQ(r->ActionField(0)->GetValue(), "0078");
             r->OptionBoxes()[0]->SetValue(true);
             r->OptionBoxes()[2]->SetValue(false);
             r->OptionBoxes()[4]->SetValue(true);
         },
         0x44009978},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vek_sim::FirmwareState fw = *vek_sim::state(dev);
        fw.registers[3] = 0x12345678;
        vek_sim::set_state(dev, fw);
        hw->RefreshFromDevice();
        vek_sim::clear_log(dev);
        RRegDialog* reg = Press(3);
        ASSERT_NE(reg, nullptr);
        wxWeakRef<RRegDialog> alive(reg);
        c.edit(reg);
        ClickButton(reg, wxID_OK);
        EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{24, 3, c.written}}));
        EXPECT_EQ(hw->RegisterLabel(3)->GetLabel(), wxString::Format("R3: %08x", c.written));
        EXPECT_EQ(hw->RegisterDialog(3), nullptr);
        EXPECT_TRUE(vek_test::pump_until([&] { return !alive; }));
    }
}

// An edit that leaves an unreadable or out-of-range text is undone at once: the field shows
// its previous four digits and the caret stays where the edit left it.
TEST_F(RRegDialogTest, ActionFieldUndo) {
    const struct {
        const char* name;
        std::function<void(wxTextCtrl*)> edit;
        long caret;
    } cases[] = {
        {"emptied", [](wxTextCtrl* f) { f->Remove(0, f->GetLastPosition()); }, 0},
        {"fifth digit above ffff", [](wxTextCtrl* f) { Key(f, 4, "5"); }, 4},
        {"fifth digit in the middle", [](wxTextCtrl* f) { Key(f, 1, "0"); }, 2},
        {"minus sign", [](wxTextCtrl* f) { Key(f, 0, "-"); }, 1},
        {"letter beyond f", [](wxTextCtrl* f) { Key(f, 2, "g"); }, 3},
        {"blank after the digits", [](wxTextCtrl* f) { Key(f, 4, " "); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RRegDialog* reg = Press(3);
        ASSERT_NE(reg, nullptr);
        c.edit(reg->ActionField(0));
        EXPECT_EQ(reg->ActionField(0)->GetValue(), "3478");
        EXPECT_EQ(reg->ActionField(0)->GetInsertionPoint(), c.caret);
        EXPECT_EQ(reg->ActionField(1)->GetValue(), "3456");
        EXPECT_EQ(reg->ActionCode(0), 0x3478u);
        ClickButton(reg, wxID_CANCEL);
        EXPECT_EQ(hw->RegisterDialog(3), nullptr);
    }
    vek_test::pump_pending();
    EXPECT_TRUE(Commands(dev).empty());
}

TEST_F(RRegDialogTest, PastedPrefixAcceptedTypedPrefixUndone) {
    RRegDialog* reg = Press(3);
    ASSERT_NE(reg, nullptr);
    PasteOver(reg->ActionField(0), "0x12");
    EXPECT_EQ(reg->ActionField(0)->GetValue(), "0x12");
    EXPECT_EQ(reg->ActionCode(0), 0x12u);
    EXPECT_EQ(reg->ActionField(1)->GetValue(), "0056");

    // Key by key: "0" is read as 0, the bare "0x" fails and is undone.
    PasteOver(reg->ActionField(1), "0");
    EXPECT_EQ(reg->ActionCode(1), 0u);
    EXPECT_EQ(reg->ActionField(0)->GetValue(), "0012");
    Key(reg->ActionField(1), 1, "x");
    EXPECT_EQ(reg->ActionField(1)->GetValue(), "0000");
    EXPECT_EQ(reg->ActionCode(1), 0u);
    vek_sim::clear_log(dev);
    ClickButton(reg, wxID_OK);
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{24, 3, 0x10000012}}));
}

TEST_F(RRegDialogTest, OneDialogPerRegisterRaisedAgainWithItsEdits) {
    RRegDialog* first = Press(3);
    ASSERT_NE(first, nullptr);
    PasteOver(first->ActionField(0), "ab12");
    const size_t windows = wxTopLevelWindows.size();
    EXPECT_EQ(Press(3), first);
    EXPECT_EQ(wxTopLevelWindows.size(), windows);
    EXPECT_EQ(first->ActionField(0)->GetValue(), "ab12");
    RRegDialog* other = Press(4);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->GetTitle(), "VEK: R4 @ 1e61");
}

TEST_F(RRegDialogTest, CancelCloseBoxAndEscapeWriteNothing) {
    const struct {
        const char* name;
        std::function<void(RRegDialog*)> end;
    } cases[] = {
        {"Cancel", [](RRegDialog* r) { ClickButton(r, wxID_CANCEL); }},
        {"close box", [](RRegDialog* r) { r->Close(); }},
        {"Escape",
         [](RRegDialog* r) {
             wxKeyEvent key(wxEVT_CHAR_HOOK);
             key.m_keyCode = WXK_ESCAPE;
             key.SetEventObject(r->ActionField(0));
             r->ActionField(0)->HandleWindowEvent(key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RRegDialog* reg = Press(3);
        ASSERT_NE(reg, nullptr);
        wxWeakRef<RRegDialog> alive(reg);
        PasteOver(reg->ActionField(0), "ab12");
        c.end(reg);
        EXPECT_TRUE(vek_test::pump_until([&] { return !alive; }));
        EXPECT_EQ(hw->RegisterDialog(3), nullptr);
        RRegDialog* fresh = Press(3);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->ActionField(0)->GetValue(), "3478");
        ClickButton(fresh, wxID_CANCEL);
    }
    vek_test::pump_pending();
    EXPECT_TRUE(Commands(dev).empty());
}

TEST_F(RRegDialogTest, OkForADeviceGoneWritesNothingAndCloses) {
    RRegDialog* reg = Press(3);
    ASSERT_NE(reg, nullptr);
    wxWeakRef<RRegDialog> alive(reg);
    vek_sim::unplug(dev);
    devices.Rescan(false);
    vek_sim::clear_log(dev);
    ClickButton(reg, wxID_OK);
    EXPECT_TRUE(vek_test::pump_until([&] { return !alive; }));
    EXPECT_TRUE(Commands(dev).empty());
    EXPECT_EQ(hw->RegisterLabel(3)->GetLabel(), "R3: 12345678");
}

// Ending the hardware dialog, by "Close", its close box or a cancel command, ends the
// register dialogs it opened.
TEST_F(RRegDialogTest, EndingTheHardwareDialogEndsItsRegisterDialogs) {
    const struct {
        const char* name;
        std::function<void(HwConfDialog*)> end;
    } cases[] = {
        {"Close", [](HwConfDialog* d) { ClickButton(d, wxID_EXIT); }},
        {"close box", [](HwConfDialog* d) { d->Close(); }},
        {"cancel command",
         [](HwConfDialog* d) {
             wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
             cancel.SetEventObject(d);
             d->HandleWindowEvent(cancel);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (hw == nullptr) {
            hw = new HwConfDialog(kId, &devices);
            hw->Show(true);
        }
        wxWeakRef<HwConfDialog> alive(hw);
        wxWeakRef<RRegDialog> reg0(Press(0));
        wxWeakRef<RRegDialog> reg5(Press(5));
        ASSERT_TRUE(reg0 && reg5);
        c.end(hw);
        EXPECT_TRUE(vek_test::pump_until([&] { return !alive && !reg0 && !reg5; }));
        hw = nullptr;
    }
}

// A register dialog that ended just before its hardware dialog does not touch it later.
TEST_F(RRegDialogTest, RegisterDialogEndedThenHardwareDialogDestroyed) {
    RRegDialog* reg = Press(2);
    ASSERT_NE(reg, nullptr);
    wxWeakRef<RRegDialog> reg_alive(reg);
    wxWeakRef<HwConfDialog> alive(hw);
    ClickButton(reg, wxID_OK);
    ClickButton(hw, wxID_EXIT);
    EXPECT_TRUE(vek_test::pump_until([&] { return !alive && !reg_alive; }));
    hw = nullptr;
}

}  // namespace

namespace {

// At exit the toolkit deletes the remaining windows directly, in any order.
TEST_F(RRegDialogTest, WindowsDeletedDirectlyInEitherOrder) {
    for (bool hardware_first : {true, false}) {
        SCOPED_TRACE(hardware_first ? "hardware dialog first" : "register dialog first");
        if (hw == nullptr) {
            hw = new HwConfDialog(kId, &devices);
            hw->Show(true);
        }
        RRegDialog* reg1 = Press(1);
        wxWeakRef<RRegDialog> reg6(Press(6));
        ASSERT_TRUE(reg1 != nullptr && reg6);
        if (hardware_first) {
            delete hw;
            delete reg1;
        } else {
            delete reg1;
            EXPECT_EQ(hw->RegisterDialog(1), nullptr);
            delete hw;
        }
        hw = nullptr;
        EXPECT_TRUE(vek_test::pump_until([&] { return !reg6; }));
    }
}

}  // namespace
