// A device list over the emulator with a control-set collection of its own, a settings
// file of the test's own, and answers for the modal boxes the dialogs open.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "gui_test_support.h"
#include "modal_answers.h"
#include "test_support.h"
#include "vek_devlist.h"
#include "vek_interfaces.h"
#include "vek_sim.h"

// A control set that only counts the rebuilds asked of it.
class CountingCtrlset : public VekCtrlsetInterface {
  public:
    CountingCtrlset(VekCtrlsetCollection* owner, int id) : VekCtrlsetInterface(owner, id) {}
    void SetInputState(int, bool) override {}
    void SetOutputState(int, bool) override {}
    void SetCounterValue(int, int) override {}
    void RefreshTitle() override {}
    void RebuildControls() override { ++rebuilds; }
    int rebuilds = 0;
};

class CountingCtrlsets : public VekCtrlsetCollection {
  public:
    using VekCtrlsetCollection::VekCtrlsetCollection;
    VekCtrlsetInterface* ControlSetFor(int id) override {
        for (VekCtrlsetInterface* set : ControlSets()) {
            if (set->GetId() == id) return set;
        }
        return new CountingCtrlset(this, id);
    }
    int RebuildsOf(int id) {
        auto* set = dynamic_cast<CountingCtrlset*>(ControlSetFor(id));
        return set->rebuilds;
    }
};

// A command sent to the device (report 4): code, parameter byte and 32-bit value.
struct SentCommand {
    int code;
    int param;
    uint32_t value;
    bool operator==(const SentCommand&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SentCommand& c) {
    return out << "{" << c.code << ", " << c.param << ", 0x" << std::hex << c.value << std::dec
               << "}";
}

class DialogTest : public testing::Test {
  protected:
    static constexpr int kId = 0x1e61;

    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        settings_file = dir.file("vekmonitor.conf");
        devices.SetCtrlsetCollection(&ctrlsets);
    }

    // Loads the settings from a file holding text, then removes the file, so that the file
    // exists afterwards only when the settings were saved.
    void LoadSettings(const std::string& text = std::string()) {
        vek_test::write_file(settings_file, text);
        load_settings(settings_file.c_str());
        std::filesystem::remove(settings_file);
    }
    bool Saved() const { return std::filesystem::exists(settings_file); }

    void TearDown() override {
        // Every window a test left open goes, and goes cleanly.
        std::vector<wxWeakRef<wxWindow>> open;
        for (wxWindow* window : wxTopLevelWindows) open.emplace_back(window);
        for (auto& window : open) {
            if (window) window->Destroy();
        }
        EXPECT_TRUE(vek_test::pump_until([&] { return wxTopLevelWindows.empty(); }));
        devices.Clear();
        vek_sim::reset();
        settings_reset_for_testing();
    }

    // Plugs an emulated switch and scans the bus; returns its number.
    int PlugAndScan(int id = kId, uint32_t hw_word = 0x460000F4, uint32_t user_word = 0,
                    const std::array<uint32_t, 8>& registers = {}) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = id;
        spec.firmware.hw_word = hw_word;
        spec.firmware.user_word = user_word;
        spec.firmware.registers = registers;
        spec.firmware.eeprom_hw_word = hw_word;
        spec.firmware.eeprom_user_word = user_word;
        spec.firmware.eeprom_registers = registers;
        const int number = vek_sim::plug(spec);
        devices.Rescan(false);
        vek_sim::clear_log(number);
        return number;
    }

    // The commands sent to an emulated device since its log was last cleared.
    static std::vector<SentCommand> Commands(int number) {
        std::vector<SentCommand> out;
        for (const vek_sim::Transfer& t : vek_sim::transfer_log(number)) {
            if (t.kind != vek_sim::TransferKind::SendFeature || t.report_id != 4 ||
                t.data.size() < 8) {
                continue;
            }
            const uint32_t value = t.data[4] | (t.data[5] << 8) | (t.data[6] << 16) |
                                   (static_cast<uint32_t>(t.data[7]) << 24);
            out.push_back({t.data[1], t.data[2], value});
        }
        return out;
    }

    static void ClickButton(wxWindow* parent, int id) {
        wxWindow* button = parent->FindWindow(id);
        ASSERT_NE(button, nullptr) << "no button " << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->HandleWindowEvent(event);
    }

    // What the user's typing leaves: the field's new text, marked as edited.
    static void Type(wxTextCtrl* field, const wxString& text) {
        field->SetValue(text);
        field->MarkDirty();
    }

    vek_test::TempDir dir;
    std::string settings_file;
    VekDevList devices;
    CountingCtrlsets ctrlsets{&devices};
};
