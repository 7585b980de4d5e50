#include "hw_conf_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>

#include "dialog_fixture.h"
#include "dialogs.h"
#include "rreg_dialog.h"

namespace {

constexpr const char* kConfirmMessage =
    "Are you absolutely sure\nyou know what you're doing?\nType the word ``ljfpbi'' to confirm";

class HwConfDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        LoadSettings();
    }

    // Opens a dialog through the entry point and returns it (the newest one).
    HwConfDialog* Open(int id = kId) {
        ShowHardwareConfigDialog(id, &devices);
        HwConfDialog* newest = nullptr;
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* dialog = dynamic_cast<HwConfDialog*>(window)) newest = dialog;
        }
        EXPECT_NE(newest, nullptr);
        return newest;
    }

    static std::vector<std::string> Ticked(const HwConfDialog* dialog) {
        std::vector<std::string> ticked;
        for (wxCheckBox* box : dialog->OptionBoxes()) {
            if (box->GetValue()) ticked.push_back(box->GetLabel().utf8_string());
        }
        return ticked;
    }

    // Presses "Set!" and answers the confirmation box.
    void SetHardware(HwConfDialog* dialog, const wxString& answer, int button = wxID_OK) {
        modal.Add(button, answer);
        if (answer != "ljfpbi" || button != wxID_OK) modal.Add(wxID_OK);
        ClickButton(dialog, kIdSetHardwareConfig);
        EXPECT_EQ(modal.Pending(), 0u);
    }

    ModalAnswers modal;
};

TEST_F(HwConfDialogTest, ShowsWhatTheDeviceHolds) {
    std::array<uint32_t, 8> registers{};
    registers[3] = 0x12345678;
    registers[7] = 0xFFFFFFFF;
    PlugAndScan(kId, 0x460000F4, 0x00C4011E, registers);
    HwConfDialog* dialog = Open();
    EXPECT_EQ(dialog->GetTitle(), "VEK: regs for 1e61");
    const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER |
                       wxDIALOG_NO_PARENT;
    EXPECT_EQ(dialog->GetWindowStyleFlag() & style, style);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(Ticked(dialog),
              (std::vector<std::string>{"Scan 1-Wire bus", "Output 1-Wire IDs on connection",
                                        "Scan E-regs for temperature events",
                                        "Enable USB output stream"}));
    EXPECT_EQ(dialog->DelayField()->GetValue(), "30");
    EXPECT_EQ(dialog->RegisterLabel(0)->GetLabel(), "R0: 00000000");
    EXPECT_EQ(dialog->RegisterLabel(3)->GetLabel(), "R3: 12345678");
    EXPECT_EQ(dialog->RegisterLabel(7)->GetLabel(), "R7: ffffffff");
    EXPECT_EQ(dialog->IdField()->GetValue(), "1e61");
    EXPECT_EQ(dialog->SlotChoice(0)->GetSelection(), 1);
    EXPECT_EQ(dialog->SlotChoice(1)->GetSelection(), 2);
    EXPECT_EQ(dialog->TactField()->GetValue(), "17920");
    for (int n = 0; n < 8; ++n) {
        auto* button = dynamic_cast<wxButton*>(dialog->FindWindow(kIdRegisterButton + n));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetLabel(), " >>> ");
    }
}

// The titled box that holds the window, searched through the sizers below `sizer`.
wxStaticBoxSizer* box_holding(wxSizer* sizer, wxWindow* window) {
    for (wxSizerItem* item : sizer->GetChildren()) {
        wxSizer* inner = item->GetSizer();
        if (inner == nullptr) continue;
        if (auto* box = dynamic_cast<wxStaticBoxSizer*>(inner)) {
            if (box->GetItem(window, true) != nullptr) {
                wxStaticBoxSizer* deeper = box_holding(box, window);
                return deeper != nullptr ? deeper : box;
            }
        }
        if (wxStaticBoxSizer* found = box_holding(inner, window)) return found;
    }
    return nullptr;
}

// Each field's caption stands before it on its own row, inside the box of its title; the
// hardware slots are counted from 0 here.
TEST_F(HwConfDialogTest, CaptionsAndBoxTitles) {
    HwConfDialog* dialog = Open();
    struct Case {
        const char* caption;  // null: the field has no caption of its own
        std::function<wxWindow*()> field;
        const char* box;
    };
    const Case cases[] = {
        {"Input line delay:", [&] { return dialog->DelayField(); }, "User configuration"},
        {nullptr, [&] { return dialog->OptionBoxes().front(); }, "User configuration"},
        {nullptr, [&] { return dialog->RegisterLabel(0); }, "Reaction registers"},
        {nullptr, [&] { return dialog->RegisterLabel(7); }, "Reaction registers"},
        {nullptr, [&] { return dialog->IdField(); }, "Id"},
        {"Slot 0: ", [&] { return dialog->SlotChoice(0); }, "Hardware config"},
        {"Slot 1: ", [&] { return dialog->SlotChoice(1); }, "Hardware config"},
        {"Tact length: ", [&] { return dialog->TactField(); }, "Hardware config"},
    };
    for (const Case& c : cases) {
        wxWindow* field = c.field();
        SCOPED_TRACE(c.caption != nullptr ? c.caption : c.box);
        ASSERT_NE(field, nullptr);
        wxStaticBoxSizer* box = box_holding(dialog->GetSizer(), field);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetStaticBox()->GetLabel(), c.box);
        if (c.caption == nullptr) continue;
        wxSizer* row = field->GetContainingSizer();
        ASSERT_NE(row, nullptr);
        wxStaticText* caption = nullptr;
        for (wxSizerItem* item : row->GetChildren()) {
            if (item->GetWindow() == field) break;
            if (auto* text = dynamic_cast<wxStaticText*>(item->GetWindow())) caption = text;
        }
        ASSERT_NE(caption, nullptr) << "no caption before the field";
        EXPECT_EQ(caption->GetLabel(), c.caption);
        EXPECT_EQ(caption->GetId(), wxID_STATIC);
        EXPECT_LT(caption->GetRect().GetRight(), field->GetRect().GetLeft());
    }
    // The three columns: user configuration, reaction registers, then Id above the
    // hardware configuration.
    std::vector<wxString> titles;
    std::function<void(wxSizer*)> collect = [&](wxSizer* sizer) {
        for (wxSizerItem* item : sizer->GetChildren()) {
            if (item->GetSizer() == nullptr) continue;
            if (auto* box = dynamic_cast<wxStaticBoxSizer*>(item->GetSizer()))
                titles.push_back(box->GetStaticBox()->GetLabel());
            collect(item->GetSizer());
        }
    };
    collect(dialog->GetSizer());
    EXPECT_EQ(titles, (std::vector<wxString>{"User configuration", "Reaction registers", "Id",
                                             "Hardware config"}));
}

TEST_F(HwConfDialogTest, UserWordSavedUnchanged) {
    const int dev = PlugAndScan(kId, 0x460000F4, 0x00C4011E);
    HwConfDialog* dialog = Open();
    vek_sim::clear_log(dev);
    ClickButton(dialog, kIdSaveUserConfig);
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{22, 0, 0x00C4011E}}));
}

TEST_F(HwConfDialogTest, DelayFieldRule) {
    const int dev = PlugAndScan();
    HwConfDialog* dialog = Open();
    const struct {
        const char* text;
        uint32_t delay;
    } cases[] = {{"abc", 1}, {"", 1}, {"300", 44}, {"-1", 255}, {" 7", 7}, {"7 ", 1}, {"05", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("delay \"") + c.text + "\"");
        vek_sim::clear_log(dev);
        Type(dialog->DelayField(), c.text);
        ClickButton(dialog, kIdSaveUserConfig);
        EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{22, 0, c.delay}}));
        EXPECT_EQ(dialog->DelayField()->GetValue(), c.text) << "Save does not refresh";
    }
}

TEST_F(HwConfDialogTest, HardwareWordFromTactAndSlots) {
    const int dev = PlugAndScan(kId, 0x00000000);
    HwConfDialog* dialog = Open();
    ASSERT_EQ(dialog->SlotChoice(0)->GetSelection(), 0);
    const struct {
        const char* tact;
        int slot0;
        int slot1;
        uint32_t word;
    } cases[] = {
        {"", 0, 0, 0x46000000},      {"70000", 0, 0, 4464u << 16}, {"17920", 1, 2, 0x460000F4},
        {"65535", 2, 1, 0xFFFF004F}, {"x1", 2, 0, 0x4600000F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tact \"") + c.tact + "\"");
        vek_sim::clear_log(dev);
        Type(dialog->TactField(), c.tact);
        dialog->SlotChoice(0)->SetSelection(c.slot0);
        dialog->SlotChoice(1)->SetSelection(c.slot1);
        SetHardware(dialog, "ljfpbi");
        EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{21, 0, c.word}}));
        EXPECT_EQ(dialog->TactField()->GetValue(), c.tact) << "Set! does not refresh";
    }
    ASSERT_FALSE(modal.seen.empty());
    EXPECT_EQ(modal.seen[0].kind, "text");
    EXPECT_EQ(modal.seen[0].caption, "DANGEROUS! please confirm");
    EXPECT_EQ(modal.seen[0].message, kConfirmMessage);
}

TEST_F(HwConfDialogTest, ConfirmationMustBeExact) {
    const int dev = PlugAndScan();
    HwConfDialog* dialog = Open();
    const struct {
        const char* answer;
        int button;
    } cases[] = {{"ljfpbI", wxID_OK},  {"Ljfpbi", wxID_OK}, {"ljfpbi ", wxID_OK},
                 {" ljfpbi", wxID_OK}, {"", wxID_OK},       {"ljfpbi", wxID_CANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("answer \"") + c.answer + "\" button " + std::to_string(c.button));
        vek_sim::clear_log(dev);
        modal.seen.clear();
        SetHardware(dialog, c.answer, c.button);
        EXPECT_TRUE(Commands(dev).empty());
        ASSERT_EQ(modal.seen.size(), 2u);
        EXPECT_EQ(modal.seen[1].kind, "message");
        EXPECT_EQ(modal.seen[1].message, "Not confirmed");
        EXPECT_EQ(modal.seen[1].caption, "Cancelled");
    }
}

TEST_F(HwConfDialogTest, IdFieldRule) {
    const int dev = PlugAndScan();
    HwConfDialog* dialog = Open();
    for (const char* text : {"12g", "", "0x", "100000000"}) {
        SCOPED_TRACE(std::string("Id \"") + text + "\"");
        modal.seen.clear();
        modal.Add(wxID_OK);
        Type(dialog->IdField(), text);
        ClickButton(dialog, kIdSetId);
        EXPECT_TRUE(Commands(dev).empty());
        ASSERT_EQ(modal.seen.size(), 1u);
        EXPECT_EQ(modal.seen[0].message, "Invalid ID");
        EXPECT_EQ(modal.seen[0].caption, "Sorry...");
        EXPECT_EQ(dialog->DeviceId(), kId);
    }
    Type(dialog->IdField(), "0x1A2B");
    ClickButton(dialog, kIdSetId);
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{23, 0, 0x1A2B}}));
    EXPECT_EQ(vek_sim::state(dev)->id, 0x1A2B);
    EXPECT_EQ(dialog->DeviceId(), 0x1A2B);
    EXPECT_EQ(dialog->GetTitle(), "VEK: regs for 1e61");
    EXPECT_EQ(dialog->IdField()->GetValue(), "0x1A2B");
    // Later actions address the device under its new Id.
    vek_sim::clear_log(dev);
    ClickButton(dialog, kIdSaveToEeprom);
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{25, 0, 0}}));
}

TEST_F(HwConfDialogTest, RefusedIdChangeStillMovesTheDialogToTheNewId) {
    const int dev = PlugAndScan();
    HwConfDialog* dialog = Open();
    Type(dialog->IdField(), "2222");
    vek_sim::fail_next(dev, 1);
    ClickButton(dialog, kIdSetId);
    EXPECT_EQ(vek_sim::state(dev)->id, kId);
    EXPECT_EQ(dialog->DeviceId(), 0x2222);
    vek_sim::clear_log(dev);
    ClickButton(dialog, kIdSaveToEeprom);  // no device 2222: nothing happens
    EXPECT_TRUE(Commands(dev).empty());
}

TEST_F(HwConfDialogTest, OnlyTheRestoreButtonsRefresh) {
    const struct {
        int button;
        const char* delay_after;  // what the delay field shows afterwards
        const char* register_after;
    } cases[] = {
        {kIdSaveUserConfig, "99", "R2: 00000000"},
        {kIdSetId, "99", "R2: 00000000"},
        {kIdSetHardwareConfig, "99", "R2: 00000000"},
        {kIdSaveToEeprom, "99", "R2: 00000000"},
        {kIdRestoreFromEeprom, "30", "R2: 12345678"},
        {kIdRestoreFactoryDefaults, "00", "R2: 00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button));
        vek_sim::reset();
        const int dev = PlugAndScan();
        HwConfDialog* dialog = Open();
        // The device changes behind the dialog's back; its EEPROM holds other values.
        vek_sim::FirmwareState fw = *vek_sim::state(dev);
        fw.user_word = 0x00000011;
        fw.registers[2] = 0xAAAAAAAA;
        fw.eeprom_user_word = 0x00C4011E;
        fw.eeprom_registers[2] = 0x12345678;
        vek_sim::set_state(dev, fw);
        dialog->DelayField()->ChangeValue("99");
        if (c.button == kIdSetHardwareConfig) modal.Add(wxID_OK, "ljfpbi");
        ClickButton(dialog, c.button);
        EXPECT_EQ(modal.Pending(), 0u);
        EXPECT_EQ(dialog->DelayField()->GetValue(), c.delay_after);
        EXPECT_EQ(dialog->RegisterLabel(2)->GetLabel(), c.register_after);
        dialog->Destroy();
        vek_test::pump_pending();
    }
}

TEST_F(HwConfDialogTest, UnknownModuleCodeShowsNoSelectionAndIsKeptBySetBang) {
    const int dev = PlugAndScan(kId, 0x46000074);
    HwConfDialog* dialog = Open();
    EXPECT_EQ(dialog->SlotChoice(0)->GetSelection(), 1);
    EXPECT_EQ(dialog->SlotChoice(1)->GetSelection(), wxNOT_FOUND);
    SetHardware(dialog, "ljfpbi");
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{21, 0, 0x46000074}}));
}

TEST_F(HwConfDialogTest, DeviceNotConnectedLeavesTheFieldsEmpty) {
    const int dev = PlugAndScan(kId, 0x460000F4, 0x00C4011E);
    vek_sim::unplug(dev);
    HwConfDialog* dialog = Open();
    EXPECT_TRUE(Ticked(dialog).empty());
    EXPECT_EQ(dialog->DelayField()->GetValue(), "");
    EXPECT_EQ(dialog->TactField()->GetValue(), "");
    EXPECT_EQ(dialog->RegisterLabel(0)->GetLabel(), "");
    EXPECT_EQ(dialog->SlotChoice(0)->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(dialog->SlotChoice(1)->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(dialog->IdField()->GetValue(), "1e61");
    EXPECT_EQ(dialog->GetTitle(), "VEK: regs for 1e61");
    // Back on the bus under a new device object: "Set!" with no slot selected writes the
    // codes of the last successful read, none yet: 0.
    vek_sim::replug(dev);
    devices.Rescan(false);
    vek_sim::clear_log(dev);
    SetHardware(dialog, "ljfpbi");
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{21, 0, 0x46000000}}));
}

// A rescan while the confirmation box is up deletes every device object: the dialog looks
// the device up only after the box has closed.
TEST_F(HwConfDialogTest, RescanDuringConfirmation) {
    const int dev = PlugAndScan();
    HwConfDialog* dialog = Open();
    modal.Add(wxID_OK, "ljfpbi", [&] {
        devices.Rescan(true);
        vek_sim::clear_log(dev);
    });
    ClickButton(dialog, kIdSetHardwareConfig);
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{21, 0, 0x460000F4}}));

    // And a rescan that drops the device while the box is up: nothing is written.
    modal.Add(wxID_OK, "ljfpbi", [&] {
        vek_sim::unplug(dev);
        devices.Rescan(false);
    });
    ClickButton(dialog, kIdSetHardwareConfig);
    EXPECT_EQ(devices.FindDevice(kId), nullptr);
    EXPECT_EQ(modal.Pending(), 0u);
}

// A device unplugged while the dialog is open, still listed or dropped by a rescan: every
// action does nothing and the dialog keeps what it shows.
TEST_F(HwConfDialogTest, UnpluggedDeviceEveryActionDoesNothing) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped from the list" : "still listed");
        vek_sim::reset();
        std::array<uint32_t, 8> registers{};
        registers[1] = 0x12345678;
        const int dev = PlugAndScan(kId, 0x460000F4, 0x00C4011E, registers);
        HwConfDialog* dialog = Open();
        wxWeakRef<HwConfDialog> alive(dialog);
        ClickButton(dialog, kIdRegisterButton + 1);
        RRegDialog* reg = dialog->RegisterDialog(1);
        ASSERT_NE(reg, nullptr);
        wxWeakRef<RRegDialog> reg_alive(reg);
        vek_sim::unplug(dev);
        if (dropped) devices.Rescan(false);
        EXPECT_EQ(devices.FindDevice(kId) == nullptr, dropped);

        modal.Add(wxID_OK, "ljfpbi");
        for (int button : {kIdSaveUserConfig, kIdSetHardwareConfig, kIdSaveToEeprom,
                           kIdRestoreFromEeprom, kIdRestoreFactoryDefaults, kIdSetId}) {
            ClickButton(dialog, button);
        }
        EXPECT_EQ(modal.Pending(), 0u);
        EXPECT_EQ(dialog->DelayField()->GetValue(), "30");
        EXPECT_EQ(dialog->RegisterLabel(1)->GetLabel(), "R1: 12345678");
        EXPECT_EQ(dialog->SlotChoice(1)->GetSelection(), 2);
        ClickButton(reg, wxID_OK);
        EXPECT_TRUE(vek_test::pump_until([&] { return !reg_alive; }));
        EXPECT_EQ(dialog->RegisterDialog(1), nullptr);
        if (dropped) {
            EXPECT_TRUE(Commands(dev).empty());
        }
        ClickButton(dialog, wxID_EXIT);
        EXPECT_TRUE(vek_test::pump_until([&] { return !alive; }));
    }
}

TEST_F(HwConfDialogTest, EveryCallOpensAFurtherDialog) {
    PlugAndScan();
    HwConfDialog* first = Open();
    HwConfDialog* second = Open();
    EXPECT_NE(first, second);
}

TEST_F(HwConfDialogTest, EepromButtonsSendTheirCommands) {
    const int dev = PlugAndScan();
    HwConfDialog* dialog = Open();
    vek_sim::clear_log(dev);
    ClickButton(dialog, kIdSaveToEeprom);
    ClickButton(dialog, kIdRestoreFromEeprom);
    ClickButton(dialog, kIdRestoreFactoryDefaults);
    EXPECT_EQ(Commands(dev), (std::vector<SentCommand>{{25, 0, 0}, {26, 0, 0}, {27, 0, 0}}));
}

}  // namespace
