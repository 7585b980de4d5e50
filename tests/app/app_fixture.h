// The program's application object on a device list of its own, built as the program builds
// them. While a test runs it is the toolkit's application instance, so button clicks that no
// window handles reach its event table as in the program.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <memory>

#include "gui_test_support.h"
#include "vek_app.h"
#include "vek_devlist.h"

class AppFixture : public testing::Test {
  protected:
    // Makes the device list and the application object and installs the latter.
    void MakeApp() {
        // Each application object keeps its own idle source: let the running one finish
        // its pending work before another takes over, and again on the way back.
        vek_test::pump_pending();
        previous_app = wxApp::GetInstance();
        devices = std::make_unique<VekDevList>();
        devices->SetAnswerBound(kAnswerBound);
        gui = std::make_unique<VekMonitorGui>(devices.get());
        wxApp::SetInstance(gui.get());
        gui->SetExitOnFrameDelete(false);
    }

    // Destroys the main window, if any, and waits until it is gone; then the application
    // object and the device list, putting the previous instance back. Made or not: no harm.
    void EndApp() {
        if (!gui) return;
        if (gui->Frame() != nullptr) {
            wxWeakRef<wxFrame> gone(gui->Frame());
            gui->Frame()->Destroy();
            EXPECT_TRUE(vek_test::pump_until([&] { return !gone; }));
        }
        vek_test::pump_pending();
        wxApp::SetInstance(previous_app);
        gui.reset();  // an application object's destructor clears the instance
        wxApp::SetInstance(previous_app);
        devices.reset();
    }

    wxAppConsole* previous_app = nullptr;
    std::unique_ptr<VekDevList> devices;
    std::unique_ptr<VekMonitorGui> gui;
};
