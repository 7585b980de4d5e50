// Fault soak: sixteen emulated switches behind a real device list and real panels in a
// frame, polled many times while devices are unplugged and plugged back, transfers fail or
// come back short, transfers are slowed, Ids change, inputs move and the user rescans,
// switches outputs, resets counters and hides panels. At checkpoints every fault is taken
// away and one user rescan and two polls are allowed to settle things; then every panel must
// show exactly what its device holds, and the settings file must read back whole.
//
// Seeded and reproducible: VEK_SOAK_SEED picks the seed (printed with every failure) and
// VEK_SOAK_POLLS the number of polls (the suite runs a short soak; the long one is
//   VEK_SOAK_POLLS=100000 xvfb-run -a -s "-screen 0 1600x1200x24" <build>/tests/test_soak).
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config_store.h"
#include "device_settings.h"
#include "gui_test_support.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "test_support.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace {

constexpr int kDevices = 16;
constexpr int kCheckEvery = 500;        // polls between two settle-and-compare checkpoints
constexpr int kAlwaysShownId = 0x0ff0;  // listed as Always, never plugged

long env_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

// Slot modules of the sixteen switches (low byte of the hardware word: slot 0 in bits
// 0..3, slot 1 in bits 4..7), every combination of input, output and none.
constexpr uint32_t kHwWords[kDevices] = {
    0x460000F4, 0x46000044, 0x4600004F, 0x460000FF, 0x46000040, 0x46000004, 0x460000F0, 0x4600000F,
    0x46000000, 0x460000F4, 0x46000044, 0x46000040, 0x4600004F, 0x46000004, 0x460000FF, 0x46000044};

int home_id(int k) { return 0x1000 + k; }   // the Id a switch starts with
int other_id(int k) { return 0x2000 + k; }  // the Id an Id change moves it to, and back

int state_bit(int line) { return line < 4 ? line : line + 4; }

// The settings file the soak starts from: names for the home Ids, one Always Id without a
// device, one section of another kind that the program must carry through every save.
std::string initial_settings() {
    std::ostringstream out;
    out << "; soak settings\n[Device " << std::hex;
    out.width(4);
    out.fill('0');
    out << kAlwaysShownId << "]\nShow = Always\nName = Nowhere\n\n";
    for (int k = 0; k < kDevices; ++k) {
        out << "[Device " << home_id(k) << "]\nName = Switch " << std::dec << k << std::hex << "\n";
        out << "Line:0 = Lamp " << std::dec << k << std::hex << "\nLine:4 = Door\n\n";
    }
    out << "[Link]\nManufacturer = "
        << "\"Example Switch http://www.example-switch.com\"\n";
    return out.str();
}

class Soak : public testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        settings_file = dir.file("vekmonitor.conf");
        vek_test::write_file(settings_file, initial_settings());
        ASSERT_TRUE(load_settings(settings_file.c_str()));
        devices = std::make_unique<VekDevList>();
        frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxPoint(0, 0), wxSize(700, 900));
        list = new ScrolledDeviceList(frame, wxID_ANY, devices.get());
        devices->SetCtrlsetCollection(list);
        frame->Show();
        for (int k = 0; k < kDevices; ++k) {
            vek_sim::DeviceSpec spec;
            spec.firmware.id = home_id(k);
            spec.firmware.serial_a = 0x100 + k;
            spec.firmware.hw_word = kHwWords[k];
            spec.firmware.eeprom_hw_word = kHwWords[k];
            sim.push_back(vek_sim::plug(spec));
        }
    }

    void TearDown() override {
        wxWeakRef<wxFrame> gone(frame);
        frame->Destroy();
        EXPECT_TRUE(vek_test::pump_until([&] { return !gone; }));
        devices.reset();
        EXPECT_EQ(vek_sim::open_handle_count(), 0);
        vek_sim::reset();
        settings_reset_for_testing();
    }

    void Note(int k, const std::string& what) {
        std::deque<std::string>& h = history[k];
        h.push_back("poll " + std::to_string(poll_no) + ": " + what);
        if (h.size() > 40) h.pop_front();
    }

    std::string History(int k) const {
        std::string out;
        auto it = history.find(k);
        if (it == history.end()) return out;
        for (const std::string& line : it->second) out += "    " + line + "\n";
        return out;
    }

    SingleDevicePanel* RegisteredPanel(int id) const {
        for (VekCtrlsetInterface* set : list->ControlSets()) {
            if (set->GetId() == id) return dynamic_cast<SingleDevicePanel*>(set);
        }
        return nullptr;
    }

    SingleDevicePanel* RandomPanel() {
        const auto& sets = list->ControlSets();
        if (sets.empty()) return nullptr;
        return dynamic_cast<SingleDevicePanel*>(sets[Pick(sets.size())]);
    }

    int SwitchOf(int id) const {
        for (int k = 0; k < kDevices; ++k) {
            if (vek_sim::state(sim[k])->id == id) return k;
        }
        return -1;
    }

    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

    // Whether the panel's toggles and ">0<" are all enabled (or all greyed out).
    static bool SwitchControlsEnabled(SingleDevicePanel* panel, bool enabled) {
        if (panel->GetResetButton()->IsEnabled() != enabled) return false;
        for (int line = 0; line < SingleDevicePanel::kLines; ++line) {
            wxToggleButton* toggle = panel->GetOutputToggle(line);
            if (toggle != nullptr && toggle->IsEnabled() != enabled) return false;
        }
        return true;
    }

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

    // One random disturbance between two polls.
    void Disturb() {
        const int k = static_cast<int>(Pick(kDevices));
        const int dev = sim[k];
        const int what = static_cast<int>(Pick(100));
        if (what < 4) {
            if (vek_sim::is_plugged(dev)) {
                vek_sim::unplug(dev);
                Note(k, "unplugged");
            } else {
                vek_sim::replug(dev);
                Note(k, "plugged back");
            }
        } else if (what < 8) {
            const int n = 1 + static_cast<int>(Pick(3));
            vek_sim::fail_next(dev, n);
            Note(k, "next " + std::to_string(n) + " transfers fail");
        } else if (what < 11) {
            const int count = static_cast<int>(Pick(70)) - 2;
            vek_sim::reply_count(dev, count, 1);
            Note(k, "next transfer answers " + std::to_string(count));
        } else if (what < 14) {
            const int ms = static_cast<int>(Pick(3));
            vek_sim::set_delay(dev, std::chrono::milliseconds(ms));
            Note(k, "delay " + std::to_string(ms) + " ms");
        } else if (what < 40) {
            const int input = static_cast<int>(Pick(8));
            const bool on = Chance(0.5);
            if (vek_sim::set_input(dev, input, on))
                Note(k, "input " + std::to_string(input) + (on ? " on" : " off"));
        } else if (what < 42) {
            // Counters jump (a device that counted while nobody looked, or wrapped).
            auto fw = vek_sim::state(dev);
            const size_t p = Pick(8);
            fw->counters[p] = Chance(0.5) ? uint16_t(65535) : uint16_t(Pick(65536));
            vek_sim::set_state(dev, *fw);
            Note(k, "counter " + std::to_string(p) + " set to " + std::to_string(fw->counters[p]));
        } else if (what < 44) {
            // The outputs switched by something else (a reaction register, another program).
            auto fw = vek_sim::state(dev);
            const uint16_t mask = 0xFF0F;
            fw->lines = uint16_t((fw->lines & ~mask) | (uint16_t(Pick(65536)) & mask));
            vek_sim::set_state(dev, *fw);
            Note(k, "lines set to " + std::to_string(fw->lines));
        } else if (what < 46) {
            // Id change through the program's device object, or behind its back.
            auto fw = vek_sim::state(dev);
            const int to = fw->id == home_id(k) ? other_id(k) : home_id(k);
            if (Chance(0.5)) {
                if (VekDeviceInterface* d = devices->FindDevice(fw->id)) {
                    const bool ok = d->ChangeId(to);
                    Note(k, "ChangeId " + std::to_string(to) + (ok ? " done" : " failed"));
                }
            } else {
                fw->id = to;
                vek_sim::set_state(dev, *fw);
                Note(k, "Id set to " + std::to_string(to) + " in the device");
            }
        } else if (what < 60) {
            if (SingleDevicePanel* panel = RandomPanel()) {
                const int line = static_cast<int>(Pick(12));
                if (wxToggleButton* toggle = panel->GetOutputToggle(line)) {
                    ClickToggle(toggle);
                    const int owner = SwitchOf(panel->VekCtrlsetInterface::GetId());
                    if (owner >= 0) Note(owner, "user clicks line " + std::to_string(line));
                }
            }
        } else if (what < 62) {
            if (SingleDevicePanel* panel = RandomPanel()) {
                ClickButton(panel->GetResetButton());
                const int owner = SwitchOf(panel->VekCtrlsetInterface::GetId());
                if (owner >= 0) Note(owner, "user resets counters");
            }
        } else if (what < 63) {
            SingleDevicePanel* panel = RandomPanel();
            if (panel != nullptr && panel->VekCtrlsetInterface::GetId() != kAlwaysShownId) {
                const int owner = SwitchOf(panel->VekCtrlsetInterface::GetId());
                if (owner >= 0) Note(owner, "user hides the panel");
                ClickButton(panel->GetHideButton());
                vek_test::pump_pending();
                ++hides;
            }
        } else if (what < 65) {
            devices->Rescan(true);
            ++user_rescans;
        }
    }

    // Starts the switches, then polls with disturbances and checkpoints.
    void RunSoak();

    // Takes every fault away, lets one user rescan and two polls settle things, then
    // compares every panel with its device and the settings file with what it must hold.
    void SettleAndCompare(const char* when) {
        SCOPED_TRACE(std::string(when) + ", seed " + std::to_string(seed));
        for (int k = 0; k < kDevices; ++k) {
            vek_sim::replug(sim[k]);
            vek_sim::fail_next(sim[k], 0);
            vek_sim::reply_count(sim[k], 0, 0);
            vek_sim::set_delay(sim[k], std::chrono::milliseconds(0));
        }
        devices->Rescan(true);
        devices->Poll();
        devices->Poll();
        vek_test::pump_pending();

        std::vector<int> paired_ids;
        for (int k = 0; k < kDevices; ++k) {
            const vek_sim::FirmwareState fw = *vek_sim::state(sim[k]);
            paired_ids.push_back(fw.id);
            SingleDevicePanel* panel = RegisteredPanel(fw.id);
            ASSERT_NE(panel, nullptr)
                << "no panel for switch " << k << " (Id " << std::hex << fw.id << ")\n"
                << History(k);
            EXPECT_EQ(panel->GetDevice(), devices->FindDevice(fw.id)) << "switch " << k;
            EXPECT_FALSE(panel->TitleText().EndsWith(" {not connected}"))
                << "switch " << k << ": " << panel->TitleText();
            EXPECT_TRUE(SwitchControlsEnabled(panel, true)) << "switch " << k;
            const DeviceSettings* s = device_settings(fw.id);
            int mismatches = 0;
            std::ostringstream detail;
            for (int line = 0; line < 12; ++line) {
                const bool on = (fw.lines >> state_bit(line)) & 1;
                const int kind = line_kind(s, line);
                if (kind == kModuleOutput) {
                    wxToggleButton* toggle = panel->GetOutputToggle(line);
                    if (toggle == nullptr || toggle->GetValue() != on) {
                        ++mismatches;
                        detail << "  output line " << line << ": panel "
                               << (toggle ? (toggle->GetValue() ? "on" : "off") : "missing")
                               << ", device " << (on ? "on" : "off") << "\n";
                    }
                } else if (kind == kModuleInput) {
                    const int n = line - 4;
                    wxGauge* gauge = panel->GetInputIndicator(n);
                    wxStaticText* counter = panel->GetCounterLabel(n);
                    const int want_gauge = on ? 100 : 0;
                    const wxString want_counter = wxString::Format("[%d]", int(fw.counters[n]));
                    if (gauge == nullptr || gauge->GetValue() != want_gauge) {
                        ++mismatches;
                        detail << "  input " << n << ": indicator "
                               << (gauge ? gauge->GetValue() : -1) << ", device "
                               << (on ? "on" : "off") << "\n";
                    }
                    if (counter == nullptr || counter->GetLabel() != want_counter) {
                        ++mismatches;
                        detail << "  counter " << n << ": panel "
                               << (counter ? counter->GetLabel().utf8_string()
                                           : std::string("missing"))
                               << ", device " << want_counter.utf8_string() << "\n";
                    }
                }
            }
            if (mismatches != 0) {
                state_mismatches += mismatches;
                if (++switches_wrong <= kDetailedReports) {
                    std::ostringstream report;
                    report << when << ": switch " << k << " (Id " << std::hex << fw.id << std::dec
                           << ") shows the wrong state:\n"
                           << detail.str() << "  its last events:\n"
                           << History(k);
                    state_report += report.str();
                }
            }
        }
        // Panels of Ids that no switch has now say so.
        for (VekCtrlsetInterface* set : list->ControlSets()) {
            if (std::find(paired_ids.begin(), paired_ids.end(), set->GetId()) != paired_ids.end())
                continue;
            auto* panel = dynamic_cast<SingleDevicePanel*>(set);
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->GetDevice(), nullptr);
            EXPECT_TRUE(panel->TitleText().EndsWith(" {not connected}")) << panel->TitleText();
            EXPECT_TRUE(SwitchControlsEnabled(panel, false)) << panel->TitleText();
        }
        EXPECT_NE(RegisteredPanel(kAlwaysShownId), nullptr);
        // Every title shows what the panel stands for now: the box's label as drawn.
        for (VekCtrlsetInterface* set : list->ControlSets()) {
            auto* panel = dynamic_cast<SingleDevicePanel*>(set);
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(), panel->TitleText());
        }
        CheckSettingsFile();
        for (auto& h : history) h.second.clear();
    }

    // The file on disk reads back and still holds what the soak started with; hidden
    // switches brought back by the user's rescan are in the Default mode again.
    void CheckSettingsFile() {
        ConfigStorePtr store(config_new());
        ASSERT_TRUE(config_read(store.get(), settings_file.c_str()))
            << config_error_line(store.get()) << ": " << config_error_message(store.get());
        char text[16];
        std::snprintf(text, sizeof text, "%04x", kAlwaysShownId);
        EXPECT_STREQ(config_get(store.get(), "Device", text, "Show"), "Always");
        EXPECT_STREQ(config_get(store.get(), "Device", text, "Name"), "Nowhere");
        EXPECT_NE(config_get(store.get(), "Link", "", "Manufacturer"), nullptr);
        for (int k = 0; k < kDevices; ++k) {
            std::snprintf(text, sizeof text, "%04x", home_id(k));
            EXPECT_STREQ(config_get(store.get(), "Device", text, "Name"),
                         ("Switch " + std::to_string(k)).c_str());
            EXPECT_STREQ(config_get(store.get(), "Device", text, "Line:0"),
                         ("Lamp " + std::to_string(k)).c_str());
            // The user's rescan has brought back every switch that was hidden under its
            // current Id.
            std::snprintf(text, sizeof text, "%04x", vek_sim::state(sim[k])->id);
            const char* show = config_get(store.get(), "Device", text, "Show");
            if (show != nullptr) {
                EXPECT_STRNE(show, "Never") << "switch " << k;
            }
        }
    }

    vek_test::TempDir dir;
    std::string settings_file;
    std::unique_ptr<VekDevList> devices;
    wxFrame* frame = nullptr;
    ScrolledDeviceList* list = nullptr;
    std::vector<int> sim;
    std::mt19937 rng;
    unsigned seed = 0;
    long poll_no = 0;
    int hides = 0;
    int user_rescans = 0;
    // Panels that disagree with their switch after settling: counted through the whole run
    // (the soak goes on, so that the rest of it still runs under the sanitizers); the first
    // few are described with the switch's recent history.
    static constexpr int kDetailedReports = 4;
    long state_mismatches = 0;
    int switches_wrong = 0;
    std::string state_report;
    std::map<int, std::deque<std::string>> history;
};

TEST_F(Soak, PanelsFollowTheirSwitchesThroughFaults) { RunSoak(); }

// The same with a bus watcher that looks at the bus at every poll: every unplug, replug and
// Id change behind the program's back also makes a rescan from within the poll.
TEST_F(Soak, PanelsFollowTheirSwitchesThroughFaultsWithTheBusWatcher) {
    devices->SetBusWatcher(VekBusWatcher::CreateEnumerating(std::chrono::milliseconds(0)));
    RunSoak();
}

void Soak::RunSoak() {
    seed = static_cast<unsigned>(env_number("VEK_SOAK_SEED", 20261215));
    const long polls = env_number("VEK_SOAK_POLLS", 2000);
    rng.seed(seed);
    std::printf("soak: seed %u, %ld polls (VEK_SOAK_SEED / VEK_SOAK_POLLS)\n", seed, polls);

    devices->Rescan(false);
    ASSERT_EQ(list->ControlSets().size(), size_t(kDevices + 1));
    const auto start = std::chrono::steady_clock::now();
    for (poll_no = 1; poll_no <= polls; ++poll_no) {
        const int disturbances = static_cast<int>(Pick(3));
        for (int i = 0; i < disturbances; ++i) Disturb();
        devices->Poll();
        if (poll_no % 16 == 0) vek_test::pump_pending();
        if (poll_no % kCheckEvery == 0 || poll_no == polls) {
            SettleAndCompare(("checkpoint after poll " + std::to_string(poll_no)).c_str());
            if (HasFailure()) break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %ld polls, %d user rescans, %d hides in %.1f s\n", std::min(poll_no, polls),
                user_rescans, hides, seconds);
    EXPECT_EQ(state_mismatches, 0)
        << switches_wrong << " times a switch's panel showed the wrong state "
        << "after settling; the first ones:\n"
        << state_report;
    if (HasFailure())
        std::printf("soak failed: rerun with VEK_SOAK_SEED=%u VEK_SOAK_POLLS=%ld\n", seed, polls);
}

}  // namespace

namespace {

// The smallest form of what the soak checks at every checkpoint: whatever changed while a
// switch was away (an output switched off, an input opened, a counter cleared), its panel
// shows the switch's state once the switch is back and has been polled.
TEST_F(Soak, ReconnectedSwitchShowsWhatChangedWhileAway) {
    const int dev = sim[0];  // slot 0 input, slot 1 output
    auto fw = *vek_sim::state(dev);
    fw.lines = 0x0101;  // output line 0 and input 0 on
    fw.counters[0] = 5;
    vek_sim::set_state(dev, fw);
    devices->Rescan(false);
    devices->Poll();
    SingleDevicePanel* panel = RegisteredPanel(home_id(0));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->GetOutputToggle(0)->GetValue());
    ASSERT_EQ(panel->GetInputIndicator(0)->GetValue(), 100);
    ASSERT_EQ(panel->GetCounterLabel(0)->GetLabel().utf8_string(), "[5]");

    vek_sim::unplug(dev);
    devices->Poll();  // the switch is found gone
    ASSERT_EQ(panel->GetDevice(), nullptr);
    fw.lines = 0;
    fw.counters[0] = 0;
    vek_sim::set_state(dev, fw);
    vek_sim::replug(dev);
    devices->Rescan(true);
    devices->Poll();

    ASSERT_NE(panel->GetDevice(), nullptr);
    EXPECT_FALSE(panel->GetOutputToggle(0)->GetValue())
        << "output line 0 was switched off while away";
    EXPECT_EQ(panel->GetInputIndicator(0)->GetValue(), 0) << "input 0 opened while away";
    EXPECT_EQ(panel->GetCounterLabel(0)->GetLabel().utf8_string(), "[0]")
        << "counter 0 was cleared while away";
}

}  // namespace
