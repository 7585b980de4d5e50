// Panels paired with emulated switches through a real device list: change reports, output
// toggles, the counter reset, the connection state in the title, and "Hide".
#include <dlfcn.h>
#include <wx/gauge.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dev_options_dialog.h"
#include "hw_conf_dialog.h"
#include "panel_fixture.h"

namespace {

constexpr int kId = 0x1a2b;

wxString title_of(SingleDevicePanel* panel) {
    return panel->GetTitleBox()->GetStaticBox()->GetLabelText();
}

// The command reports (report 4) the device received, as {code, value}.
std::vector<std::pair<int, uint32_t>> commands_sent(int dev) {
    std::vector<std::pair<int, uint32_t>> out;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev)) {
        if (t.kind != vek_sim::TransferKind::SendFeature || t.report_id != 4 || t.data.size() < 8)
            continue;
        const uint32_t value = uint32_t(t.data[4]) | uint32_t(t.data[5]) << 8 |
                               uint32_t(t.data[6]) << 16 | uint32_t(t.data[7]) << 24;
        out.emplace_back(t.data[1], value);
    }
    return out;
}

int feature_gets(int dev, int report_id) {
    const auto log = vek_sim::transfer_log(dev);
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const vek_sim::Transfer& t) {
        return t.kind == vek_sim::TransferKind::GetFeature && t.report_id == report_id;
    }));
}

// Clicks a button the way the toolkit does for a user's click: the native widget's "clicked"
// signal (which also flips a toggle button). Independent of where the window is on the
// screen, so parallel test programs on one display do not steal each other's clicks.
bool native_click(wxWindow* button) {
    using ClickFn = void (*)(void*);
    static const auto click = reinterpret_cast<ClickFn>(dlsym(RTLD_DEFAULT, "gtk_button_clicked"));
    if (click == nullptr || button->GetHandle() == nullptr) return false;
    click(button->GetHandle());
    return true;
}

class PairedPanelTest : public PanelTest {
  protected:
    // One switch of Id 0x1a2b (input module in slot 0, output module in slot 1), scanned,
    // paired and polled once.
    void SetUpDevice(const std::string& settings = "") {
        LoadSettings(settings);
        dev = Plug(kId);
        devices->Rescan(false);
        ASSERT_EQ(list->ControlSets().size(), 1u);
        panel = dynamic_cast<SingleDevicePanel*>(list->ControlSets().front());
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(panel->GetDevice(), nullptr);
        devices->Poll();
        vek_sim::clear_log(dev);
    }

    uint16_t DeviceLines() const { return vek_sim::state(dev)->lines; }

    int dev = 0;
    SingleDevicePanel* panel = nullptr;
};

}  // namespace

TEST_F(PairedPanelTest, APairedPanelIsTitledWithoutSuffix) {
    SetUpDevice("[Device 1a2b]\nName = Boiler room\n");
    EXPECT_EQ(title_of(panel), "[1a2b] Boiler room");
    // The scan recorded the device's modules, and the panel was built from them.
    EXPECT_NE(panel->GetInputIndicator(0), nullptr);
    EXPECT_NE(panel->GetOutputToggle(11), nullptr);
}

TEST_F(PairedPanelTest, DeviceChangesReachThePanel) {
    SetUpDevice();
    vek_sim::FirmwareState fw = *vek_sim::state(dev);
    fw.counters[3] = 65535;
    ASSERT_TRUE(vek_sim::set_state(dev, fw));
    ASSERT_TRUE(vek_sim::set_input(dev, 1, true));
    devices->Poll();

    EXPECT_EQ(panel->GetInputIndicator(1)->GetValue(), 100);
    EXPECT_EQ(drawn_colour(panel->GetInputNameLabel(1)), "#FF0000");
    EXPECT_EQ(panel->GetCounterLabel(1)->GetLabel(), "[1]");  // the rising edge counted
    EXPECT_EQ(panel->GetCounterLabel(3)->GetLabel(), "[65535]");
    EXPECT_EQ(panel->GetInputIndicator(0)->GetValue(), 0);

    ASSERT_TRUE(vek_sim::set_input(dev, 1, false));
    devices->Poll();
    EXPECT_EQ(panel->GetInputIndicator(1)->GetValue(), 0);
    EXPECT_EQ(drawn_colour(panel->GetInputNameLabel(1)), "#000000");
}

TEST_F(PairedPanelTest, AToggleClickSwitchesTheLine) {
    SetUpDevice();
    struct Click {
        int line;
        uint32_t value;  // of command 28
    };
    for (const Click& c : {Click{2, 0x10}, Click{9, 0x204}, Click{0, 0x1}}) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        vek_sim::clear_log(dev);
        ClickToggle(panel->GetOutputToggle(c.line));
        EXPECT_EQ(commands_sent(dev), (std::vector<std::pair<int, uint32_t>>{{28, c.value}}));
        devices->Poll();
        EXPECT_TRUE(panel->GetOutputToggle(c.line)->GetValue());
    }
    EXPECT_EQ(DeviceLines(), (1u << 0) | (1u << 2) | (1u << 13));

    vek_sim::clear_log(dev);
    ClickToggle(panel->GetOutputToggle(2));  // off again
    EXPECT_EQ(commands_sent(dev), (std::vector<std::pair<int, uint32_t>>{{28, 0x20}}));
    devices->Poll();
    EXPECT_FALSE(panel->GetOutputToggle(2)->GetValue());
    EXPECT_EQ(DeviceLines() & (1u << 2), 0u);
}

TEST_F(PairedPanelTest, ANativeClickOnAToggleSwitchesTheLine) {
    SetUpDevice();
    wxToggleButton* toggle = panel->GetOutputToggle(1);
    ASSERT_TRUE(native_click(toggle));
    EXPECT_TRUE(toggle->GetValue());
    EXPECT_EQ(commands_sent(dev), (std::vector<std::pair<int, uint32_t>>{{28, 0x4}}));
}

namespace {

// A device panel that also notes every output report it gets.
class CountingPanel : public SingleDevicePanel {
  public:
    using SingleDevicePanel::SingleDevicePanel;
    void SetOutputState(int index, bool on) override {
        reports.emplace_back(index, on);
        SingleDevicePanel::SetOutputState(index, on);
    }
    std::vector<std::pair<int, bool>> reports;
};

}  // namespace

TEST_F(PanelTest, ASwitchedLineIsReportedOnceAtTheNextPoll) {
    LoadSettings("");
    auto* counting = new CountingPanel(list, kId);
    list->GetSizer()->Add(counting, 0, wxEXPAND, 0);
    list->Relayout();
    const int dev = Plug(kId);
    devices->Rescan(false);
    ASSERT_EQ(counting->GetDevice(), devices->FindDevice(kId));
    devices->Poll();
    counting->reports.clear();

    ClickToggle(counting->GetOutputToggle(2));
    devices->Poll();
    EXPECT_EQ(counting->reports, (std::vector<std::pair<int, bool>>{{2, true}}));
    EXPECT_TRUE(counting->GetOutputToggle(2)->GetValue());
    devices->Poll();
    EXPECT_EQ(counting->reports.size(), 1u);
    EXPECT_EQ(vek_sim::state(dev)->lines, 1u << 2);
}

TEST_F(PairedPanelTest, AFailedSendLeavesTheToggleReleased) {
    SetUpDevice();
    wxToggleButton* toggle = panel->GetOutputToggle(3);
    ASSERT_TRUE(vek_sim::fail_next(dev, 1));
    ClickToggle(toggle);
    EXPECT_FALSE(toggle->GetValue());
    EXPECT_EQ(DeviceLines() & (1u << 3), 0u);

    // And a failed switch-off leaves it pressed.
    ClickToggle(toggle);
    ASSERT_TRUE(toggle->GetValue());
    ASSERT_TRUE(vek_sim::fail_next(dev, 1));
    ClickToggle(toggle);
    EXPECT_TRUE(toggle->GetValue());
    EXPECT_NE(DeviceLines() & (1u << 3), 0u);
}

TEST_F(PairedPanelTest, ALineTheDeviceRefusedSnapsBackAtTheNextPoll) {
    // Found with an output module in slot 0; then the slot is reconfigured to hold an input
    // module behind the program's back, so the panel still shows toggles for lines 4..7
    // that the device can no longer switch.
    LoadSettings("");
    dev = Plug(kId, 0x460000FF);
    devices->Rescan(false);
    panel = PanelFor(kId);
    ASSERT_EQ(panel->GetDevice(), devices->FindDevice(kId));
    ASSERT_NE(panel->GetOutputToggle(5), nullptr);
    devices->Poll();
    auto fw = *vek_sim::state(dev);
    fw.hw_word = 0x460000F4;
    ASSERT_TRUE(vek_sim::set_state(dev, fw));

    ClickToggle(panel->GetOutputToggle(5));
    EXPECT_TRUE(panel->GetOutputToggle(5)->GetValue());  // sent, as far as anyone knows
    devices->Poll();
    EXPECT_FALSE(panel->GetOutputToggle(5)->GetValue());
}

TEST_F(PairedPanelTest, APairedPanelIsRebuiltForTheModulesTheDeviceReports) {
    // The settings said slot 0 holds an output module; the device reports an input module
    // there: once paired, the panel shows inputs 0..3 instead of toggles for lines 4..7.
    LoadSettings("[Device 1a2b]\nShow = Always\nModule0 = output\n");
    panel = PanelFor(kId);
    ASSERT_NE(panel->GetOutputToggle(5), nullptr);
    dev = Plug(kId);
    devices->Rescan(false);
    EXPECT_EQ(panel->GetOutputToggle(5), nullptr);
    EXPECT_NE(panel->GetInputIndicator(1), nullptr);
}

TEST_F(PairedPanelTest, TheCounterResetReadsReport6) {
    SetUpDevice();
    ASSERT_TRUE(vek_sim::set_input(dev, 0, true));
    ClickButton(panel->GetResetButton());
    EXPECT_EQ(feature_gets(dev, 6), 1);
    EXPECT_EQ(vek_sim::state(dev)->counters[0], 0);
    // The label follows only the device's reports.
    EXPECT_EQ(panel->GetCounterLabel(0)->GetLabel(), "[0]");
}

TEST_F(PairedPanelTest, AFailedPollMarksThePanelAndTheRescanPairsItAgain) {
    SetUpDevice();
    panel->SetOutputState(0, true);
    ASSERT_TRUE(vek_sim::unplug(dev));
    devices->Poll();
    EXPECT_EQ(title_of(panel), "[1a2b] Device #1a2b {not connected}");
    EXPECT_EQ(panel->GetDevice(), nullptr);
    EXPECT_TRUE(panel->GetOutputToggle(0)->GetValue());  // frozen in its last state
    wxStaticBox* box = panel->GetTitleBox()->GetStaticBox();
    EXPECT_GE(box->GetSize().x, box->GetTextExtent(title_of(panel)).x);

    // Greyed out while unpaired; a click that comes anyway (a tool driving the window)
    // leaves the toggle as it was and sends nothing.
    ASSERT_TRUE(vek_sim::replug(dev));
    vek_sim::clear_log(dev);
    EXPECT_FALSE(panel->GetOutputToggle(1)->IsEnabled());
    EXPECT_FALSE(panel->GetResetButton()->IsEnabled());
    ClickToggle(panel->GetOutputToggle(1));
    EXPECT_FALSE(panel->GetOutputToggle(1)->GetValue());
    ClickButton(panel->GetResetButton());
    EXPECT_TRUE(vek_sim::transfer_log(dev).empty());

    // The countdown's rescan finds the device again and pairs it with the same panel.
    for (int tick = 0; tick < VekDevList::kRescanCountdown && panel->GetDevice() == nullptr; ++tick)
        devices->Poll();
    ASSERT_NE(panel->GetDevice(), nullptr);
    EXPECT_EQ(title_of(panel), "[1a2b] Device #1a2b");
    EXPECT_EQ(list->ControlSets().size(), 1u);
    EXPECT_TRUE(panel->GetOutputToggle(1)->IsEnabled());
    EXPECT_TRUE(panel->GetResetButton()->IsEnabled());
}

namespace {

// Whether the panel's switch controls (every output toggle and ">0<") are enabled, all
// alike: nullopt when they differ.
std::optional<bool> switch_controls_enabled(SingleDevicePanel* panel) {
    std::optional<bool> all = panel->GetResetButton()->IsEnabled();
    for (int line = 0; line < SingleDevicePanel::kLines; ++line) {
        if (wxToggleButton* toggle = panel->GetOutputToggle(line)) {
            if (toggle->IsEnabled() != *all) return std::nullopt;
        }
    }
    return all;
}

struct LosingCase {
    const char* name;
    // Takes the switch away from the paired panel, as the program meets it.
    std::function<void(VekDevList& devices, int dev)> lose;
    // Brings it back.
    std::function<void(VekDevList& devices, int dev)> regain;
};

void PrintTo(const LosingCase& c, std::ostream* out) { *out << c.name; }

class LosingTheSwitchTest : public PairedPanelTest,
                            public testing::WithParamInterface<LosingCase> {};

}  // namespace

// However the panel loses its switch, the toggles and ">0<" grey out and keep what they
// showed, the other buttons stay usable; paired again, they come back.
TEST_P(LosingTheSwitchTest, TheSwitchControlsGreyOutFrozenAndComeBack) {
    const LosingCase& c = GetParam();
    SetUpDevice();
    ClickToggle(panel->GetOutputToggle(2));
    devices->Poll();
    ASSERT_TRUE(panel->GetOutputToggle(2)->GetValue());
    ASSERT_EQ(switch_controls_enabled(panel), true);

    c.lose(*devices, dev);
    ASSERT_EQ(panel->GetDevice(), nullptr);
    EXPECT_TRUE(title_of(panel).EndsWith(" {not connected}")) << title_of(panel);
    EXPECT_EQ(switch_controls_enabled(panel), false);
    EXPECT_TRUE(panel->GetOutputToggle(2)->GetValue()) << "frozen in its last state";
    for (wxButton* button :
         {panel->GetOptionsButton(), panel->GetTuneButton(), panel->GetHideButton()})
        EXPECT_TRUE(button->IsEnabled()) << button->GetLabel();

    // Controls built anew while it is away (the options dialog's rebuild) are greyed too.
    panel->RebuildControls();
    EXPECT_EQ(switch_controls_enabled(panel), false);

    c.regain(*devices, dev);
    ASSERT_NE(panel->GetDevice(), nullptr);
    EXPECT_EQ(switch_controls_enabled(panel), true);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LosingTheSwitchTest,
    testing::Values(LosingCase{"cable_pulled_seen_by_a_poll",
                               [](VekDevList& devices, int dev) {
                                   ASSERT_TRUE(vek_sim::unplug(dev));
                                   devices.Poll();
                               },
                               [](VekDevList& devices, int dev) {
                                   ASSERT_TRUE(vek_sim::replug(dev));
                                   devices.Rescan(false);
                               }},
                    LosingCase{"not_found_by_a_rescan",
                               [](VekDevList& devices, int dev) {
                                   ASSERT_TRUE(vek_sim::unplug(dev));
                                   devices.Rescan(false);
                               },
                               [](VekDevList& devices, int dev) {
                                   ASSERT_TRUE(vek_sim::replug(dev));
                                   devices.Rescan(true);
                               }},
                    LosingCase{"switch_given_another_id",
                               [](VekDevList& devices, int) {
                                   ASSERT_TRUE(devices.FindDevice(kId)->ChangeId(0x2c2c));
                               },
                               [](VekDevList& devices, int) {
                                   devices.Rescan(false);
                                   ASSERT_TRUE(devices.FindDevice(0x2c2c)->ChangeId(kId));
                                   devices.Rescan(false);
                               }}),
    [](const testing::TestParamInfo<LosingCase>& param) { return std::string(param.param.name); });

// An Id kept on screen ("Add device", Show = Always) whose switch was never connected: its
// toggles cannot be switched on for a switch that is not there; once the switch comes, they
// work.
TEST_F(PanelTest, AnAlwaysShownIdWithoutItsSwitchHasGreyedOutToggles) {
    LoadSettings("[Device 1a2b]\nShow = Always\n");
    const int other = Plug(0x0c01);
    devices->Rescan(false);
    SingleDevicePanel* unpaired = PanelFor(kId);
    ASSERT_EQ(unpaired->GetDevice(), nullptr);
    EXPECT_EQ(switch_controls_enabled(unpaired), false);
    EXPECT_EQ(switch_controls_enabled(PanelFor(0x0c01)), true);

    vek_sim::clear_log(other);
    ClickToggle(unpaired->GetOutputToggle(2));
    EXPECT_FALSE(unpaired->GetOutputToggle(2)->GetValue());
    EXPECT_TRUE(vek_sim::transfer_log(other).empty());

    const int dev = Plug(kId);
    devices->Rescan(false);
    ASSERT_NE(unpaired->GetDevice(), nullptr);
    EXPECT_EQ(switch_controls_enabled(unpaired), true);
    vek_sim::clear_log(dev);
    ClickToggle(unpaired->GetOutputToggle(2));
    EXPECT_EQ(commands_sent(dev), (std::vector<std::pair<int, uint32_t>>{{28, 0x10}}));
}

namespace {

struct HideCase {
    const char* title;
    bool paired;
    const char* show_written;
};

class HideTest : public PanelTest, public testing::WithParamInterface<HideCase> {};

}  // namespace

TEST_P(HideTest, HideSavesTheShowModeAndRemovesThePanel) {
    const HideCase& c = GetParam();
    LoadSettings("[Device 0001]\nName = Above\n\n[Device 1a2b]\nShow = Always\n");
    SingleDevicePanel* above = PanelFor(0x0001);
    int dev = 0;
    if (c.paired) {
        dev = Plug(kId);
        devices->Rescan(false);
    }
    SingleDevicePanel* hidden = PanelFor(kId);
    SingleDevicePanel* below = PanelFor(0x0002);
    ASSERT_EQ(list->ControlSets().size(), 3u);
    ASSERT_EQ(hidden->GetDevice() != nullptr, c.paired);
    const wxPoint hidden_at = hidden->GetPosition();
    const int height_before = list->GetVirtualSize().y;
    wxWeakRef<wxWindow> gone(hidden);

    ClickButton(hidden->GetHideButton());

    // The file was written at once.
    const std::string file = vek_test::read_file(settings_file);
    const auto section = file.find("[Device 1a2b]");
    ASSERT_NE(section, std::string::npos) << file;
    EXPECT_NE(file.find(std::string("Show = ") + c.show_written, section), std::string::npos)
        << file;
    // Out of the collection and unpaired at once; the window goes once the click is done.
    EXPECT_EQ(list->ControlSets(), (std::vector<VekCtrlsetInterface*>{above, below}));
    for (const auto& d : devices->Devices()) EXPECT_EQ(d->GetCtrlset(), nullptr);
    ASSERT_TRUE(vek_test::pump_until([&] { return !gone; }));

    EXPECT_EQ(below->GetPosition(), hidden_at);
    EXPECT_LT(list->GetVirtualSize().y, height_before);
    EXPECT_EQ(list->GetSizer()->GetItemCount(), 2u);
    // Polls and scans after the panel went touch nothing of it.
    if (c.paired) {
        ASSERT_TRUE(vek_sim::set_input(dev, 0, true));
        devices->Poll();
        devices->Rescan(false);
        EXPECT_EQ(list->ControlSets().size(), 2u);  // hidden for good by ordinary scans
    }
}

INSTANTIATE_TEST_SUITE_P(PairedAndUnpaired, HideTest,
                         testing::Values(HideCase{"Paired", true, "Never"},
                                         HideCase{"Unpaired", false, "Default"}),
                         [](const testing::TestParamInfo<HideCase>& param) {
                             return std::string(param.param.title);
                         });

TEST_F(PairedPanelTest, HidingAPanelWhoseDeviceFailedLeavesNoDevicePointingAtIt) {
    SetUpDevice();
    ASSERT_TRUE(vek_sim::fail_next(dev, 1));
    devices->Poll();  // the device keeps pointing at the panel, the panel forgot it
    ASSERT_EQ(panel->GetDevice(), nullptr);
    wxWeakRef<wxWindow> gone(panel);
    ClickButton(panel->GetHideButton());
    ASSERT_TRUE(vek_test::pump_until([&] { return !gone; }));
    for (const auto& d : devices->Devices()) EXPECT_EQ(d->GetCtrlset(), nullptr);
    for (int tick = 0; tick < 2 * VekDevList::kRescanCountdown; ++tick) devices->Poll();
    // Hidden while not connected: Default, so the device's panel comes back once found.
    EXPECT_EQ(list->ControlSets().size(), 1u);
}

TEST_F(PanelTest, HidingTheLastPanelLeavesAnEmptyList) {
    LoadSettings("");
    SingleDevicePanel* only = PanelFor(kId);
    list->SetSize(wxSize(300, 60));  // smaller than the panel: the list scrolls
    list->Relayout();
    ASSERT_GT(list->GetVirtualSize().y, list->GetClientSize().y);
    wxWeakRef<wxWindow> gone(only);
    ClickButton(only->GetHideButton());
    ASSERT_TRUE(vek_test::pump_until([&] { return !gone; }));
    EXPECT_TRUE(list->ControlSets().empty());
    EXPECT_TRUE(list->GetChildren().empty());
    EXPECT_EQ(list->GetSizer()->GetItemCount(), 0u);
    // Nothing is left to scroll over.
    EXPECT_LE(list->GetVirtualSize().y, list->GetClientSize().y);
}

TEST_F(PanelTest, DestroyingTheListUnpairsEveryDeviceAndLetsGoOfTheDeviceList) {
    LoadSettings("");
    Plug(kId);
    Plug(0x0c01);
    devices->Rescan(false);
    ASSERT_EQ(list->ControlSets().size(), 2u);
    SingleDevicePanel* hidden = PanelFor(kId);
    ClickButton(hidden->GetHideButton());  // pending destruction when the list goes
    list->Destroy();
    list = nullptr;
    for (const auto& d : devices->Devices()) EXPECT_EQ(d->GetCtrlset(), nullptr);
    // The device list goes on without it: polls, and scans that find nobody to ask for panels.
    EXPECT_EQ(devices->GetCtrlsetCollection(), nullptr);
    vek_test::pump_pending();
    devices->Poll();
    devices->Rescan(true);
    EXPECT_EQ(devices->Devices().size(), 2u);
}

// The whole road of a user's click: the toolkit's own button signal, the handler, and the
// button's window going away under it.
TEST_F(PairedPanelTest, ANativeClickOnHideRemovesThePanel) {
    SetUpDevice();
    SingleDevicePanel* second = PanelFor(0x0c01);
    const wxPoint first_at = panel->GetPosition();
    wxWeakRef<wxWindow> gone(panel);
    ASSERT_TRUE(native_click(panel->GetHideButton()));
    ASSERT_TRUE(vek_test::pump_until([&] { return !gone; }));
    vek_test::pump_pending();
    EXPECT_EQ(second->GetPosition(), first_at);
    EXPECT_EQ(list->ControlSets(), (std::vector<VekCtrlsetInterface*>{second}));
    EXPECT_NE(vek_test::read_file(settings_file).find("Show = Never"), std::string::npos);
}

namespace {

template <typename Dialog>
std::vector<Dialog*> open_dialogs() {
    std::vector<Dialog*> out;
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<Dialog*>(window);
            dialog != nullptr && !dialog->IsBeingDeleted())
            out.push_back(dialog);
    }
    return out;
}

}  // namespace

TEST_F(PairedPanelTest, OptionsAndTuneDeviceOpenTheDialogsOfThePanelsId) {
    SetUpDevice();
    ClickButton(panel->GetOptionsButton());
    ClickButton(panel->GetTuneButton());
    const auto options = open_dialogs<DevOptionsDialog>();
    const auto tune = open_dialogs<HwConfDialog>();
    ASSERT_EQ(options.size(), 1u);
    ASSERT_EQ(tune.size(), 1u);
    EXPECT_EQ(options[0]->DeviceId(), kId);
    EXPECT_EQ(tune[0]->DeviceId(), kId);
    options[0]->Destroy();
    tune[0]->Destroy();
    EXPECT_TRUE(vek_test::pump_until([] {
        return open_dialogs<DevOptionsDialog>().empty() && open_dialogs<HwConfDialog>().empty();
    }));
}
