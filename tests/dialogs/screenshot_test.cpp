// Pictures of the three dialogs for the documentation: runs only when VEK_SCREENSHOT_DIR
// names the folder to write them to.
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <cstdlib>

#include "dev_options_dialog.h"
#include "dialog_fixture.h"
#include "dialogs.h"
#include "hw_conf_dialog.h"
#include "rreg_dialog.h"

namespace {

// Shows the window at a free place of the screen and saves what the screen shows there.
bool Grab(wxWindow* window, const std::string& path) {
    window->Move(20, 20);
    window->Show(true);
    window->Raise();
    window->Update();
    // Let the display server draw the window: pump until it is on screen, then a little
    // more for the first paint.
    if (!vek_test::pump_until([&] { return window->IsShownOnScreen(); })) return false;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    vek_test::pump_until([&] { return std::chrono::steady_clock::now() >= settle; },
                         std::chrono::seconds(1));
    window->Update();
    const wxSize size = window->GetClientSize();
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxClientDC client(window);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.x, size.y, &client, 0, 0);
    }
    const bool saved = bitmap.SaveFile(path, wxBITMAP_TYPE_PNG);
    window->Hide();
    return saved;
}

TEST_F(DialogTest, Screenshots) {
    const char* dir_name = std::getenv("VEK_SCREENSHOT_DIR");
    if (dir_name == nullptr || *dir_name == '\0') GTEST_SKIP() << "VEK_SCREENSHOT_DIR not set";
    const std::string out(dir_name);
    wxInitAllImageHandlers();
    LoadSettings(
        "[Device 1e61]\n\nName = Boiler room\nModule0 = input\nModule1 = output\n"
        "Line:0 = Pump\nLine:1 = Burner\nLine:4 = Door contact\nLine:5 = Flow switch\n"
        "Line:8 = Alarm light\n");
    std::array<uint32_t, 8> registers{};
    registers[0] = 0x18000201;
    registers[3] = 0x12345678;
    PlugAndScan(kId, 0x460000F4, 0x00C4011E, registers);

    ShowDeviceOptionsDialog(kId, &ctrlsets);
    ASSERT_FALSE(open_options_dialogs.empty());
    EXPECT_TRUE(Grab(open_options_dialogs.front().second, out + "/options-dialog.png"));

    auto* hw = new HwConfDialog(kId, &devices);
    EXPECT_TRUE(Grab(hw, out + "/hardware-dialog.png"));

    ClickButton(hw, kIdRegisterButton + 3);
    ASSERT_NE(hw->RegisterDialog(3), nullptr);
    EXPECT_TRUE(Grab(hw->RegisterDialog(3), out + "/register-dialog.png"));
}

}  // namespace
