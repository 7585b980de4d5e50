// The main window's notices about switches a scan found but cannot use, against emulated
// switches: a maker string that is not accepted (Accept, Decline, Dismiss, a switch pulled
// before the answer) and a switch that cannot be opened.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "device_settings.h"
#include "gui_test_support.h"
#include "notice_bar.h"
#include "scrolled_device_list.h"
#include "test_support.h"
#include "vek_app.h"
#include "vek_devlist.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

const std::string kFarAway = "Far Away Works http://www.far-away.example.com";

int plug(int32_t id, const std::string& maker = "", int open_error = 0) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = id;
    if (!maker.empty()) spec.manufacturer = std::wstring(maker.begin(), maker.end());
    spec.open_error = open_error;
    return vek_sim::plug(spec);
}

// The program's application object and device list on the emulator, with a settings file
// and a system-wide file of the test's own.
class ScanNoticesTest : public AppFixture {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        link_set_manufacturer_names({});
        original_system_path = system_settings_path();
        set_system_settings_path(dir.file("system.conf"));
    }

    void TearDown() override {
        Stop();
        vek_sim::reset();
        settings_reset_for_testing();
        set_system_settings_path(original_system_path);
        link_set_manufacturer_names({});
    }

    // Starts the program as vek_main does: the settings, the scan's list, the window.
    void Start(const std::string& path = "") {
        settings_reset_for_testing();
        load_settings((path.empty() ? settings_file : path).c_str());
        link_set_manufacturer_names(accepted_manufacturer_names());
        MakeApp();
        ASSERT_TRUE(gui->OnInit());
    }

    void Stop() { EndApp(); }

    NoticeBar* Bar() const { return gui->Notices(); }
    const NoticeList::Entry* Shown(const std::string& key) const {
        return Bar()->Notices().Find(key);
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const NoticeList::Entry& e : Bar()->Notices().Entries()) keys.push_back(e.notice.key);
        return keys;
    }
    // The notice's buttons where the user finds them: in the notice area when it shows the
    // notice whole, else in the review window, opened with the area's "Review…".
    std::vector<wxButton*> ButtonsOf(const std::string& key) {
        if (!Bar()->ButtonsOf(key).empty()) return Bar()->ButtonsOf(key);
        if (Bar()->Review() == nullptr && Bar()->ReviewButton() != nullptr) {
            wxButton* review = Bar()->ReviewButton();
            wxCommandEvent event(wxEVT_BUTTON, review->GetId());
            event.SetEventObject(review);
            review->HandleWindowEvent(event);
        }
        return Bar()->Review() != nullptr ? Bar()->Review()->ButtonsOf(key)
                                          : std::vector<wxButton*>{};
    }
    std::vector<wxString> Buttons(const std::string& key) {
        std::vector<wxString> labels;
        for (wxButton* b : ButtonsOf(key)) labels.push_back(b->GetLabelText());
        return labels;
    }
    // The user clicks the notice's button with that label.
    void Press(const std::string& key, const wxString& label) {
        for (wxButton* b : ButtonsOf(key)) {
            if (b->GetLabelText() != label) continue;
            wxCommandEvent event(wxEVT_BUTTON, b->GetId());
            event.SetEventObject(b);
            b->HandleWindowEvent(event);
            return;
        }
        ADD_FAILURE() << "no button " << label << " on " << key;
    }
    void Rescan() {
        auto* button = wxDynamicCast(gui->Frame()->FindWindow(wxID_REFRESH), wxButton);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, wxID_REFRESH);
        event.SetEventObject(button);
        button->HandleWindowEvent(event);
        vek_test::pump_pending();
    }
    bool HasPanel(int32_t id) const {
        for (VekCtrlsetInterface* set : gui->DeviceListWindow()->ControlSets())
            if (set->GetId() == id && set->GetDevice() != nullptr) return true;
        return false;
    }
    // Waits for the first scan (the usable switch's panel) and what it tells.
    void WaitForScan(int32_t usable_id) {
        ASSERT_TRUE(vek_test::pump_until([&] { return HasPanel(usable_id); }));
        vek_test::pump_pending();
    }

    vek_test::TempDir dir;
    std::string settings_file = dir.file("vekmonitor.conf");
    std::string original_system_path;
};

// The user's one answer gets the switch from the bus to a panel; before it, the switch is
// never opened.
TEST_F(ScanNoticesTest, UnknownMakerIsAskedAndUsedOnlyAfterAccept) {
    vek_test::write_file(settings_file, "[Device 2b2b]\nName = Pump house\n");
    plug(0x1e61);
    const int stranger = plug(0x2b2b, kFarAway);
    Start();
    const std::string key = "maker:" + kFarAway;
    ASSERT_TRUE(vek_test::pump_until([&] { return Shown(key) != nullptr; }));
    EXPECT_EQ(Shown(key)->notice.text,
              "A switch made by \"" + kFarAway +
                  "\" was found (Id 2b2b). Switches of that maker are not used until you "
                  "accept it.");
    EXPECT_EQ(Buttons(key), (std::vector<wxString>{"Accept", "Decline", "Dismiss"}));
    EXPECT_TRUE(HasPanel(0x1e61));
    EXPECT_FALSE(HasPanel(0x2b2b));
    Rescan();
    EXPECT_EQ(Keys(), std::vector<std::string>{key}) << "asked once, not once per scan";
    EXPECT_TRUE(vek_sim::transfer_log(stranger).empty()) << "nothing sent before the yes";

    Press(key, "Accept");
    ASSERT_TRUE(vek_test::pump_until([&] { return HasPanel(0x2b2b); }));
    EXPECT_EQ(Shown(key), nullptr);
    EXPECT_FALSE(vek_sim::transfer_log(stranger).empty());
    const std::string file = vek_test::read_file(settings_file);
    EXPECT_NE(file.find("Manufacturer = " + kFarAway + "\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Name = Pump house"), std::string::npos) << file;

    // The next run uses the switch at once and asks nothing.
    Stop();
    Start();
    WaitForScan(0x2b2b);
    EXPECT_TRUE(Bar()->Notices().Empty());
}

// A switch whose Id the settings leave out ("Show = Ignore") is not talked about.
TEST_F(ScanNoticesTest, IgnoredIdsAreNotTalkedAbout) {
    vek_test::write_file(settings_file,
                         "[Device 2b2b]\nShow = Ignore\n\n[Device 3c3c]\nShow = Ignore\n");
    plug(0x1e61);
    plug(0x2b2b, kFarAway);
    plug(0x3c3c, "", EACCES);
    plug(0x4d4d, "Near Works");
    Start();
    ASSERT_TRUE(vek_test::pump_until([&] { return !Bar()->Notices().Empty(); }));
    EXPECT_EQ(Keys(), std::vector<std::string>{"maker:Near Works"});
}

TEST_F(ScanNoticesTest, DeclineIsRememberedAcrossARestart) {
    plug(0x1e61);
    const int stranger = plug(0x2b2b, kFarAway);
    Start();
    const std::string key = "maker:" + kFarAway;
    ASSERT_TRUE(vek_test::pump_until([&] { return Shown(key) != nullptr; }));
    Press(key, "Decline");
    EXPECT_EQ(Shown(key), nullptr);
    EXPECT_NE(vek_test::read_file(settings_file).find("Declined = " + kFarAway), std::string::npos);
    Rescan();
    EXPECT_EQ(Shown(key), nullptr);

    Stop();
    Start();
    WaitForScan(0x1e61);
    Rescan();
    EXPECT_TRUE(Bar()->Notices().Empty());
    EXPECT_FALSE(HasPanel(0x2b2b));
    EXPECT_TRUE(vek_sim::transfer_log(stranger).empty()) << "a no stays a no";
}

// Several unknown strings are several notices, answered each in the review window; each
// answer settles its own. "Dismiss" is for this run only.
TEST_F(ScanNoticesTest, SeveralMakersAreSeveralNoticesAndDismissLastsTheRun) {
    plug(0x1e61);
    plug(0x2b2b, kFarAway);
    plug(0x3c3c, "Near Works");
    plug(0x4d4d, kFarAway);
    Start();
    const std::string far = "maker:" + kFarAway, near = "maker:Near Works";
    ASSERT_TRUE(vek_test::pump_until([&] { return Keys().size() == 2; }));
    EXPECT_EQ(Keys(), (std::vector<std::string>{far, near}));
    EXPECT_EQ(Shown(far)->notice.text,
              "2 switches made by \"" + kFarAway +
                  "\" were found (Ids 2b2b, 4d4d). Switches of that maker are not used until you "
                  "accept it.");
    EXPECT_EQ(Buttons(near), (std::vector<wxString>{"Accept", "Decline", "Dismiss"}));
    wxStaticText* near_text = Bar()->Review()->TextOf(near);
    Rescan();
    EXPECT_EQ(Bar()->Review()->TextOf(near), near_text)
        << "a notice shown is not built anew by a scan";

    Press(far, "Dismiss");
    Rescan();
    EXPECT_EQ(Keys(), std::vector<std::string>{near});
    near_text = Bar()->TextOf(near);
    ASSERT_NE(near_text, nullptr) << "the one left shows whole in the area";
    Rescan();
    EXPECT_EQ(Bar()->TextOf(near), near_text) << "a notice shown is not built anew by a scan";

    Stop();
    Start();
    WaitForScan(0x1e61);
    EXPECT_EQ(Keys(), (std::vector<std::string>{far, near})) << "dismissed for one run only";
}

// A switch pulled out before the answer takes its question along; it comes back with it.
TEST_F(ScanNoticesTest, AQuestionGoesWithItsSwitch) {
    plug(0x1e61);
    const int stranger = plug(0x2b2b, kFarAway);
    Start();
    const std::string key = "maker:" + kFarAway;
    ASSERT_TRUE(vek_test::pump_until([&] { return Shown(key) != nullptr; }));
    ASSERT_TRUE(vek_sim::unplug(stranger));
    Rescan();
    EXPECT_EQ(Shown(key), nullptr);
    ASSERT_TRUE(vek_sim::replug(stranger));
    Rescan();
    EXPECT_NE(Shown(key), nullptr);
    EXPECT_EQ(Buttons(key).front(), "Accept");
}

// A switch that cannot be opened is told once per run, with the reason and where to read
// about permissions, and the notice goes once the switch opens.
TEST_F(ScanNoticesTest, ASwitchThatCannotBeOpenedIsToldOnce) {
    plug(0x1e61);
    const int locked = plug(0x3c3c, "", EACCES);
    Start();
    const std::string key = "open:Permission denied";
    ASSERT_TRUE(vek_test::pump_until([&] { return Shown(key) != nullptr; }));
    EXPECT_EQ(Shown(key)->notice.text,
              "The switch 3c3c at sim/2 cannot be opened: Permission denied. See \"Permissions\" "
              "in the README, or PERMISSIONS in man vekmonitor.");
    EXPECT_EQ(Buttons(key), std::vector<wxString>{"Dismiss"});
    Rescan();
    EXPECT_EQ(Keys(), std::vector<std::string>{key});

    const std::string number = std::to_string(locked);
    ASSERT_EQ(vek_sim::run_control_command("set " + number + " open_error none"), "ok");
    Rescan();
    EXPECT_TRUE(HasPanel(0x3c3c));
    EXPECT_TRUE(Bar()->Notices().Empty()) << "the notice goes once the switch opens";
    ASSERT_EQ(vek_sim::run_control_command("set " + number + " open_error EACCES"), "ok");
    Rescan();
    EXPECT_TRUE(Bar()->Notices().Empty()) << "said once per run";
}

// An "Accept" whose save fails still uses the switch in this run; the failed save is told.
TEST_F(ScanNoticesTest, AcceptThatCannotBeSavedStillUsesTheSwitch) {
    plug(0x1e61);
    plug(0x2b2b, kFarAway);
    Start(dir.file("missing/vekmonitor.conf"));
    const std::string key = "maker:" + kFarAway;
    ASSERT_TRUE(vek_test::pump_until([&] { return Shown(key) != nullptr; }));
    vek_test::StderrCapture quiet;  // the failed save's line on standard error
    Press(key, "Accept");
    ASSERT_TRUE(vek_test::pump_until([&] { return HasPanel(0x2b2b); }));
    quiet.Finish();
    ASSERT_EQ(Keys().size(), 1u);
    EXPECT_EQ(Keys()[0].rfind("save:", 0), 0u) << Keys()[0];
    EXPECT_EQ(Shown(key), nullptr);
}

}  // namespace
