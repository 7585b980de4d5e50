// A main-window-like frame around a scrolled device list, a device list over the emulator
// and a settings file of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include <memory>
#include <string>

#include "device_settings.h"
#include "gui_test_support.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "test_support.h"
#include "vek_devlist.h"
#include "vek_sim.h"

// The colour the toolkit draws the control's text in (as the screen's style sheets and the
// control's own style say), "#rrggbb".
inline std::string drawn_colour(wxWindow* control) {
    GtkStyleContext* context = gtk_widget_get_style_context(control->GetHandle());
    GdkRGBA rgba{};
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &rgba);
    return wxColour(static_cast<unsigned char>(rgba.red * 255 + 0.5),
                    static_cast<unsigned char>(rgba.green * 255 + 0.5),
                    static_cast<unsigned char>(rgba.blue * 255 + 0.5))
        .GetAsString(wxC2S_HTML_SYNTAX)
        .ToStdString();
}

class PanelTest : public testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        settings_file = dir.file("vekmonitor.conf");
        devices = std::make_unique<VekDevList>();
        frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxPoint(0, 0), wxSize(700, 600));
        list = new ScrolledDeviceList(frame, wxID_ANY, devices.get());
        devices->SetCtrlsetCollection(list);
        frame->Show();
    }

    void TearDown() override {
        // A test may have destroyed the frame itself (and set it to null).
        if (frame != nullptr) {
            wxWeakRef<wxFrame> gone(frame);
            frame->Destroy();
            EXPECT_TRUE(vek_test::pump_until([&] { return !gone; }));
        }
        devices.reset();
        vek_sim::reset();
        settings_reset_for_testing();
    }

    // Writes the settings file and loads it (once per test).
    void LoadSettings(const std::string& text) {
        vek_test::write_file(settings_file, text);
        load_settings(settings_file.c_str());
    }

    SingleDevicePanel* PanelFor(int id) {
        return dynamic_cast<SingleDevicePanel*>(list->ControlSetFor(id));
    }

    // Plugs an emulated switch with the Id and hardware word; returns its number.
    static int Plug(int id, uint32_t hw_word = 0x460000F4) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = id;
        spec.firmware.hw_word = hw_word;
        spec.firmware.eeprom_hw_word = hw_word;
        return vek_sim::plug(spec);
    }

    // A user's click on an output toggle: the toggle flips, then its click event is sent.
    static void ClickToggle(wxToggleButton* toggle) {
        toggle->SetValue(!toggle->GetValue());
        wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
        event.SetEventObject(toggle);
        event.SetInt(toggle->GetValue() ? 1 : 0);
        toggle->HandleWindowEvent(event);
    }

    static void ClickButton(wxWindow* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->HandleWindowEvent(event);
    }

    vek_test::TempDir dir;
    std::string settings_file;
    std::unique_ptr<VekDevList> devices;
    wxFrame* frame = nullptr;
    ScrolledDeviceList* list = nullptr;
};
