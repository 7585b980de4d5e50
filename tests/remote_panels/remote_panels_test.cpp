// Which switches of other computers get a panel, where, and under which title: every node's
// switches after the local panels, keyed by node and Id; a node that leaves takes its
// panels away (an Always one stays, not connected); the broker going away and coming back;
// Hide and Rescan per node and Id, kept in the settings file; a switch of this computer's
// own bridge that is on this computer's bus has its local panel only.
#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "remote_device_settings.h"
#include "remote_panels_fixture.h"

namespace remote_panels_test {
namespace {

using Key = RemotePanels::Key;

// The windows of the list's column, top to bottom.
std::vector<wxWindow*> Column(ScrolledDeviceList* list) {
    std::vector<wxWindow*> out;
    for (wxSizerItem* item : list->GetSizer()->GetChildren()) {
        if (wxWindow* window = item->GetWindow(); window != nullptr && window->IsShown())
            out.push_back(window);
    }
    return out;
}

TEST_F(RemotePanelsTest, EverySwitchOfEveryNodeAfterTheLocalPanelsKeyedByNodeAndId) {
    LoadSettings("[Device 7775]\nShow = Always\n");
    devices->Rescan(false);
    StartBroker();
    Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nName = Boiler room\nLine:4 = Door\n");
    // Another computer with a switch of the same Id, and one with two input modules.
    Bridge("garage",
           std::string(kSwitch) + "[Device two]\nid = c01\nslot0 = input\nslot1 = input\n", "");
    StartRemote();

    ASSERT_NE(ConnectedPanel("boiler-pc", 0x1a2b), nullptr) << BridgeOutput("boiler-pc");
    ASSERT_NE(ConnectedPanel("garage", 0x1a2b), nullptr) << BridgeOutput("garage");
    ASSERT_NE(ConnectedPanel("garage", 0x0c01), nullptr) << BridgeOutput("garage");
    EXPECT_EQ(remote->Shown(),
              (std::vector<Key>{{"boiler-pc", 0x1a2b}, {"garage", 0x0c01}, {"garage", 0x1a2b}}));

    SingleDevicePanel* boiler = remote->PanelFor("boiler-pc", 0x1a2b);
    SingleDevicePanel* garage = remote->PanelFor("garage", 0x1a2b);
    SingleDevicePanel* cellar = remote->PanelFor("garage", 0x0c01);
    EXPECT_EQ(Title(boiler), "[1a2b] Boiler room on boiler-pc");
    EXPECT_EQ(Title(garage), "[1a2b] Device #1a2b on garage");
    EXPECT_EQ(Title(cellar), "[0c01] Device #0c01 on garage");

    // The local collection holds the local panel only: the same Id on this computer is a
    // switch of its own, and a local panel made later still goes above the remote ones.
    ASSERT_EQ(list->ControlSets().size(), 1u);
    auto* local = dynamic_cast<SingleDevicePanel*>(list->ControlSets()[0]);
    auto* local_1a2b = dynamic_cast<SingleDevicePanel*>(list->ControlSetFor(0x1a2b));
    ASSERT_NE(local_1a2b, nullptr);
    EXPECT_NE(local_1a2b, boiler);
    EXPECT_EQ(list->ControlSets().size(), 2u);
    EXPECT_EQ(Column(list), (std::vector<wxWindow*>{local, local_1a2b, boiler, cellar, garage}));

    // The lines are those the switch has, with the names its bridge publishes.
    for (int line = 0; line < 12; ++line) {
        const bool output = line < 4 || line >= 8;
        EXPECT_EQ(boiler->GetOutputToggle(line) != nullptr, output) << line;
        EXPECT_EQ(cellar->GetOutputToggle(line) != nullptr, line < 4) << line;
    }
    ASSERT_NE(boiler->GetInputNameLabel(0), nullptr);
    EXPECT_EQ(boiler->GetInputNameLabel(0)->GetLabel(), "Door");
    EXPECT_EQ(boiler->GetInputNameLabel(1)->GetLabel(), "Input #1");
    EXPECT_EQ(boiler->GetInputNameLabel(4), nullptr);
    EXPECT_NE(cellar->GetInputNameLabel(7), nullptr);
    EXPECT_TRUE(Pump([&] { return boiler->GetCounterLabel(3)->GetLabel() == "[8]"; }));
    EXPECT_TRUE(boiler->GetOutputToggle(0)->IsEnabled());
    EXPECT_TRUE(connections.size() >= 1 && connections.front() == "connected");
}

TEST_F(RemotePanelsTest, ANodeThatLeavesTakesItsPanelsAwayButAnAlwaysOneStaysNotConnected) {
    LoadSettings("[RemoteDevice garage/0c01]\nShow = Always\n");
    StartBroker();
    StartRemote();
    // Shown at once, before anything is heard of it.
    SingleDevicePanel* always = remote->PanelFor("garage", 0x0c01);
    ASSERT_NE(always, nullptr);
    EXPECT_EQ(Title(always), "[0c01] Device #0c01 on garage {not connected}");
    EXPECT_FALSE(always->GetOutputToggle(0)->IsEnabled());

    const std::string devices_text =
        std::string(kSwitch) + "[Device two]\nid = c01\nslot0 = input\nslot1 = input\n";
    Bridge("garage", devices_text, "[Device 0c01]\nName = Cellar\n");
    ASSERT_NE(ConnectedPanel("garage", 0x1a2b), nullptr) << BridgeOutput("garage");
    ASSERT_NE(ConnectedPanel("garage", 0x0c01), nullptr);
    EXPECT_EQ(remote->PanelFor("garage", 0x0c01), always) << "the same panel, rebuilt";
    EXPECT_EQ(Title(always), "[0c01] Cellar on garage");
    EXPECT_NE(always->GetInputNameLabel(7), nullptr);

    StopBridge("garage");
    ASSERT_TRUE(Pump([&] { return remote->PanelFor("garage", 0x1a2b) == nullptr; }));
    ASSERT_TRUE(Pump([&] { return Title(always) == "[0c01] Cellar on garage {not connected}"; }))
        << Title(always);
    EXPECT_EQ(remote->PanelFor("garage", 0x0c01), always);
    EXPECT_FALSE(always->GetOutputToggle(0)->IsEnabled());
    EXPECT_FALSE(always->GetResetButton()->IsEnabled());

    Bridge("garage", devices_text, "[Device 0c01]\nName = Cellar\n");
    EXPECT_NE(ConnectedPanel("garage", 0x1a2b), nullptr) << BridgeOutput("garage");
    EXPECT_NE(ConnectedPanel("garage", 0x0c01), nullptr);
}

TEST_F(RemotePanelsTest, TheBrokerStoppedAndStartedLeavesThePanelsNotConnectedThenBack) {
    StartBroker();
    Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nName = Boiler room\n");
    StartRemote();
    SingleDevicePanel* panel = ConnectedPanel("boiler-pc", 0x1a2b);
    ASSERT_NE(panel, nullptr) << BridgeOutput("boiler-pc");

    // A broker that shuts down sends the bridges' last wills ("offline") first: that is no
    // node leaving, and the panel stays, not connected, well past the moment a leaving
    // node is given.
    broker->Stop();
    ASSERT_TRUE(Pump([&] { return !remote->BrokerConnected(); }));
    EXPECT_FALSE(
        Pump([&] { return remote->PanelFor("boiler-pc", 0x1a2b) == nullptr; }, 5 * kLeaveGrace));
    ASSERT_EQ(remote->PanelFor("boiler-pc", 0x1a2b), panel);
    EXPECT_EQ(Title(panel), "[1a2b] Boiler room on boiler-pc {not connected}");
    EXPECT_FALSE(panel->GetOutputToggle(0)->IsEnabled());
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections.back().rfind("lost: ", 0), 0u) << connections.back();
    // A click that a tool sends to the greyed-out toggle sends nothing.
    ClickToggle(panel->GetOutputToggle(0));
    EXPECT_FALSE(panel->GetOutputToggle(0)->GetValue());
    EXPECT_EQ(remote->RequestsOut(), 0u);

    // Back, the window is told at once; the bridge comes after a delay of its own, and the
    // panel waits for it rather than leaving and coming again.
    wxWeakRef<SingleDevicePanel> kept(panel);
    ASSERT_TRUE(broker->Start()) << broker->Log();
    ASSERT_TRUE(Pump([&] { return remote->BrokerConnected(); }));
    EXPECT_EQ(ConnectedPanel("boiler-pc", 0x1a2b), panel) << BridgeOutput("boiler-pc");
    ASSERT_TRUE(kept);
    EXPECT_EQ(connections.back(), "connected");
    EXPECT_TRUE(panel->GetOutputToggle(0)->IsEnabled());
}

TEST_F(RemotePanelsTest, HideKeepsAConnectedSwitchAwayUntilTheUsersRescan) {
    LoadSettings("[Device 1a2b]\nName = Here\n");
    StartBroker();
    Bridge("boiler-pc", kSwitch, "[Device 1a2b]\nName = Boiler room\n");
    StartRemote();
    SingleDevicePanel* panel = ConnectedPanel("boiler-pc", 0x1a2b);
    ASSERT_NE(panel, nullptr) << BridgeOutput("boiler-pc");

    wxWeakRef<SingleDevicePanel> hidden(panel);
    ClickButton(panel->GetHideButton());
    EXPECT_EQ(remote->PanelFor("boiler-pc", 0x1a2b), nullptr);
    EXPECT_TRUE(Pump([&] { return !hidden; }));
    EXPECT_NE(
        vek_test::read_file(settings_file).find("[RemoteDevice boiler-pc/1a2b]\n\nShow = Never\n"),
        std::string::npos)
        << vek_test::read_file(settings_file);
    // This computer's switch of the same Id is another switch: its settings stay.
    EXPECT_EQ(show_mode(device_settings(0x1a2b)), ShowMode::Default);

    // The next run keeps it away while its bridge goes on publishing it.
    remote.reset();
    StartRemote();
    ASSERT_TRUE(Pump([&] {
        const RemoteSwitch* s = remote->State({"boiler-pc", 0x1a2b});
        return s != nullptr && s->Connected() && remote->BrokerConnected();
    }));
    vek_test::pump_pending();
    EXPECT_EQ(remote->PanelFor("boiler-pc", 0x1a2b), nullptr);

    remote->Rescan(true);
    EXPECT_NE(remote->PanelFor("boiler-pc", 0x1a2b), nullptr);
    EXPECT_EQ(remote_show_mode("boiler-pc", 0x1a2b), ShowMode::Default);
    EXPECT_NE(vek_test::read_file(settings_file).find("Show = Default"), std::string::npos);
}

TEST_F(RemotePanelsTest, ASwitchOfThisComputersOwnBridgeThatIsOnTheLocalBusHasTheLocalPanelOnly) {
    LoadSettings("");
    vek_sim::DeviceSpec here;
    here.firmware.id = 0x1a2b;
    const int dev = vek_sim::plug(here);
    devices->Rescan(false);
    ASSERT_EQ(list->ControlSets().size(), 1u);

    StartBroker();
    Bridge("this-pc",
           std::string(kSwitch) + "[Device two]\nid = c01\nslot0 = input\nslot1 = input\n", "");
    StartRemote({"this-pc"});
    ASSERT_NE(ConnectedPanel("this-pc", 0x0c01), nullptr) << BridgeOutput("this-pc");
    ASSERT_TRUE(Pump([&] {
        const RemoteSwitch* s = remote->State({"this-pc", 0x1a2b});
        return s != nullptr && s->Connected();
    }));
    vek_test::pump_pending();
    EXPECT_EQ(remote->PanelFor("this-pc", 0x1a2b), nullptr);

    // Gone from this computer's bus (here: another emulator than the bridge's), it is shown
    // as the bridge publishes it.
    vek_sim::unplug(dev);
    devices->Rescan(false);
    remote->FollowLocalBus();
    EXPECT_NE(remote->PanelFor("this-pc", 0x1a2b), nullptr);
}

// A building that comes whole is built in slices, with the event loop run between them, so
// the window goes on answering; the panels are shown together, laid out, in node and Id
// order.
TEST_F(RemotePanelsTest, ManySwitchesAtOnceAreBuiltInSlicesInTheirOrder) {
    StartBroker();
    constexpr int kCount = 40;
    for (const char* node : {"boiler-pc", "garage"}) {
        std::string devices_text;
        for (int n = 0; n < kCount / 2; ++n) {
            char section[80];
            std::snprintf(section, sizeof section, "[Device s%d]\nid = %04x\nslot0 = input\n", n,
                          0x2000 + (n * 7919) % 0x1000);
            devices_text += section;
        }
        Bridge(node, devices_text, "");
    }
    StartRemote();
    ASSERT_TRUE(Pump([&] { return remote->Shown().size() == size_t(kCount); }))
        << remote->Shown().size() << " panels\n"
        << BridgeOutput("boiler-pc");
    EXPECT_LE(remote->LargestSlice(), RemotePanels::kPanelsPerSlice);
    EXPECT_EQ(remote->PanelsToBuild(), 0u);
    std::vector<wxWindow*> expected;
    for (const auto& [node, id] : remote->Shown()) expected.push_back(remote->PanelFor(node, id));
    EXPECT_EQ(Column(list), expected);
    // The slices were held back until the last one and then laid out: stacked, none left
    // where the toolkit put it when it was made.
    vek_test::pump_pending();
    int bottom = expected.front()->GetPosition().y;
    for (wxWindow* panel : expected) {
        EXPECT_EQ(panel->GetPosition().y, bottom);
        EXPECT_GE(panel->GetSize().y, panel->GetBestSize().y);
        bottom += panel->GetSize().y;
    }
}

}  // namespace
}  // namespace remote_panels_test
