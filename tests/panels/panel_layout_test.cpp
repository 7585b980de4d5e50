// Building panels from the settings: which control sits in which cell of the line grid,
// with which label, and what the change reports do to them.
#include <dlfcn.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "panel_fixture.h"

namespace {

// One combination of the two module slots with the grid it must give. A line or input left out of
// its map must have no control at all, so each case checks absence as well as placement. Rows
// count from 1, because row 0 of the grid is the header.
struct LayoutCase {
    // Becomes part of the test's name through the name generator, so it may hold only letters,
    // digits and underscores, and must differ from case to case.
    const char* title;
    // Each key must end in a newline, since the test appends its Line entries straight after this
    // text.
    const char* modules;             // module keys of the device's section
    std::map<int, int> output_rows;  // line -> row of its toggle in column 0
    std::map<int, int> input_rows;   // input number -> row of its four controls
};

class PanelLayoutTest : public PanelTest, public testing::WithParamInterface<LayoutCase> {};

// Null means that no window starts or reaches into the cell: either nothing is there, or what is
// there is a spacer or a nested sizer.
wxWindow* window_at(wxGridBagSizer* grid, int row, int col) {
    wxSizerItem* item = grid->FindItemAtPosition(wxGBPosition(row, col));
    return item != nullptr ? item->GetWindow() : nullptr;
}

wxString label_of(wxWindow* window) {
    auto* control = wxDynamicCast(window, wxControl);
    return control != nullptr ? control->GetLabelText() : wxString("<none>");
}

}  // namespace

TEST_P(PanelLayoutTest, ControlsSitInTheirCellsWithTheirNames) {
    const LayoutCase& c = GetParam();
    LoadSettings(std::string("[Device 1a2b]\n") + c.modules +
                 "Line:0 = Pump\nLine:5 = Door & window\nLine:9 = Smoke\nLine:11 = Siren\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    ASSERT_NE(panel, nullptr);
    wxGridBagSizer* grid = panel->GetLineGrid();
    DeviceSettings* settings = device_settings(0x1a2b);

    EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(),
              "[1a2b] Device #1a2b {not connected}");

    // Header row.
    EXPECT_EQ(label_of(window_at(grid, 0, 0)), "Relays");
    EXPECT_EQ(label_of(window_at(grid, 0, 1)), "");
    EXPECT_EQ(label_of(window_at(grid, 0, 2)), "");
    EXPECT_EQ(window_at(grid, 0, 3), panel->GetResetButton());
    EXPECT_EQ(panel->GetResetButton()->GetId(), 6006);
    EXPECT_EQ(label_of(window_at(grid, 0, 4)), "Inputs");

    // Counts the toggles found, to locate the first free row of column 0 after the loop.
    int outputs = 0;
    for (int line = 0; line < 12; ++line) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        wxToggleButton* toggle = panel->GetOutputToggle(line);
        auto row = c.output_rows.find(line);
        // Skipping the remaining checks is needed here: there is no toggle to look up in the grid.
        if (row == c.output_rows.end()) {
            EXPECT_EQ(toggle, nullptr);
            continue;
        }
        ++outputs;
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->GetId(), 7000 + line);
        EXPECT_EQ(grid->GetItemPosition(toggle), wxGBPosition(row->second, 0));
        EXPECT_TRUE(grid->FindItem(toggle)->GetFlag() & wxEXPAND);
        EXPECT_EQ(toggle->GetLabelText(), wxString::FromUTF8(line_name(settings, line).c_str()));
        EXPECT_FALSE(toggle->GetValue());
    }
    // Toggles fill rows 1 to outputs without gaps, so the next row must be free. With eight
    // toggles, as in InputThenOutput, that is row 9.
    EXPECT_EQ(window_at(grid, outputs + 1, 0), nullptr);

    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(testing::Message() << "input " << n);
        auto row = c.input_rows.find(n);
        // An input is present with all four of its controls or with none of them.
        if (row == c.input_rows.end()) {
            EXPECT_EQ(panel->GetSeparatorLabel(n), nullptr);
            EXPECT_EQ(panel->GetInputIndicator(n), nullptr);
            EXPECT_EQ(panel->GetCounterLabel(n), nullptr);
            EXPECT_EQ(panel->GetInputNameLabel(n), nullptr);
            continue;
        }
        const int r = row->second;
        EXPECT_EQ(window_at(grid, r, 1), panel->GetSeparatorLabel(n));
        EXPECT_EQ(window_at(grid, r, 2), panel->GetInputIndicator(n));
        EXPECT_EQ(window_at(grid, r, 3), panel->GetCounterLabel(n));
        EXPECT_EQ(window_at(grid, r, 4), panel->GetInputNameLabel(n));
        EXPECT_EQ(label_of(panel->GetSeparatorLabel(n)), " | ");
        EXPECT_EQ(label_of(panel->GetCounterLabel(n)), "[0]");
        EXPECT_EQ(label_of(panel->GetInputNameLabel(n)),
                  wxString::FromUTF8(line_name(settings, n + 4).c_str()));
        EXPECT_TRUE(grid->FindItem(panel->GetInputNameLabel(n))->GetFlag() & wxEXPAND);
        wxGauge* gauge = panel->GetInputIndicator(n);
        EXPECT_EQ(gauge->GetRange(), 100);
        EXPECT_EQ(gauge->GetValue(), 0);
        EXPECT_EQ(gauge->GetSize(), wxSize(20, 20));
        EXPECT_EQ(gauge->GetId(), wxID_STATIC);
    }
    // The same check for the free row below the inputs, in the name column. NoneThenInput has four
    // inputs in rows 1 to 4, so row 5 must be empty.
    EXPECT_EQ(window_at(grid, static_cast<int>(c.input_rows.size()) + 1, 4), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SlotCombinations, PanelLayoutTest,
    testing::Values(LayoutCase{"BothSlotsEmpty",
                               "Module0 = none\nModule1 = none\n",
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
                               {}},
                    LayoutCase{"InputThenOutput",
                               "Module0 = input\nModule1 = output\n",
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {8, 5}, {9, 6}, {10, 7}, {11, 8}},
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
                    LayoutCase{"NoneThenInput",
                               "Module0 = none\nModule1 = input\n",
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
                               {{4, 1}, {5, 2}, {6, 3}, {7, 4}}},
                    LayoutCase{"OutputThenInput",
                               "Module0 = output\nModule1 = input\n",
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}},
                               {{4, 1}, {5, 2}, {6, 3}, {7, 4}}},
                    LayoutCase{"TwoInputModules",
                               "Module0 = input\nModule1 = input\n",
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}},
                    LayoutCase{"SeenModuleWins",
                               "Module0 = output\nModule0:seen = input\nModule1 = none\n",
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
                               {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.title); });

TEST_F(PanelTest, FixedButtonsAndTitleOfANewPanel) {
    // With no section for the Id the title falls back to "Device #" and the Id in hexadecimal.
    LoadSettings("");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(),
              "[1a2b] Device #1a2b {not connected}");
    EXPECT_EQ(panel->GetTitleBox()->GetOrientation(), wxVERTICAL);
    // The titled box is the panel's own top-level sizer, so everything laid out in the panel lies
    // inside it.
    EXPECT_EQ(panel->GetSizer(), panel->GetTitleBox());
    struct Fixed {
        wxButton* button;
        int id;
        const char* label;
    };
    for (const Fixed& b : {Fixed{panel->GetOptionsButton(), 6004, "Options"},
                           Fixed{panel->GetTuneButton(), 6005, "Tune device"},
                           Fixed{panel->GetHideButton(), 6003, "Hide"},
                           Fixed{panel->GetResetButton(), 6006, ">0<"}}) {
        ASSERT_NE(b.button, nullptr);
        EXPECT_EQ(b.button->GetId(), b.id);
        EXPECT_EQ(b.button->GetLabel(), b.label);
    }
    // The button row sits right-aligned under the grid, in the order Options, Tune, Hide.
    const wxRect options = panel->GetOptionsButton()->GetRect();
    const wxRect tune = panel->GetTuneButton()->GetRect();
    const wxRect hide = panel->GetHideButton()->GetRect();
    // Strict comparison of one button's right edge with the next one's left edge proves both the
    // order and that they do not overlap.
    EXPECT_LT(options.GetRight(), tune.GetLeft());
    EXPECT_LT(tune.GetRight(), hide.GetLeft());
    EXPECT_GT(options.GetTop(), panel->GetOutputToggle(3)->GetRect().GetBottom());
    // The reset button sits in the grid above, so reaching at least its right edge shows that the
    // row is pushed to the right.
    EXPECT_GE(hide.GetRight(), panel->GetResetButton()->GetRect().GetRight());
    // Ids beyond four hexadecimal digits show whole; negative ones as 32 bits.
    EXPECT_EQ(PanelFor(0x12345)->TitleText(), "[12345] Device #12345 {not connected}");
}

TEST_F(PanelTest, NamesFromTheSettingsShowAsTyped) {
    // Three kinds of text in one file: valid UTF-8, names with "&", which a label would otherwise
    // take as a mnemonic marker, and the single byte 0xe9, which is not valid UTF-8 on its own.
    LoadSettings(
        "[Device 1a2b]\nName = Kesselraum \xc3\xbc & Co\nModule0 = input\n"
        "Line:0 = Pumpe \xe2\x86\x92 A&B\nLine:4 = Caf\xe9\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(),
              wxString::FromUTF8("[1a2b] Kesselraum \xc3\xbc & Co {not connected}"));
    EXPECT_EQ(panel->GetOutputToggle(0)->GetLabelText(),
              wxString::FromUTF8("Pumpe \xe2\x86\x92 A&B"));
    // Not UTF-8: shown byte for byte.
    EXPECT_EQ(panel->GetInputNameLabel(0)->GetLabelText(), wxString::FromUTF8("Caf\xc3\xa9"));
}

TEST_F(PanelTest, ReportsOutsideTheRangesOrForMissingLinesChangeNothing) {
    LoadSettings("[Device 1a2b]\nModule0 = none\nModule1 = input\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    for (int index : {12, 13, -1, 4, 7, 8, 100}) panel->SetOutputState(index, true);
    // Inputs run from 0 to 7, so 8, -1 and 1000 are out of range, while 0 and 3 belong to the
    // empty slot 0 and have no controls.
    for (int index : {8, -1, 0, 3, 1000}) {
        panel->SetInputState(index, true);
        panel->SetCounterValue(index, 77);
    }
    // The controls that do exist must still be at rest, so a report was not redirected to a
    // neighbouring line or input either.
    for (int line = 0; line < 4; ++line) EXPECT_FALSE(panel->GetOutputToggle(line)->GetValue());
    for (int n = 4; n < 8; ++n) {
        EXPECT_EQ(panel->GetInputIndicator(n)->GetValue(), 0);
        EXPECT_EQ(panel->GetCounterLabel(n)->GetLabel(), "[0]");
        EXPECT_NE(drawn_colour(panel->GetInputNameLabel(n)), "#FF0000");
    }
}

TEST_F(PanelTest, ChangeReportsSetTheControls) {
    LoadSettings("[Device 1a2b]\nModule0 = input\nModule1 = output\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    panel->SetOutputState(9, true);
    panel->SetInputState(2, true);
    // Counter values show as given, with no clamping or wrapping: 65535 keeps all its digits and
    // -5 its sign.
    panel->SetCounterValue(2, 65535);
    panel->SetCounterValue(3, -5);
    EXPECT_TRUE(panel->GetOutputToggle(9)->GetValue());
    // An input is either off or on, so the gauge knows just its two ends: 0 and its full range of
    // 100.
    EXPECT_EQ(panel->GetInputIndicator(2)->GetValue(), 100);
    EXPECT_EQ(drawn_colour(panel->GetInputNameLabel(2)), "#FF0000");
    EXPECT_EQ(panel->GetCounterLabel(2)->GetLabel(), "[65535]");
    EXPECT_EQ(panel->GetCounterLabel(3)->GetLabel(), "[-5]");
    // A wider counter pushes the names aside instead of running into them.
    vek_test::pump_pending();
    EXPECT_LE(panel->GetCounterLabel(2)->GetRect().GetRight(),
              panel->GetInputNameLabel(2)->GetRect().GetLeft());
    // At least the best size, so the longer text is not cut off at the width that "[0]" needed.
    EXPECT_GE(panel->GetCounterLabel(2)->GetSize().x, panel->GetCounterLabel(2)->GetBestSize().x);
    panel->SetInputState(2, false);
    panel->SetOutputState(9, false);
    EXPECT_EQ(panel->GetInputIndicator(2)->GetValue(), 0);
    EXPECT_EQ(drawn_colour(panel->GetInputNameLabel(2)), "#000000");
    EXPECT_FALSE(panel->GetOutputToggle(9)->GetValue());
}

TEST_F(PanelTest, RebuildFollowsChangedSettingsAndStartsAtRest) {
    LoadSettings("[Device 1a2b]\nModule0 = input\nModule1 = output\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    panel->SetOutputState(0, true);
    panel->SetInputState(1, true);
    panel->SetCounterValue(1, 12);
    wxWeakRef<wxWindow> old_toggle(panel->GetOutputToggle(8));
    wxWeakRef<wxWindow> old_gauge(panel->GetInputIndicator(0));
    const size_t children_before = panel->GetChildren().size();

    DeviceSettings* settings = device_settings(0x1a2b);
    set_line_name(settings, 0, "Heating");
    set_line_name(settings, 5, "Window");
    set_device_name(settings, "Boiler room");
    EXPECT_TRUE(list->RebuildFor(0x1a2b));

    EXPECT_EQ(panel->GetOutputToggle(0)->GetLabelText(), "Heating");
    // The toggle was on before the rebuild. New controls start at rest and do not inherit the
    // shown state, so a later report has to set them again.
    EXPECT_FALSE(panel->GetOutputToggle(0)->GetValue());
    EXPECT_EQ(panel->GetInputNameLabel(1)->GetLabelText(), "Window");
    EXPECT_EQ(panel->GetInputIndicator(1)->GetValue(), 0);
    EXPECT_EQ(panel->GetCounterLabel(1)->GetLabel(), "[0]");
    EXPECT_EQ(panel->GetTitleBox()->GetStaticBox()->GetLabelText(),
              "[1a2b] Boiler room {not connected}");
    // The old line controls are gone, not merely hidden; the header and buttons stay.
    EXPECT_FALSE(old_toggle);
    EXPECT_FALSE(old_gauge);
    // The modules are unchanged, so the new controls must match the old ones in number; a surplus
    // would mean leftovers.
    EXPECT_EQ(panel->GetChildren().size(), children_before);

    // A slot that changes its module changes the grid.
    set_module_type(settings, 1, kModuleNone, false);
    panel->RebuildControls();
    EXPECT_EQ(panel->GetOutputToggle(8), nullptr);
    EXPECT_EQ(panel->GetLineGrid()->FindItemAtPosition(wxGBPosition(5, 0)), nullptr);
    EXPECT_EQ(panel->GetChildren().size(), children_before - 4);
    // An Id without a panel is answered with false.
    EXPECT_FALSE(list->RebuildFor(0x7777));
}

TEST_F(PanelTest, ControlSetForAnExistingIdCreatesNothing) {
    LoadSettings("");
    SingleDevicePanel* first = PanelFor(0x1a2b);
    SingleDevicePanel* second = PanelFor(0x0c01);
    ASSERT_NE(first, second);
    // Taken before the repeated requests, to show that they neither add a panel nor move an
    // existing one.
    const wxPoint second_at = second->GetPosition();
    const size_t children = list->GetChildren().size();

    EXPECT_EQ(PanelFor(0x1a2b), first);
    EXPECT_EQ(PanelFor(0x0c01), second);
    EXPECT_EQ(list->GetChildren().size(), children);
    EXPECT_EQ(list->ControlSets().size(), 2u);
    EXPECT_EQ(list->GetSizer()->GetItemCount(), 2u);
    EXPECT_EQ(second->GetPosition(), second_at);
    // Panels stack in creation order, each the full width of the list.
    EXPECT_GT(second_at.y, first->GetPosition().y);
    EXPECT_EQ(first->GetSize().x, second->GetSize().x);
}

TEST_F(PanelTest, NewPanelsGoToTheBottomAndGrowTheScrollableArea) {
    LoadSettings("");
    for (int id = 1; id <= 8; ++id) PanelFor(id);
    const int height_before = list->GetVirtualSize().y;
    // Scroll counts in scroll units, so a height in pixels asks for more than enough and ends at
    // the bottom. A scrolled list shifts its children's positions, which must not affect where the
    // new panel goes.
    list->Scroll(0, height_before);  // scrolled down
    SingleDevicePanel* last = PanelFor(0x99);
    // Sizer items count from 0, so the ninth panel has index 8.
    EXPECT_EQ(list->GetSizer()->GetItem(8)->GetWindow(), last);
    EXPECT_GE(list->GetVirtualSize().y, height_before + last->GetSize().y);
}

TEST_F(PanelTest, ALongerTitleWidensTheBox) {
    LoadSettings("[Device 1a2b]\nModule0 = none\nModule1 = none\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    wxStaticBox* box = panel->GetTitleBox()->GetStaticBox();
    // Measured before the name changes, as the baseline for the growth check.
    const int short_width = box->GetSize().x;

    set_device_name(device_settings(0x1a2b),
                    "A device with a rather long name that is much wider than four toggles, the "
                    "header row and the three buttons together, and wider than the window");
    panel->RefreshTitle();
    // Sizes are read only after the pending events have run, so that the layout has settled.
    vek_test::pump_pending();
    const wxString label = box->GetLabelText();
    EXPECT_TRUE(label.StartsWith("[1a2b] A device with a rather long name"));
    // The box must be as wide as its title text, since a static box does not wrap its label.
    EXPECT_GE(box->GetSize().x, box->GetTextExtent(label).x);
    EXPECT_GT(box->GetSize().x, short_width);
    EXPECT_GE(panel->GetSize().x, box->GetSize().x);
    // The list's scrollable area covers the wider panel.
    EXPECT_GE(list->GetVirtualSize().x, panel->GetSize().x);
}

namespace {

// Draws a window's native widget into an image with the toolkit's own drawing (GTK and cairo,
// looked up in the running process), whatever lies over the window on the screen. Returns
// ARGB pixels row by row, or nothing when the drawing functions are not there.
std::vector<uint32_t> render_widget(wxWindow* window) {
    // Handles pass as void* because no GTK or cairo header is included here; the signatures must
    // therefore match the libraries' functions by hand.
    struct Drawing {
        void* (*surface_create)(int, int, int);
        void* (*create)(void*);
        void (*widget_draw)(void*, void*);
        void (*surface_flush)(void*);
        unsigned char* (*surface_data)(void*);
        int (*surface_stride)(void*);
        void (*destroy)(void*);
        void (*surface_destroy)(void*);
    };
    // Static, so the symbols are looked up once, on the first call.
    static const Drawing fn{
        reinterpret_cast<void* (*)(int, int, int)>(
            dlsym(RTLD_DEFAULT, "cairo_image_surface_create")),
        reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "cairo_create")),
        reinterpret_cast<void (*)(void*, void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_draw")),
        reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "cairo_surface_flush")),
        reinterpret_cast<unsigned char* (*)(void*)>(
            dlsym(RTLD_DEFAULT, "cairo_image_surface_get_data")),
        reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "cairo_image_surface_get_stride")),
        reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "cairo_destroy")),
        reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "cairo_surface_destroy")),
    };
    // The caller takes an empty result as not drawn, so its wait cannot succeed without these
    // functions.
    if (!fn.surface_create || !fn.create || !fn.widget_draw || !fn.surface_flush ||
        !fn.surface_data || !fn.surface_stride || !fn.destroy || !fn.surface_destroy)
        return {};
    const wxSize size = window->GetSize();
    constexpr int kArgb32 = 0;
    void* surface = fn.surface_create(kArgb32, size.x, size.y);
    // A new image surface starts fully transparent, so a pixel that is still 0 was not drawn on.
    void* cr = fn.create(surface);
    fn.widget_draw(window->GetHandle(), cr);
    // Cairo may hold back drawing, so the surface has to be flushed before its memory is read
    // directly.
    fn.surface_flush(surface);
    std::vector<uint32_t> pixels(static_cast<size_t>(size.x * size.y));
    const unsigned char* data = fn.surface_data(surface);
    // A row in the surface may be longer than its width times 4 bytes, so rows are copied one at a
    // time and any padding is left out.
    const int stride = fn.surface_stride(surface);
    for (int y = 0; y < size.y; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y * size.x)], data + y * stride,
                    static_cast<size_t>(size.x) * 4);
    // The pixel memory belongs to the surface, so both objects are released only after the copy.
    fn.destroy(cr);
    fn.surface_destroy(surface);
    return pixels;
}

}  // namespace

// A full indicator fills its square, not only a thin bar at the bottom: its upper part looks
// different from an empty one's.
TEST_F(PanelTest, AFullIndicatorFillsItsSquare) {
    LoadSettings("[Device 1a2b]\nModule0 = input\n");
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    wxGauge* full = panel->GetInputIndicator(0);
    // Input 1 comes from the same module and stays at rest, so the two gauges differ only in their
    // value.
    wxGauge* empty = panel->GetInputIndicator(1);
    panel->SetInputState(0, true);
    // The pixel index further down assumes a width of exactly 20.
    ASSERT_EQ(full->GetSize(), wxSize(20, 20));

    // Both draw something once the toolkit has allocated them their room.
    std::vector<uint32_t> shown_full;
    std::vector<uint32_t> shown_empty;
    // An empty vector gives false too, so a failed rendering keeps the wait going.
    auto drawn = [](const std::vector<uint32_t>& pixels) {
        return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0; });
    };
    ASSERT_TRUE(vek_test::pump_until([&] {
        shown_full = render_widget(full);
        shown_empty = render_widget(empty);
        return drawn(shown_full) && drawn(shown_empty);
    }));
    ASSERT_EQ(shown_full.size(), 400u);
    ASSERT_EQ(shown_empty.size(), 400u);
    // Points in the upper half, the middle and near the left edge of the square.
    for (const wxPoint at : {wxPoint(10, 4), wxPoint(10, 10), wxPoint(4, 15)}) {
        // Pixels run row by row, so (10, 4) is index 90, (10, 10) is 210 and (4, 15) is 304. A
        // thin bar at the bottom would leave the first of them equal in both images.
        const size_t i = static_cast<size_t>(at.y * 20 + at.x);
        EXPECT_NE(shown_full[i], shown_empty[i]) << "at " << at.x << "," << at.y;
    }
}
