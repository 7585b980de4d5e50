// What the user does on a panel of another computer's switch reaches that computer's wire
// through the broker, and what happens there reaches the panel: outputs, input edges,
// counters and ">0<"; the Options, Tune device, reaction register and hardware word
// dialogs act through requests and wait for their answers without holding up the window;
// whatever is refused (the broker's access list, Configure = off on that computer) or not
// answered is told in one sentence, never as done, and the switch is left as it was.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dev_options_dialog.h"
#include "hw_conf_dialog.h"
#include "modal_answers.h"
#include "remote_panels_fixture.h"
#include "rreg_dialog.h"

namespace remote_panels_test {
namespace {

// Whether the control socket's state line holds part ("lines=0001", "user=00000009").
bool WireHas(const std::string& sock, const std::string& part) {
    return vek_test::pump_until(
        [&] { return vek_test::sim_control(sock, "state 1").find(part) != std::string::npos; },
        kBound);
}

TEST_F(RemotePanelsTest, OutputsEdgesAndCountersTravelBothWaysThroughTheBroker) {
    StartBroker();
    const std::string sock = Bridge("boiler-pc", kSwitch, "");
    StartRemote();
    SingleDevicePanel* panel = ConnectedPanel("boiler-pc", 0x1a2b);
    ASSERT_NE(panel, nullptr) << BridgeOutput("boiler-pc");
    ASSERT_TRUE(Pump([&] { return panel->GetCounterLabel(0)->GetLabel() == "[5]"; }));

    // A click switches the line on that computer's wire; the toggle then shows what the
    // switch confirmed.
    ClickToggle(panel->GetOutputToggle(0));
    EXPECT_TRUE(WireHas(sock, "lines=0001")) << vek_test::sim_control(sock, "state 1");
    // Line 9, the second output of the module in slot 1, is bit 13 of the wire's line word.
    ClickToggle(panel->GetOutputToggle(9));
    EXPECT_TRUE(WireHas(sock, "lines=2001")) << vek_test::sim_control(sock, "state 1");
    EXPECT_TRUE(Pump([&] { return remote->RequestsOut() == 0; }));
    EXPECT_TRUE(panel->GetOutputToggle(0)->GetValue());
    EXPECT_TRUE(panel->GetOutputToggle(9)->GetValue());
    EXPECT_TRUE(failures.empty()) << failures.front();

    // An edge on an input of that computer lights the indicator, and goes out again.
    ASSERT_EQ(vek_test::sim_control(sock, "input 1 2 on"), "ok");
    EXPECT_TRUE(Pump([&] { return panel->GetInputIndicator(2)->GetValue() == 100; }));
    EXPECT_EQ(panel->GetInputIndicator(1)->GetValue(), 0);
    ASSERT_EQ(vek_test::sim_control(sock, "input 1 2 off"), "ok");
    EXPECT_TRUE(Pump([&] { return panel->GetInputIndicator(2)->GetValue() == 0; }));

    // ">0<" resets the counters there, and the panel shows them at zero.
    ClickButton(panel->GetResetButton());
    EXPECT_TRUE(WireHas(sock, "counters=0000,0000,0000,0000"))
        << vek_test::sim_control(sock, "state 1");
    EXPECT_TRUE(Pump([&] {
        for (int n = 0; n < 4; ++n) {
            if (panel->GetCounterLabel(n)->GetLabel() != "[0]") return false;
        }
        return true;
    }));

    // A line switched by another client of the broker (Home Assistant's plain command) is
    // shown too.
    vek_test::TestClient other(broker->Port(), {});
    ASSERT_TRUE(other.WaitConnected());
    ASSERT_TRUE(other.Publish("vek/boiler-pc/1a2b/output/0/set", "OFF"));
    EXPECT_TRUE(WireHas(sock, "lines=2000")) << vek_test::sim_control(sock, "state 1");
    EXPECT_TRUE(Pump([&] { return !panel->GetOutputToggle(0)->GetValue(); }));
}

// A switch that does not answer in time: the toggle goes back to what the switch last
// said, and the window says which line of which switch was not switched, and why.
TEST_F(RemotePanelsTest, AToggleNotAnsweredInTimeGoesBackAndIsTold) {
    request_timeout = 1000ms;
    StartBroker();
    const std::string sock = Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nName = Boiler room\n");
    StartRemote();
    SingleDevicePanel* panel = ConnectedPanel("boiler-pc", 0x1a2b);
    ASSERT_NE(panel, nullptr) << BridgeOutput("boiler-pc");

    ASSERT_EQ(vek_test::sim_control(sock, "delay 1 4000"), "ok");
    ClickToggle(panel->GetOutputToggle(1));
    EXPECT_TRUE(panel->GetOutputToggle(1)->GetValue()) << "the user's choice while it is out";
    ASSERT_TRUE(Pump([&] { return !failures.empty(); }));
    EXPECT_FALSE(panel->GetOutputToggle(1)->GetValue());
    EXPECT_EQ(failures.front(),
              "remote:boiler-pc/1a2b Line 1 of [1a2b] Boiler room on boiler-pc was not switched "
              "on: node boiler-pc did not answer within 1 s.");
    EXPECT_EQ(remote->RequestsOut(), 0u);
    ASSERT_EQ(vek_test::sim_control(sock, "delay 1 0"), "ok");
}

// The dialogs of a remote switch under each login of docs/mosquitto-roles.acl and each
// Configure of the bridge: what is allowed reaches the wire and is told as done; what is
// not is told in one sentence that says why, and the switch keeps what it had.
TEST_F(RemotePanelsTest, TheDialogsActThroughRequestsAndTellARefusalInOneSentence) {
    StartBroker(/*with_roles=*/true);
    const std::vector<std::string> bridge_login = {"--user", "vek2mqtt", "--password-file",
                                                   dir.file("vek2mqtt.pw")};
    std::vector<std::string> configure_on = bridge_login;
    configure_on.insert(configure_on.end(), {"--configure", "on"});
    const std::map<std::string, std::string> socks = {
        {"boiler-pc", Bridge("boiler-pc", kSwitch, "", configure_on)},
        {"garage", Bridge("garage", kSwitch, "", bridge_login)},
    };

    struct Row {
        const char* user;
        const char* node;
        bool written;
        const char* why;  // part of the sentence when not written
    };
    const Row rows[] = {
        {"admin", "boiler-pc", true, ""},
        {"admin", "garage", false, "Configure"},
        {"operator", "boiler-pc", false, "access list"},
        {"viewer", "boiler-pc", false, "access list"},
    };
    std::map<std::string, int> delays;  // the input line delay each switch holds
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + " on " + row.node);
        const std::string& sock = socks.at(row.node);
        int& delay = delays[row.node];
        remote.reset();
        StartRemote({}, row.user);
        SingleDevicePanel* panel = ConnectedPanel(row.node, 0x1a2b);
        ASSERT_NE(panel, nullptr) << BridgeOutput(row.node);

        // Tune device: opened with what the switch holds (every login may read).
        ClickButton(panel->GetTuneButton());
        HwConfDialog* tune = Newest<HwConfDialog>();
        ASSERT_NE(tune, nullptr);
        EXPECT_EQ(tune->GetTitle().utf8_string(), std::string("VEK: regs for 1a2b on ") + row.node);
        ASSERT_TRUE(Pump([&] { return !tune->IsWaiting(); }));
        EXPECT_EQ(tune->StatusLine()->GetLabel(), "");
        EXPECT_EQ(tune->DelayField()->GetValue(), wxString::Format("%02d", delay));

        const int next = delay + 7;
        tune->DelayField()->ChangeValue(wxString::Format("%02d", next));
        ClickButton(tune->FindWindow(kIdSaveUserConfig));
        EXPECT_TRUE(tune->IsWaiting());
        EXPECT_FALSE(tune->FindWindow(kIdSaveUserConfig)->IsEnabled());
        ASSERT_TRUE(Pump([&] { return !tune->IsWaiting(); }));
        EXPECT_TRUE(tune->FindWindow(kIdSaveUserConfig)->IsEnabled());
        const std::string told = tune->StatusLine()->GetLabel().utf8_string();
        const std::string user_word =
            wxString::Format("user=%08x", row.written ? next : delay).utf8_string();
        EXPECT_NE(vek_test::sim_control(sock, "state 1").find(user_word), std::string::npos)
            << vek_test::sim_control(sock, "state 1");
        if (row.written) {
            EXPECT_EQ(told, "The user configuration was written.");
            delay = next;
        } else {
            EXPECT_EQ(told.rfind("The user configuration was not written: ", 0), 0u) << told;
            EXPECT_NE(told.find(row.why), std::string::npos) << told;
            EXPECT_EQ(told.find(". "), std::string::npos) << "one sentence: " << told;
        }

        // The hardware word: the typed confirmation stays; the word is sent only with it.
        auto hw_word = [&] {
            const std::string state = vek_test::sim_control(sock, "state 1");
            const size_t at = state.find("hw=");
            return at == std::string::npos ? state : state.substr(at, 11);
        };
        const std::string hw_before = hw_word();
        tune->TactField()->ChangeValue(wxString::Format("%d", 1000 + delay));
        {
            ModalAnswers answers;
            answers.Add(wxID_OK, "yes");
            answers.Add(wxID_OK);  // "Not confirmed"
            ClickButton(tune->FindWindow(kIdSetHardwareConfig));
            EXPECT_EQ(answers.Pending(), 0u);
            EXPECT_FALSE(tune->IsWaiting());
        }
        {
            ModalAnswers answers;
            answers.Add(wxID_OK, "ljfpbi");
            ClickButton(tune->FindWindow(kIdSetHardwareConfig));
        }
        ASSERT_TRUE(Pump([&] { return !tune->IsWaiting(); }));
        const std::string hw_told = tune->StatusLine()->GetLabel().utf8_string();
        if (row.written) {
            EXPECT_EQ(hw_told, "The hardware configuration was written.");
            EXPECT_EQ(hw_word().substr(3, 4), wxString::Format("%04x", 1000 + delay).utf8_string());
        } else {
            EXPECT_EQ(hw_told.rfind("The hardware configuration was not written: ", 0), 0u)
                << hw_told;
            EXPECT_EQ(hw_word(), hw_before);
        }

        // A reaction register: OK closes its dialog once the switch took it, and the Tune
        // dialog shows what the switch then holds; refused, it says why and stays open.
        ClickButton(tune->FindWindow(kIdRegisterButton + 2));
        RRegDialog* reg = tune->RegisterDialog(2);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->GetTitle().utf8_string(), std::string("VEK: R2 @ 1a2b on ") + row.node);
        const wxString register_before = tune->RegisterLabel(2)->GetLabel();
        reg->OptionBoxes()[0]->SetValue(!reg->OptionBoxes()[0]->GetValue());
        wxWeakRef<RRegDialog> reg_open(reg);
        ClickButton(reg->FindWindow(wxID_OK));
        if (row.written) {
            EXPECT_TRUE(Pump([&] { return !reg_open; }));
            EXPECT_NE(tune->RegisterLabel(2)->GetLabel(), register_before);
        } else {
            ASSERT_TRUE(Pump([&] { return reg_open && !reg->IsWaiting(); }));
            const std::string reg_told = reg->StatusLine()->GetLabel().utf8_string();
            EXPECT_EQ(reg_told.rfind("Register 2 was not written: ", 0), 0u) << reg_told;
            EXPECT_NE(reg_told.find(row.why), std::string::npos) << reg_told;
            EXPECT_EQ(tune->RegisterLabel(2)->GetLabel(), register_before);
        }
        tune->Destroy();

        // Options: the names go to that computer's bridge, which publishes them; the panel
        // follows. Refused, the dialog stays open and says why.
        ClickButton(panel->GetOptionsButton());
        DevOptionsDialog* options = Newest<DevOptionsDialog>();
        ASSERT_NE(options, nullptr);
        const std::string name = std::string("Boiler of ") + row.user;
        options->NameField()->SetValue(wxString::FromUTF8(name));
        options->NameField()->MarkDirty();
        wxWeakRef<DevOptionsDialog> open(options);
        ClickButton(options->FindWindow(wxID_OK));
        if (row.written) {
            EXPECT_TRUE(Pump([&] { return !open; }));
            EXPECT_TRUE(Pump([&] {
                return Title(panel) == "[1a2b] " + name + " on " + std::string(row.node);
            })) << Title(panel);
        } else {
            ASSERT_TRUE(Pump([&] { return open && !options->IsWaiting(); }));
            const std::string not_kept = options->StatusLine()->GetLabel().utf8_string();
            EXPECT_EQ(not_kept.rfind("The names were not kept: ", 0), 0u) << not_kept;
            EXPECT_NE(not_kept.find(row.why), std::string::npos) << not_kept;
            EXPECT_EQ(Title(panel).find(name), std::string::npos);
            options->Destroy();
        }
        vek_test::pump_pending();
    }
}

}  // namespace
}  // namespace remote_panels_test
