// Dialogs have no parent window and can outlive the device list window they were opened
// from (the main window closed by other means than its close box, which takes them along).
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "dev_options_dialog.h"
#include "dialogs.h"
#include "panel_fixture.h"

namespace {

TEST_F(PanelTest, AnOptionsDialogOutlivingTheListSavesAndLeavesTheListAlone) {
    LoadSettings("");
    PanelFor(0x0c01);
    ShowDeviceOptionsDialog(0x0c01, list);
    ASSERT_EQ(open_options_dialogs.size(), 1u);
    wxWeakRef<DevOptionsDialog> dialog(open_options_dialogs.front().second);

    wxWeakRef<wxFrame> gone(frame);
    frame->Destroy();
    ASSERT_TRUE(vek_test::pump_until([&] { return !gone; }));
    frame = nullptr;
    list = nullptr;
    ASSERT_TRUE(dialog);

    // A change asks the list to rebuild the panel: the list is gone, the change is saved.
    dialog->NameField()->SetValue("Kept");
    dialog->NameField()->MarkDirty();
    ClickButton(dialog->FindWindow(wxID_OK));
    EXPECT_TRUE(vek_test::pump_until([&] { return !dialog; }));
    EXPECT_EQ(device_name(device_settings(0x0c01)), "Kept");
    EXPECT_NE(vek_test::read_file(settings_file).find("Name = Kept\n"), std::string::npos);
}

}  // namespace
