// Panels through rescans: a panel whose switch stayed keeps its controls and shows the
// switch all along, one whose switch was not found again says so in its title as drawn, and
// a scan lays the column out once however many panels it creates or retitles.
#include <dlfcn.h>
#include <wx/app.h>
#include <wx/statbox.h>

#include <string>
#include <vector>

#include "panel_fixture.h"

namespace {

// The title the toolkit draws: the text of the native frame's label widget.
std::string drawn_title(SingleDevicePanel* panel) {
    using LabelFn = const char* (*)(void*);
    static const auto frame_label =
        reinterpret_cast<LabelFn>(dlsym(RTLD_DEFAULT, "gtk_frame_get_label"));
    wxStaticBox* box = panel->GetTitleBox()->GetStaticBox();
    if (frame_label == nullptr || box->GetHandle() == nullptr) return "<no native label>";
    const char* text = frame_label(box->GetHandle());
    return text != nullptr ? text : "<none>";
}

class PanelRescanTest : public PanelTest {
  protected:
    // A switch with Id 0x1a2b (slot 0 input, slot 1 output) with output line 0 and input 1
    // on and counter 1 at 7, scanned, paired and polled.
    void SetUpSwitch() {
        LoadSettings("[Device 1a2b]\nName = Boiler room\n");
        dev = Plug(0x1a2b);
        auto fw = *vek_sim::state(dev);
        fw.lines = 0x0201;
        fw.counters[1] = 7;
        ASSERT_TRUE(vek_sim::set_state(dev, fw));
        devices->Rescan(false);
        devices->Poll();
        panel = PanelFor(0x1a2b);
        ASSERT_NE(panel->GetDevice(), nullptr);
        ASSERT_TRUE(panel->GetOutputToggle(0)->GetValue());
        ASSERT_EQ(drawn_title(panel), "[1a2b] Boiler room");
    }

    int dev = 0;
    SingleDevicePanel* panel = nullptr;
};

}  // namespace

TEST_F(PanelRescanTest, APanelWhoseSwitchStayedKeepsItsControlsAndShowsTheSwitchThroughout) {
    SetUpSwitch();
    std::vector<wxWeakRef<wxWindow>> controls;
    for (int line = 0; line < SingleDevicePanel::kLines; ++line)
        controls.emplace_back(panel->GetOutputToggle(line));
    for (int input = 0; input < SingleDevicePanel::kInputs; ++input) {
        controls.emplace_back(panel->GetInputIndicator(input));
        controls.emplace_back(panel->GetCounterLabel(input));
    }
    const wxPoint at = panel->GetPosition();

    devices->Rescan(false);
    // Between the scan and the first poll the panel still shows the switch: nothing fell
    // back to rest.
    EXPECT_TRUE(panel->GetOutputToggle(0)->GetValue());
    EXPECT_EQ(panel->GetInputIndicator(1)->GetValue(), 100);
    EXPECT_EQ(panel->GetCounterLabel(1)->GetLabel(), "[7]");
    devices->Poll();
    vek_test::pump_pending();

    size_t k = 0;
    for (int line = 0; line < SingleDevicePanel::kLines; ++line, ++k)
        EXPECT_EQ(controls[k].get(), panel->GetOutputToggle(line)) << "toggle of line " << line;
    for (int input = 0; input < SingleDevicePanel::kInputs; ++input, k += 2) {
        EXPECT_EQ(controls[k].get(), panel->GetInputIndicator(input)) << "input " << input;
        EXPECT_EQ(controls[k + 1].get(), panel->GetCounterLabel(input)) << "counter " << input;
    }
    EXPECT_EQ(panel->GetPosition(), at);
    EXPECT_EQ(drawn_title(panel), "[1a2b] Boiler room");
    EXPECT_TRUE(panel->GetOutputToggle(0)->GetValue());
    EXPECT_EQ(panel->GetCounterLabel(1)->GetLabel(), "[7]");
}

// The switch comes back with its outputs switched off, its input open and its counter
// cleared while it was away: the panel, not rebuilt, shows the switch after the first poll.
TEST_F(PanelRescanTest, ASwitchBackFromAwayIsShownAsItIsNow) {
    SetUpSwitch();
    panel->SetOutputState(2, true);  // as the switch last reported it
    ASSERT_TRUE(vek_sim::unplug(dev));
    devices->Poll();
    ASSERT_EQ(panel->GetDevice(), nullptr);
    wxWeakRef<wxWindow> toggle(panel->GetOutputToggle(2));
    ASSERT_TRUE(panel->GetOutputToggle(2)->GetValue());
    auto fw = *vek_sim::state(dev);
    fw.lines = 0;
    fw.counters[1] = 0;
    ASSERT_TRUE(vek_sim::set_state(dev, fw));
    ASSERT_TRUE(vek_sim::replug(dev));

    devices->Rescan(false);
    devices->Poll();
    EXPECT_EQ(toggle.get(), panel->GetOutputToggle(2)) << "not rebuilt";
    EXPECT_FALSE(panel->GetOutputToggle(0)->GetValue());
    EXPECT_FALSE(panel->GetOutputToggle(2)->GetValue());
    EXPECT_EQ(panel->GetInputIndicator(1)->GetValue(), 0);
    EXPECT_EQ(panel->GetCounterLabel(1)->GetLabel(), "[0]");
    EXPECT_EQ(drawn_title(panel), "[1a2b] Boiler room");
}

// Clear unpairs every panel before the bus is scanned; a panel whose switch is not paired
// again (here: it took another Id behind the program's back) must not keep its connected
// title, or it would look healthy with dead controls and no automatic rescan would ever
// come.
TEST_F(PanelRescanTest, APanelWhoseSwitchIsNotFoundAgainSaysSoAtOnce) {
    SetUpSwitch();
    auto fw = *vek_sim::state(dev);
    fw.id = 0x1a2c;
    ASSERT_TRUE(vek_sim::set_state(dev, fw));

    devices->Rescan(false);
    EXPECT_EQ(panel->GetDevice(), nullptr);
    EXPECT_EQ(drawn_title(panel), "[1a2b] Boiler room {not connected}");
    ASSERT_NE(PanelFor(0x1a2c)->GetDevice(), nullptr);
    EXPECT_EQ(drawn_title(PanelFor(0x1a2c)), "[1a2c] Device #1a2c");
}

TEST_F(PanelTest, AScanLaysTheColumnOutOnce) {
    std::string settings;
    for (int id = 0x100; id < 0x100 + 40; ++id)
        settings += "[Device " + std::to_string(id) + "]\nShow = Always\n\n";
    LoadSettings(settings);
    Plug(0x1a2b);
    Plug(0x0c01, 0x46000044);

    const int before = list->ColumnLayouts();
    devices->Rescan(false);
    EXPECT_EQ(list->ColumnLayouts(), before + 1);
    ASSERT_EQ(list->ControlSets().size(), 42u);

    // Laid out: stacked in creation order, all as wide as the column, the scrollable area
    // over all of them.
    vek_test::pump_pending();
    int bottom = 0;
    for (VekCtrlsetInterface* set : list->ControlSets()) {
        auto* window = dynamic_cast<SingleDevicePanel*>(set);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetPosition().y, bottom) << "panel of " << set->GetId();
        EXPECT_EQ(window->GetSize().x, list->GetVirtualSize().x);
        EXPECT_GE(window->GetSize().y, window->GetBestSize().y);
        bottom += window->GetSize().y;
    }
    EXPECT_GE(list->GetVirtualSize().y, bottom);

    // A scan that changes nothing lays nothing out.
    devices->Poll();
    const int settled = list->ColumnLayouts();
    devices->Rescan(false);
    EXPECT_EQ(list->ColumnLayouts(), settled);
}

// The column sets every panel's place at each of its layouts; a panel whose place and size
// stay is not laid out again (a column of a thousand panels would lay out every one of them
// at each layout), while a change of the column's width still reaches every panel.
TEST_F(PanelTest, AColumnLayoutLeavesThePanelsThatStayAlone) {
    // Two panels: the column needs no scroll bar, whose coming and going would resize them.
    LoadSettings("[Device 0100]\nShow = Always\n[Device 0102]\nShow = Always\nModule0 = input\n");
    devices->Rescan(false);
    ASSERT_EQ(list->ControlSets().size(), 2u);
    auto* top = dynamic_cast<wxWindow*>(list->ControlSets().front());
    // Settled: laid out at the list's width.
    ASSERT_TRUE(vek_test::pump_until([&] {
        list->Relayout();
        return top->GetSize().x == list->GetClientSize().x;
    }));
    vek_test::pump_pending();
    std::vector<int> size_events(2, 0);
    std::vector<wxWindow*> panels;
    for (VekCtrlsetInterface* set : list->ControlSets()) {
        auto* window = dynamic_cast<SingleDevicePanel*>(set);
        ASSERT_NE(window, nullptr);
        const size_t n = panels.size();
        window->Bind(wxEVT_SIZE, [&size_events, n](wxSizeEvent& event) {
            ++size_events[n];
            event.Skip();
        });
        panels.push_back(window);
    }
    std::vector<wxRect> before;
    for (wxWindow* window : panels) before.push_back(window->GetRect());

    list->Relayout();
    list->Relayout();
    vek_test::pump_pending();
    EXPECT_EQ(size_events, (std::vector<int>{0, 0}));
    for (size_t n = 0; n < panels.size(); ++n) EXPECT_EQ(panels[n]->GetRect(), before[n]);

    const int width = list->GetClientSize().x;
    list->SetSize(list->GetSize().x - 60, list->GetSize().y);
    list->Relayout();
    vek_test::pump_pending();
    ASSERT_LT(list->GetClientSize().x, width);
    int bottom = 0;
    for (size_t n = 0; n < panels.size(); ++n) {
        EXPECT_GE(size_events[n], 1) << "panel " << n;
        EXPECT_EQ(panels[n]->GetSize().x, list->GetVirtualSize().x) << "panel " << n;
        EXPECT_EQ(panels[n]->GetPosition().y, bottom) << "panel " << n;
        bottom += panels[n]->GetSize().y;
    }
}

// At idle time a panel out of the list's view does not visit its controls; scrolled into
// view, they have their idle time again and show.
TEST_F(PanelTest, OnlyPanelsInViewVisitTheirControlsAtIdleTime) {
    std::string settings;
    for (int n = 0; n < 12; ++n)
        settings += "[Device 01" + std::to_string(10 + n) + "]\nShow = Always\nModule0 = input\n";
    LoadSettings(settings);
    devices->Rescan(false);
    vek_test::pump_pending();
    ASSERT_EQ(list->ControlSets().size(), 12u);
    auto* first = dynamic_cast<SingleDevicePanel*>(list->ControlSets().front());
    auto* last = dynamic_cast<SingleDevicePanel*>(list->ControlSets().back());
    ASSERT_GE(last->GetPosition().y, list->GetClientSize().y)
        << "the last panel is in view already";

    int first_visits = 0, last_visits = 0;
    for (auto [panel, visits] : {std::pair{first, &first_visits}, std::pair{last, &last_visits}}) {
        wxWindow* control = panel->GetInputIndicator(0);
        control->SetExtraStyle(control->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
        control->Bind(wxEVT_IDLE, [visits](wxIdleEvent& event) {
            ++*visits;
            event.Skip();
        });
    }
    wxTheApp->ProcessIdle();
    EXPECT_GE(first_visits, 1);
    EXPECT_EQ(last_visits, 0);

    list->Scroll(-1, list->GetVirtualSize().y);
    vek_test::pump_pending();
    ASSERT_LT(last->GetPosition().y, list->GetClientSize().y) << "scrolled to the bottom";
    const int before = last_visits;
    wxTheApp->ProcessIdle();
    EXPECT_GT(last_visits, before);
    EXPECT_TRUE(last->GetInputIndicator(0)->IsShownOnScreen());
}
