// The remote panels in a main-window-like frame: the scrolled device list over a device list
// of this process's emulator (this computer's bus), a real Mosquitto on 127.0.0.1, and
// other computers as vek2mqtt-demo processes, each with an emulator of its own reached
// through its control socket.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "broker_fixture.h"
#include "child_process.h"
#include "device_settings.h"
#include "gui_test_support.h"
#include "remote_options.h"
#include "remote_panels.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "test_support.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace remote_panels_test {

using namespace std::chrono_literals;

// The bound of every wait on the broker, the bridges and the window.
constexpr auto kBound = std::chrono::milliseconds(20000);
// How long a node is offline before its panels go (shorter than the program's).
constexpr auto kLeaveGrace = std::chrono::milliseconds(300);

class RemotePanelsTest : public testing::Test {
  protected:
    void SetUp() override {
        vek_sim::reset();
        settings_reset_for_testing();
        settings_file = dir.file("vekmonitor.conf");
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        devices = std::make_unique<VekDevList>();
        frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxPoint(0, 0), wxSize(700, 900));
        list = new ScrolledDeviceList(frame, wxID_ANY, devices.get());
        devices->SetCtrlsetCollection(list);
        frame->Show();
    }

    void TearDown() override {
        remote.reset();
        // The dialogs have no parent: they go first, as in the program.
        std::vector<wxWeakRef<wxWindow>> others;
        for (wxWindow* window : wxTopLevelWindows) {
            if (window != frame) others.emplace_back(window);
        }
        for (auto& window : others) {
            if (window) window->Destroy();
        }
        wxWeakRef<wxFrame> gone(frame);
        frame->Destroy();
        EXPECT_TRUE(vek_test::pump_until([&] { return !gone; }));
        vek_test::pump_pending();
        bridges.clear();
        broker.reset();
        devices.reset();
        vek_sim::reset();
        settings_reset_for_testing();
    }

    void LoadSettings(const std::string& text) {
        vek_test::write_file(settings_file, text);
        load_settings(settings_file.c_str());
    }

    // A broker with the default limits; with roles, the logins of docs/mosquitto-roles.acl
    // (viewer, operator, admin, vek2mqtt), each with the password "<user>-pass" in
    // "<user>.pw".
    void StartBroker(bool with_roles = false) {
        std::string extra;
        if (with_roles) {
            std::string error;
            extra = vek_test::role_logins_config(dir, VEK_SOURCE_DIR, &error);
            ASSERT_FALSE(extra.empty()) << error;
        }
        broker = std::make_unique<vek_test::TestBroker>("", !with_roles, extra);
        ASSERT_TRUE(broker->Running()) << broker->Log();
    }

    // Another computer: vek2mqtt-demo on a scenario of its own (devices: its [Device ...]
    // sections), published as node, with names: its settings file. The control socket of
    // its emulator is returned.
    std::string Bridge(const std::string& node, const std::string& devices_text,
                       const std::string& names, const std::vector<std::string>& extra = {}) {
        const std::string scenario = dir.file(node + ".scenario");
        const std::string sock = dir.file(node + ".sock");
        vek_test::write_file(scenario, "[Bus]\ncontrol = " + sock + "\n" + devices_text);
        vek_test::write_file(dir.file(node + ".conf"), names);
        std::vector<std::string> argv = {VEK2MQTT_DEMO,
                                         "--scenario",
                                         scenario,
                                         "--broker",
                                         broker->Url(),
                                         "--node",
                                         node,
                                         "--discovery",
                                         "off",
                                         "--state-file",
                                         dir.file(node + ".names")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(dir.file(node + ".conf"));
        bridges[node] = std::make_unique<vek_test::ChildProcess>(argv, dir.file(node + ".out"));
        return sock;
    }
    void StopBridge(const std::string& node) {
        bridges.at(node)->Signal(SIGTERM);
        EXPECT_TRUE(bridges.at(node)->Wait()) << bridges.at(node)->Output();
    }
    std::string BridgeOutput(const std::string& node) { return bridges.at(node)->Output(); }

    // The window's remote panels on the test's broker, as the program sets them up.
    void StartRemote(std::set<std::string> own_nodes = {}, const std::string& user = "") {
        RemotePanelsSetup setup;
        std::map<std::string, std::string> keys{{"Broker", broker->Url()}};
        if (!user.empty()) {
            keys["User"] = user;
            keys["PasswordFile"] = dir.file(user + ".pw");
        }
        std::string error;
        ASSERT_TRUE(remote_resolve_options(nullptr, keys, &setup.options, &error)) << error;
        setup.own_nodes = std::move(own_nodes);
        setup.request_timeout = request_timeout;
        setup.reconnect_min = 100ms;
        setup.reconnect_max = 500ms;
        setup.leave_grace = kLeaveGrace;
        setup.on_connection = [this](bool connected, const std::string& why) {
            connections.push_back(connected ? "connected" : "lost: " + why);
        };
        setup.on_failure = [this](const std::string& key, const std::string& sentence) {
            failures.push_back(key + " " + sentence);
        };
        remote = std::make_unique<RemotePanels>(list, devices.get(), setup);
        ASSERT_TRUE(remote->Start(&error)) << error;
    }

    // Pumps the GUI until cond holds; false at the bound.
    static bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds bound = kBound) {
        return vek_test::pump_until(cond, bound);
    }

    // The panel of the switch once it is shown and connected (null at the bound).
    SingleDevicePanel* ConnectedPanel(const std::string& node, int32_t id) {
        SingleDevicePanel* panel = nullptr;
        Pump([&] {
            panel = remote->PanelFor(node, id);
            return panel != nullptr && !panel->TitleText().EndsWith(" {not connected}");
        });
        return panel != nullptr && !panel->TitleText().EndsWith(" {not connected}") ? panel
                                                                                    : nullptr;
    }

    static std::string Title(const SingleDevicePanel* panel) {
        return panel->TitleText().utf8_string();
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

    // The newest open top-level window of the type.
    template <typename T>
    static T* Newest() {
        T* found = nullptr;
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* w = dynamic_cast<T*>(window);
                w != nullptr && !wxTheApp->IsScheduledForDestruction(w))
                found = w;
        }
        return found;
    }

    // The control socket's reply to "state 1": "ok id=... hw=... user=... lines=...".
    static std::string State(const std::string& sock, int dev = 1) {
        return vek_test::sim_control(sock, "state " + std::to_string(dev));
    }

    vek_test::TempDir dir;
    std::string settings_file;
    std::unique_ptr<VekDevList> devices;
    wxFrame* frame = nullptr;
    ScrolledDeviceList* list = nullptr;
    std::unique_ptr<vek_test::TestBroker> broker;
    std::map<std::string, std::unique_ptr<vek_test::ChildProcess>> bridges;
    std::unique_ptr<RemotePanels> remote;
    std::vector<std::string> connections;
    std::vector<std::string> failures;
    std::chrono::milliseconds request_timeout{5000};
};

// A switch with an input module in slot 0 and an output module in slot 1, counters 5..8.
inline constexpr const char* kSwitch =
    "[Device one]\nid = 1a2b\nslot0 = input\nslot1 = output\ncounters = 5 6 7 8\n";

}  // namespace remote_panels_test
