// The application object and its main window against the emulator: the window as built,
// the four commands, the polling timer and the About box.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "about_dialog.h"
#include "app_fixture.h"
#include "dev_options_dialog.h"
#include "device_settings.h"
#include "dialogs.h"
#include "gui_test_support.h"
#include "hw_conf_dialog.h"
#include "notice_bar.h"
#include "rreg_dialog.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "test_support.h"
#include "vek_app.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace {

// Answers the "Adding device..." box: types the text and confirms, or cancels.
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog, ExpectTextEntry> {
  public:
    explicit ExpectTextEntry(const char* answer, bool confirm = true)
        : answer_(wxString::FromUTF8(answer)), confirm_(confirm) {}

  protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override {
        EXPECT_EQ(dlg->GetTitle(), "Adding device...");
        EXPECT_EQ(dlg->GetValue(), "");
        dlg->SetValue(answer_);
        return confirm_ ? wxID_OK : wxID_CANCEL;
    }

  private:
    wxString answer_;
    bool confirm_;
};

// Checks the "Invalid id" error box and dismisses it.
class ExpectInvalidId : public wxExpectModalBase<wxMessageDialog, ExpectInvalidId> {
  protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        EXPECT_EQ(dlg->GetMessage(), "Invalid id");
        EXPECT_EQ(dlg->GetCaption(), "Error");
        EXPECT_TRUE(dlg->GetMessageDialogStyle() & wxOK);
        EXPECT_TRUE(dlg->GetMessageDialogStyle() & wxICON_ERROR);
        return wxID_OK;
    }
};

int png_handler_count() {
    int count = 0;
    for (wxObject* handler : wxImage::GetHandlers()) {
        if (static_cast<wxImageHandler*>(handler)->GetType() == wxBITMAP_TYPE_PNG) ++count;
    }
    return count;
}

// Every window below the parent, depth first.
void for_each_descendant(wxWindow* parent, const std::function<void(wxWindow*)>& visit) {
    for (wxWindow* child : parent->GetChildren()) {
        visit(child);
        for_each_descendant(child, visit);
    }
}

std::vector<wxString> labels_below(wxWindow* parent, const wxClassInfo* kind) {
    std::vector<wxString> labels;
    for_each_descendant(parent, [&](wxWindow* w) {
        if (w->IsKindOf(kind)) labels.push_back(w->GetLabel());
    });
    return labels;
}

template <class T>
std::vector<T*> children_of_type(wxWindow* parent) {
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    }
    return found;
}

// Checks the About box as it is about to be shown, and closes it with OK.
class ExpectAboutBox : public wxExpectModalBase<VEKAboutDialog, ExpectAboutBox> {
  protected:
    int OnInvoked(VEKAboutDialog* dlg) const override {
        EXPECT_EQ(dlg->GetTitle(), "VEK Monitor: About");
        EXPECT_EQ(png_handler_count(), 1);
        auto bitmaps = children_of_type<wxStaticBitmap>(dlg);
        EXPECT_EQ(bitmaps.size(), 1u);
        if (!bitmaps.empty()) {
            EXPECT_TRUE(bitmaps[0]->GetBitmap().IsOk());
            EXPECT_EQ(bitmaps[0]->GetBitmap().GetSize(), wxSize(150, 150));
        }
        return wxID_OK;
    }
};

int plug(int id, uint32_t hw_word = 0x460000F4) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = id;
    spec.firmware.hw_word = hw_word;
    spec.firmware.eeprom_hw_word = hw_word;
    return vek_sim::plug(spec);
}

// The application object (see AppFixture) with a settings file of its own.
class AppTest : public AppFixture {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        settings_file = dir.file("vekmonitor.conf");
        MakeApp();
    }

    void TearDown() override {
        EndApp();
        vek_sim::reset();
        settings_reset_for_testing();
    }

    void LoadSettings(const std::string& text) {
        vek_test::write_file(settings_file, text);
        load_settings(settings_file.c_str());
    }

    void Start() {
        if (settings_store() == nullptr) load_settings(settings_file.c_str());
        ASSERT_TRUE(gui->OnInit());
        vek_test::pump_pending();
    }

    // A user's click: the button's own event, travelling up to the application object.
    void Click(wxWindowID id) {
        auto* button = wxDynamicCast(gui->Frame()->FindWindow(id), wxButton);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->HandleWindowEvent(event);
    }

    std::vector<int> PanelIds() const {
        std::vector<int> ids;
        for (VekCtrlsetInterface* set : gui->DeviceListWindow()->ControlSets())
            ids.push_back(set->GetId());
        return ids;
    }

    vek_test::TempDir dir;
    std::string settings_file;
};

TEST_F(AppTest, MainWindowIsBuiltAroundTheDeviceList) {
    Start();
    wxFrame* frame = gui->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), "VEK Monitor");
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetSize(), wxSize(600, 300));
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_FRAME_STYLE, wxDEFAULT_FRAME_STYLE);

    ScrolledDeviceList* list = gui->DeviceListWindow();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetParent(), frame);
    EXPECT_EQ(devices->GetCtrlsetCollection(), static_cast<VekCtrlsetCollection*>(list));

    struct Expected {
        const char* label;
        wxWindowID id;
    };
    const Expected expected[] = {{"Add device", wxID_ADD},
                                 {"Rescan", wxID_REFRESH},
                                 {"About", wxID_ABOUT},
                                 {"Quit", wxID_EXIT}};
    auto buttons = children_of_type<wxButton>(frame);
    ASSERT_EQ(buttons.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(buttons[i]->GetLabel(), expected[i].label);
        EXPECT_EQ(buttons[i]->GetId(), expected[i].id);
        EXPECT_EQ(buttons[i]->GetName(), "button");
        if (i > 0) {
            EXPECT_GT(buttons[i]->GetPosition().x, buttons[i - 1]->GetPosition().x);
        }
        EXPECT_EQ(buttons[i]->GetPosition().y, buttons[0]->GetPosition().y);
    }

    // The list takes all the space above a 5-pixel gap; the button row sits at the right.
    const wxSize client = frame->GetClientSize();
    EXPECT_EQ(list->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(list->GetSize().x, client.x);
    EXPECT_EQ(list->GetSize().y + 5, buttons[0]->GetPosition().y);
    EXPECT_EQ(buttons[3]->GetRect().GetRight() + 1, client.x);
    EXPECT_EQ(buttons[0]->GetRect().GetBottom() + 1, client.y);
}

TEST_F(AppTest, FirstScanShowsFoundDevicesAndAlwaysIdsButNotNeverOnes) {
    LoadSettings("[Device 4242]\n\nShow = Always\n\n\n[Device 0b0b]\n\nShow = Never\n");
    plug(0x1e61);
    plug(0x0b0b);
    Start();
    // Found devices first (in bus order), then the Always Ids without a device.
    std::vector<int> ids = PanelIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], 0x1e61);
    EXPECT_EQ(ids[1], 0x4242);
    // The Never device is listed but unpaired; the timer's polls come from the loop.
    EXPECT_NE(devices->FindDevice(0x0b0b), nullptr);
}

// With no switch, the window says so and where to look, instead of staying empty and
// silent; the first switch's panel takes the note's place.
TEST_F(AppTest, AnEmptyWindowSaysNoSwitchFoundUntilASwitchComes) {
    Start();
    ScrolledDeviceList* list = gui->DeviceListWindow();
    wxStaticText* note = list->EmptyNote();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->IsShown());
    const wxString text = note->GetLabelText();
    EXPECT_TRUE(text.StartsWith("No switch found.\n")) << text;
    for (const char* hint : {"vekctl list --all", "\"Permissions\" in the README"}) {
        wxString unwrapped = text;
        unwrapped.Replace("\n", " ");
        EXPECT_TRUE(unwrapped.Contains(hint)) << hint << " in " << text;
    }
    EXPECT_TRUE(list->GetScreenRect().Contains(note->GetScreenRect()));

    plug(0x1e61);
    Click(wxID_REFRESH);
    vek_test::pump_pending();
    EXPECT_EQ(list->EmptyNote(), nullptr);
    ASSERT_EQ(PanelIds(), std::vector<int>{0x1e61});
}

TEST_F(AppTest, RescanButtonFindsNewDevicesAndBringsBackNeverOnes) {
    LoadSettings("[Device 0b0b]\n\nShow = Never\n");
    plug(0x0b0b);
    Start();
    EXPECT_TRUE(PanelIds().empty());
    plug(0x1e61);
    Click(wxID_REFRESH);
    std::vector<int> ids = PanelIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0x0b0b, 0x1e61}));
    EXPECT_EQ(show_mode(device_settings(0x0b0b)), ShowMode::Default);
}

struct AddDeviceCase {
    const char* name;
    const char* answer;
    bool confirm;
    enum Outcome { Added, Invalid, Nothing } outcome;
    int32_t id;  // the Id added
};

class AddDeviceTest : public AppTest, public testing::WithParamInterface<AddDeviceCase> {};

TEST_P(AddDeviceTest, AnswerIsReadAsAWholeHexadecimalNumber) {
    const AddDeviceCase& c = GetParam();
    Start();
    ASSERT_TRUE(PanelIds().empty());
    switch (c.outcome) {
        case AddDeviceCase::Added:
            wxTEST_DIALOG(Click(wxID_ADD), ExpectTextEntry(c.answer, c.confirm));
            EXPECT_EQ(PanelIds(), std::vector<int>{c.id});
            EXPECT_EQ(show_mode(device_settings(c.id)), ShowMode::Always);
            // Unpaired until a rescan finds such a device: the new panel says so.
            {
                auto titles = labels_below(gui->DeviceListWindow(), wxCLASSINFO(wxStaticBox));
                ASSERT_EQ(titles.size(), 1u);
                EXPECT_TRUE(titles[0].EndsWith(" {not connected}")) << titles[0];
            }
            break;
        case AddDeviceCase::Invalid:
            wxTEST_DIALOG(Click(wxID_ADD), ExpectTextEntry(c.answer, c.confirm), ExpectInvalidId());
            EXPECT_TRUE(PanelIds().empty());
            break;
        case AddDeviceCase::Nothing:
            wxTEST_DIALOG(Click(wxID_ADD), ExpectTextEntry(c.answer, c.confirm));
            EXPECT_TRUE(PanelIds().empty());
            break;
    }
    // Adding never writes the settings file.
    EXPECT_FALSE(std::filesystem::exists(settings_file));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AddDeviceTest,
    testing::Values(AddDeviceCase{"plain", "7775", true, AddDeviceCase::Added, 0x7775},
                    AddDeviceCase{"prefix", "0x7775", true, AddDeviceCase::Added, 0x7775},
                    AddDeviceCase{"leading_blank", " 7775", true, AddDeviceCase::Added, 0x7775},
                    AddDeviceCase{"trailing_blank", "7775 ", true, AddDeviceCase::Invalid, 0},
                    AddDeviceCase{"bad_digit", "77g5", true, AddDeviceCase::Invalid, 0},
                    AddDeviceCase{"empty", "", true, AddDeviceCase::Nothing, 0},
                    AddDeviceCase{"cancelled", "7775", false, AddDeviceCase::Nothing, 0},
                    AddDeviceCase{"minus_one", "-1", true, AddDeviceCase::Added, -1},
                    AddDeviceCase{"largest", "7fffffff", true, AddDeviceCase::Added, 0x7fffffff},
                    AddDeviceCase{"overflow", "80000000", true, AddDeviceCase::Invalid, 0},
                    AddDeviceCase{"not_ascii", "\xc3\xa9", true, AddDeviceCase::Invalid, 0}),
    [](const testing::TestParamInfo<AddDeviceCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(AppTest, AddingAnIdThatHasAPanelKeepsThatPanel) {
    plug(0x1e61);
    Start();
    ASSERT_EQ(PanelIds(), std::vector<int>{0x1e61});
    VekCtrlsetInterface* before = gui->DeviceListWindow()->ControlSets().front();
    wxTEST_DIALOG(Click(wxID_ADD), ExpectTextEntry("1E61"));
    EXPECT_EQ(PanelIds(), std::vector<int>{0x1e61});
    EXPECT_EQ(gui->DeviceListWindow()->ControlSets().front(), before);
    EXPECT_EQ(before->GetDevice(), devices->FindDevice(0x1e61));
    EXPECT_EQ(show_mode(device_settings(0x1e61)), ShowMode::Always);
}

TEST_F(AppTest, AboutButtonOpensTheAboutBox) {
    Start();
    for (int i = 0; i < 3; ++i) {
        wxTEST_DIALOG(Click(wxID_ABOUT), ExpectAboutBox());
    }
    EXPECT_EQ(png_handler_count(), 1);
    EXPECT_TRUE(gui->Frame()->IsEnabled());
}

// Polls the collection on every tick, and nothing else.
class CountingCollection : public VekDeviceCollection {
  public:
    void Rescan(bool) override {}
    void Poll() override { ++polls; }
    VekDeviceInterface* FindDevice(int) override { return nullptr; }
    int polls = 0;
};

TEST(PollingTimerTest, PollsTheCollectionOnEveryTick) {
    CountingCollection collection;
    PollingTimer timer(&collection, 20);
    EXPECT_FALSE(timer.IsRunning());
    ASSERT_TRUE(timer.StartPolling());
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_FALSE(timer.IsOneShot());
    EXPECT_EQ(timer.GetInterval(), 20);
    EXPECT_TRUE(vek_test::pump_until([&] { return collection.polls >= 3; }));
    timer.Stop();
    EXPECT_EQ(kPollInterval, 200);
}

// The device's changes reach the panels through the timer as in the program.
TEST_F(AppTest, TimerTicksCarryDeviceChangesToThePanel) {
    const int dev = plug(0x1e61);
    Start();
    PollingTimer timer(devices.get(), kPollInterval);
    ASSERT_TRUE(timer.StartPolling());
    ASSERT_TRUE(vek_sim::set_input(dev, 0, true));
    auto counter_reads = [&](const char* text) {
        auto labels = labels_below(gui->DeviceListWindow(), wxCLASSINFO(wxStaticText));
        return std::find(labels.begin(), labels.end(), text) != labels.end();
    };
    EXPECT_TRUE(vek_test::pump_until([&] { return counter_reads("[1]"); }));
    timer.Stop();
}

// A switch that stops answering holds up the window once: after that one wait it hangs for
// good (a tick that touched it again would never end), and still the timer ticks, the other
// switch's input reaches its panel, its toggle switches it, and the automatic rescan passes.
// Once the switch answers again it is back on its panel.
TEST_F(AppTest, ASwitchThatStopsAnsweringHoldsUpTheWindowOnceAndComesBack) {
    const int hung = plug(0x1e61);
    const int healthy = plug(0x0c01, 0x460000F4);
    Start();
    const auto panel_of = [&](int id) -> SingleDevicePanel* {
        for (VekCtrlsetInterface* set : gui->DeviceListWindow()->ControlSets()) {
            if (set->GetId() == id) return dynamic_cast<SingleDevicePanel*>(set);
        }
        return nullptr;
    };
    SingleDevicePanel* hung_panel = panel_of(0x1e61);
    SingleDevicePanel* healthy_panel = panel_of(0x0c01);
    ASSERT_NE(hung_panel, nullptr);
    ASSERT_NE(healthy_panel, nullptr);
    const auto shown_connected = [](SingleDevicePanel* panel) {
        return !panel->TitleText().EndsWith(" {not connected}");
    };
    PollingTimer timer(devices.get(), kPollInterval);
    ASSERT_TRUE(timer.StartPolling());

    ASSERT_TRUE(vek_sim::set_hang(hung, std::chrono::milliseconds(300)));
    EXPECT_TRUE(vek_test::pump_until([&] { return !shown_connected(hung_panel); }));
    ASSERT_TRUE(vek_sim::set_hang(hung, vek_sim::kHangForever));

    ASSERT_TRUE(vek_sim::set_input(healthy, 0, true));
    EXPECT_TRUE(vek_test::pump_until(
        [&] { return healthy_panel->GetCounterLabel(0)->GetLabel() == "[1]"; }));
    wxToggleButton* toggle = healthy_panel->GetOutputToggle(1);
    ASSERT_NE(toggle, nullptr);
    toggle->SetValue(true);
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
    event.SetEventObject(toggle);
    event.SetInt(1);
    toggle->HandleWindowEvent(event);
    EXPECT_TRUE(vek_sim::state(healthy)->lines & 0x2);
    const int enumerations = vek_sim::enumeration_count();
    EXPECT_TRUE(vek_test::pump_until([&] { return vek_sim::enumeration_count() > enumerations; },
                                     std::chrono::seconds(20)))
        << "the automatic rescan, which leaves the hung switch out";
    EXPECT_TRUE(shown_connected(healthy_panel));

    ASSERT_TRUE(vek_sim::set_hang(hung, std::chrono::milliseconds(0)));
    EXPECT_TRUE(vek_test::pump_until([&] { return shown_connected(hung_panel); },
                                     std::chrono::seconds(20)));
    timer.Stop();
}

// Any modal box while it is registered is a failure (and is cancelled): what it guards
// must not stop the program.
class NoModalBoxes : public wxModalDialogHook {
  public:
    NoModalBoxes() { Register(); }
    ~NoModalBoxes() override { Unregister(); }

  protected:
    int Enter(wxDialog* dialog) override {
        ADD_FAILURE() << "a modal box: " << dialog->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

void click(wxWindow* button) {
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

template <class T>
T* top_level_window() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* typed = dynamic_cast<T*>(window)) return typed;
    }
    return nullptr;
}

// The main window's close box ends the program although modeless dialogs of every kind
// are open: they go first (none is left acting on the device list window that goes with
// the main window), and the main loop ends.
TEST_F(AppTest, ClosingTheMainWindowEndsTheProgramWithItsDialogs) {
    plug(0x1e61);
    Start();
    ASSERT_EQ(gui->DeviceListWindow()->ControlSets().size(), 1u);
    auto* panel = dynamic_cast<SingleDevicePanel*>(gui->DeviceListWindow()->ControlSets().front());
    ASSERT_NE(panel, nullptr);
    click(panel->GetOptionsButton());
    click(panel->GetTuneButton());
    HwConfDialog* hardware = top_level_window<HwConfDialog>();
    ASSERT_NE(hardware, nullptr);
    click(hardware->FindWindow(kIdRegisterButton + 2));
    ASSERT_EQ(open_options_dialogs.size(), 1u);
    wxWeakRef<DevOptionsDialog> options(open_options_dialogs.front().second);
    ASSERT_NE(top_level_window<RRegDialog>(), nullptr);
    EXPECT_EQ(wxTopLevelWindows.size(), 4u);
    // An edit, so that OK would ask the device list window to rebuild the panel.
    options->NameField()->SetValue("After close");
    options->NameField()->MarkDirty();

    // The close box, from within the running main loop; a loop that does not end is
    // ended by the guard, and fails the test.
    bool guard_fired = false;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        guard_fired = true;
        gui->ExitMainLoop();
    });
    guard.StartOnce(20000);
    gui->CallAfter([this] { gui->Frame()->Close(false); });
    gui->MainLoop();
    guard.Stop();
    EXPECT_FALSE(guard_fired) << "the main loop went on after the main window closed";

    EXPECT_TRUE(vek_test::pump_until([] { return wxTopLevelWindows.empty(); }));
    EXPECT_EQ(gui->Frame(), nullptr);
    EXPECT_EQ(gui->DeviceListWindow(), nullptr);
    EXPECT_TRUE(open_options_dialogs.empty());
    // Had the options dialog stayed, its OK would act on the list window that is gone.
    if (options) click(options->FindWindow(wxID_OK));
    vek_test::pump_pending();
}

// A failed save is told in the main window's notice area, once per failure, with the
// file and the reason; nothing modal stops the program, and "Retry" saves again.
// A settings file that could not be read whole is told in the window once, naming the file
// and what was not used; the program goes on with what it read.
TEST_F(AppTest, ASettingsFileThatCouldNotBeReadWholeIsToldInTheMainWindow) {
    LoadSettings("[Device 1e61]\nName = Boiler\n[Device\n[Device 0c01]\nName = Pump\n");
    ASSERT_FALSE(settings_load_problem().empty());
    plug(0x1e61);
    Start();
    NoticeBar* bar = gui->Notices();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->Notices().Entries().size(), 1u);
    const Notice& notice = bar->Notices().Entries().front().notice;
    EXPECT_EQ(notice.text, settings_load_problem());
    EXPECT_NE(notice.text.find(settings_file), std::string::npos) << notice.text;
    EXPECT_NE(notice.text.find("line 3"), std::string::npos) << notice.text;
    EXPECT_TRUE(bar->IsShown());
    EXPECT_EQ(device_name(device_settings(0x1e61)), "Boiler");
}

TEST_F(AppTest, AFailedSaveIsToldInTheMainWindow) {
    settings_file = dir.file("gone/vekmonitor.conf");  // a folder that does not exist
    load_settings(settings_file.c_str());
    plug(0x1e61);
    plug(0x0c01);
    Start();
    NoModalBoxes no_modal_boxes;
    NoticeBar* bar = gui->Notices();
    ASSERT_NE(bar, nullptr);
    ScrolledDeviceList* list = gui->DeviceListWindow();
    const wxRect list_alone = list->GetRect();
    EXPECT_FALSE(bar->IsShown());

    // "Hide" on a panel saves, and the save fails.
    auto* panel = dynamic_cast<SingleDevicePanel*>(list->ControlSets().front());
    ASSERT_NE(panel, nullptr);
    click(panel->GetHideButton());
    vek_test::pump_pending();
    ASSERT_EQ(bar->Notices().Entries().size(), 1u);
    const NoticeList::Entry& entry = bar->Notices().Entries().front();
    const std::string text = entry.notice.text;
    EXPECT_EQ(text.rfind("The settings ", 0), 0u) << text;
    // The file, then the reason (the settings layer words it).
    const size_t file_at = text.find("\"" + settings_file + "\": ");
    ASSERT_NE(file_at, std::string::npos) << text;
    EXPECT_GT(text.size(), file_at + settings_file.size() + 4) << text;
    wxString shown = bar->TextOf(entry.notice.key)->GetLabelText();
    shown.Replace("\n", " ");
    EXPECT_EQ(shown, wxString::FromUTF8(text));
    std::vector<wxString> labels;
    for (wxButton* b : bar->ButtonsOf(entry.notice.key)) labels.push_back(b->GetLabelText());
    EXPECT_EQ(labels, (std::vector<wxString>{"Retry", "Dismiss"}));
    EXPECT_TRUE(vek_test::pump_until([&] {
        return bar->IsShown() && list->GetPosition().y == bar->GetSize().y &&
               list->GetRect().GetBottom() == list_alone.GetBottom();
    }));

    // The same failure again: the notice says how often, and stays one notice.
    EXPECT_FALSE(save_settings());
    ASSERT_EQ(bar->Notices().Entries().size(), 1u);
    EXPECT_EQ(bar->Notices().Entries().front().posts, 2);
    EXPECT_EQ(NoticeList::ShownText(bar->Notices().Entries().front()), text + " (2 times)");

    // Once the folder exists, "Retry" saves: the notice goes, the list takes its place.
    std::filesystem::create_directory(dir.file("gone"));
    click(bar->ButtonsOf(entry.notice.key).front());
    EXPECT_TRUE(std::filesystem::exists(settings_file));
    EXPECT_NE(vek_test::read_file(settings_file).find("Show = Never"), std::string::npos);
    EXPECT_TRUE(bar->Notices().Empty());
    EXPECT_TRUE(
        vek_test::pump_until([&] { return !bar->IsShown() && list->GetRect() == list_alone; }));
}

class AboutBoxTest : public testing::Test {};

TEST_F(AboutBoxTest, ShowsTheLogoBesideTheText) {
    VEKAboutDialog dialog;
    EXPECT_EQ(dialog.GetTitle(), "VEK Monitor: About");
    EXPECT_EQ(
        dialog.GetWindowStyleFlag() & (wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
        wxCAPTION);
    auto bitmaps = children_of_type<wxStaticBitmap>(&dialog);
    auto texts = children_of_type<wxStaticText>(&dialog);
    ASSERT_EQ(bitmaps.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(bitmaps[0]->GetSize(), wxSize(150, 150));
    EXPECT_EQ(texts[0]->GetId(), wxID_STATIC);
    // The version as "--version" prints it, after "vekmonitor ".
    testing::internal::CaptureStdout();
    vek_print_version();
    const std::string version = testing::internal::GetCapturedStdout();
    ASSERT_EQ(version.rfind("vekmonitor ", 0), 0u) << version;
    EXPECT_EQ(texts[0]->GetLabel(),
              "The VEK Monitor program:\nVEK0xx managed electric switches "
              "control\n\nVersion " +
                  version.substr(11, version.size() - 12) + "\n\n\n\n");
    // The picture sits left of the text, both above the OK button.
    EXPECT_LT(bitmaps[0]->GetPosition().x, texts[0]->GetPosition().x);
    auto* ok = wxDynamicCast(dialog.FindWindow(wxID_OK), wxButton);
    ASSERT_NE(ok, nullptr);
    EXPECT_GT(ok->GetPosition().y, bitmaps[0]->GetRect().GetBottom());
    EXPECT_GE(dialog.GetSize().x, dialog.GetMinSize().x);

    // The compiled-in logo is a 150 x 150 PNG and shows as it decodes.
    wxMemoryInputStream png(AboutLogoData(), AboutLogoSize());
    wxImage logo(png, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(logo.GetSize(), wxSize(150, 150));
    wxImage shown = bitmaps[0]->GetBitmap().ConvertToImage();
    ASSERT_EQ(shown.GetSize(), logo.GetSize());
    for (int y = 10; y < 150; y += 35) {
        for (int x = 10; x < 150; x += 35) {
            EXPECT_EQ(shown.GetRed(x, y), logo.GetRed(x, y));
            EXPECT_EQ(shown.GetBlue(x, y), logo.GetBlue(x, y));
        }
    }
}

// OK and Escape both end the modal loop with OK; every box is a new one.
TEST_F(AboutBoxTest, OkAndEscapeCloseTheBox) {
    enum class Close { OkButton, Escape };
    for (Close how : {Close::OkButton, Close::Escape}) {
        VEKAboutDialog dialog;
        bool closed_by_us = false;
        dialog.CallAfter([&] {
            EXPECT_TRUE(dialog.IsModal());
            if (how == Close::OkButton) {
                wxWindow* ok = dialog.FindWindow(wxID_OK);
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(ok);
                ok->HandleWindowEvent(click);
            } else {
                wxKeyEvent key(wxEVT_CHAR_HOOK);
                key.m_keyCode = WXK_ESCAPE;
                key.SetEventObject(&dialog);
                dialog.HandleWindowEvent(key);
            }
            closed_by_us = true;
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_TRUE(closed_by_us);
        EXPECT_FALSE(dialog.IsShown());
    }
    EXPECT_EQ(png_handler_count(), 1);
}

}  // namespace
