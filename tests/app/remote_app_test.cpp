// The main window with a [Remote] section: a broker out of reach is a notice in the notice
// area while this computer's panels work on, and it goes once the broker is there; a
// section that cannot be used says why; "Add device" takes NODE/ID; without the section
// the window is as before.
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "broker_fixture.h"
#include "device_settings.h"
#include "gui_test_support.h"
#include "notice_bar.h"
#include "remote_panels.h"
#include "single_device_panel.h"
#include "test_support.h"
#include "vek_app.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;

class ExpectAnswer : public wxExpectModalBase<wxTextEntryDialog, ExpectAnswer> {
  public:
    explicit ExpectAnswer(const char* answer) : text(answer) {}

  protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override {
        dlg->SetValue(text);
        return wxID_OK;
    }

  private:
    wxString text;
};

class RemoteAppTest : public AppFixture {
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

    void Start(const std::string& settings) {
        vek_test::write_file(settings_file, settings);
        load_settings(settings_file.c_str());
        vek_sim::DeviceSpec spec;
        spec.firmware.id = 0x1e61;
        vek_sim::plug(spec);
        ASSERT_TRUE(gui->OnInit());
        vek_test::pump_pending();
    }

    const Notice* Find(const std::string& key_start) const {
        for (const auto& entry : gui->Notices()->Notices().Entries()) {
            if (entry.notice.key.rfind(key_start, 0) == 0) return &entry.notice;
        }
        return nullptr;
    }

    void Click(wxWindowID id) {
        wxWindow* button = gui->Frame()->FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->HandleWindowEvent(event);
    }

    vek_test::TempDir dir;
    std::string settings_file;
};

TEST_F(RemoteAppTest, ABrokerOutOfReachIsANoticeWhileThisComputersPanelsWorkOn) {
    vek_test::TestBroker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    broker.Stop();  // its port, with nothing listening
    Start("[Remote]\nBroker = " + broker.Url() + "\n");
    ASSERT_NE(gui->Remote(), nullptr);

    ASSERT_TRUE(vek_test::pump_until([&] { return Find(kRemoteBrokerNotice) != nullptr; }, 20s));
    const std::string text = Find(kRemoteBrokerNotice)->text;
    EXPECT_EQ(text.rfind("No connection to the broker " + broker.Url() + ": ", 0), 0u) << text;
    EXPECT_TRUE(gui->Notices()->IsShown());

    // This computer's switch is there and works.
    auto* local = dynamic_cast<SingleDevicePanel*>(gui->DeviceListWindow()->ControlSetFor(0x1e61));
    ASSERT_NE(local, nullptr);
    EXPECT_FALSE(local->TitleText().EndsWith(" {not connected}")) << local->TitleText();
    EXPECT_TRUE(local->GetOutputToggle(0)->IsEnabled());

    // "Add device" with NODE/ID: another computer's switch, shown not connected, after the
    // local panel; the Id alone still means this computer's switch.
    wxTEST_DIALOG(Click(wxID_ADD), ExpectAnswer("garage/0c01"));
    SingleDevicePanel* remote = gui->Remote()->PanelFor("garage", 0x0c01);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->TitleText(), "[0c01] Device #0c01 on garage {not connected}");
    EXPECT_FALSE(remote->GetOutputToggle(0)->IsEnabled());
    EXPECT_EQ(gui->DeviceListWindow()->ControlSets().size(), 1u);
    wxTEST_DIALOG(Click(wxID_ADD), ExpectAnswer("garage/0c0g"),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe("Invalid id"));
    EXPECT_EQ(gui->Remote()->Shown().size(), 1u);

    // The broker comes: the notice goes, without a restart.
    ASSERT_TRUE(broker.Start()) << broker.Log();
    EXPECT_TRUE(vek_test::pump_until([&] { return Find(kRemoteBrokerNotice) == nullptr; }, 60s));
    EXPECT_TRUE(gui->Remote()->BrokerConnected());
}

// What the window does with the [Remote] section it is given.
TEST_F(RemoteAppTest, TheRemoteSectionIsCheckedAndWithoutItNothingChanges) {
    struct Row {
        const char* name;
        const char* section;
        bool remote;         // the window watches other computers
        const char* notice;  // part of the notice about the section ("" for none)
    };
    const Row rows[] = {
        {"none", "", false, ""},
        {"no broker", "[Remote]\nTopic = vek\n", false, ""},
        {"not a broker address", "[Remote]\nBroker = ftp://example\n", false,
         "The switches of other computers are not shown: "},
        {"a topic with a wildcard", "[Remote]\nBroker = mqtt://127.0.0.1:1\nTopic = vek/#\n", false,
         "Topic"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EndApp();
        vek_sim::reset();
        settings_reset_for_testing();
        MakeApp();
        const std::string settings = std::string("[Device 1e61]\nName = Boiler\n") + row.section;
        Start(settings);
        EXPECT_EQ(gui->Remote() != nullptr, row.remote);
        const Notice* notice = Find("remote-settings");
        EXPECT_EQ(notice != nullptr, *row.notice != '\0');
        if (notice != nullptr) {
            EXPECT_NE(notice->text.find(row.notice), std::string::npos) << notice->text;
        }
        EXPECT_EQ(gui->DeviceListWindow()->ControlSets().size(), 1u);
        // The file is left as it was.
        EXPECT_EQ(vek_test::read_file(settings_file), settings);
    }
}

}  // namespace
