// The device list as the user sees it: the note while it has no panel, and a new panel
// scrolled into view when it comes, without taking the keyboard focus from a dialog.
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "panel_fixture.h"

namespace {

// The part of the window's rectangle that shows inside the list, in screen coordinates.
wxRect shown_part(wxWindow* window, wxWindow* list) {
    return window->GetScreenRect().Intersect(list->GetScreenRect());
}

bool wholly_shown(wxWindow* window, wxWindow* list) {
    return shown_part(window, list) == window->GetScreenRect();
}

void plug_switch(int id) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = id;
    vek_sim::plug(spec);
}

}  // namespace

TEST_F(PanelTest, AnEmptyListShowsItsNoteUntilAPanelComesAndAfterTheLastGoes) {
    LoadSettings("");
    vek_test::pump_pending();
    EXPECT_EQ(list->EmptyNote(), nullptr) << "no note before one is set";
    list->SetEmptyNote(
        "No switch found.\n\nA hint that is long enough to be wrapped to the "
        "width of the list, which is narrower than this text is long.");
    vek_test::pump_pending();
    wxStaticText* note = list->EmptyNote();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->IsShown());
    EXPECT_TRUE(note->GetLabelText().StartsWith("No switch found.\n\n"));
    EXPECT_TRUE(wholly_shown(note, list));

    // The first panel takes the note's place at the top.
    SingleDevicePanel* panel = PanelFor(0x1a2b);
    vek_test::pump_pending();
    EXPECT_EQ(list->EmptyNote(), nullptr);
    EXPECT_EQ(panel->GetPosition().y, 0);

    // Hidden by the user, the last panel leaves the note again.
    ClickButton(panel->GetHideButton());
    EXPECT_TRUE(vek_test::pump_until([&] { return list->ControlSets().empty(); }));
    ASSERT_NE(list->EmptyNote(), nullptr);
    EXPECT_TRUE(list->EmptyNote()->IsShown());

    // A narrow window wraps the note to its width.
    frame->SetSize(300, 600);
    EXPECT_TRUE(vek_test::pump_until([&] {
        return list->EmptyNote()->GetSize().x <= list->GetClientSize().x &&
               wholly_shown(list->EmptyNote(), list);
    }));
    EXPECT_GT(list->EmptyNote()->GetLabelText().Freq('\n'), 2u);
}

namespace {

struct FollowCase {
    const char* name;
    // Whether the list follows new panels: the top one of them shows; else the list stays
    // at the top.
    bool following;
    // Makes the new panels come as the program makes them.
    std::function<void(VekDevList& devices, ScrolledDeviceList& list)> bring;
};

void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }

class FollowNewPanelsTest : public PanelTest, public testing::WithParamInterface<FollowCase> {};

}  // namespace

// Eight panels fill more than the list's height; the list is scrolled to the top and the
// user is typing in a dialog when the new panel comes at the bottom.
TEST_P(FollowNewPanelsTest, ANewPanelIsScrolledIntoViewAndTheDialogKeepsTheFocus) {
    const FollowCase& c = GetParam();
    LoadSettings("");
    for (int id = 1; id <= 8; ++id) Plug(id);
    devices->Rescan(false);
    ASSERT_EQ(list->ControlSets().size(), 8u);
    if (c.following) list->FollowNewPanels();
    vek_test::pump_pending();
    ASSERT_GT(list->GetVirtualSize().y, 2 * list->GetClientSize().y);
    list->Scroll(0, 0);

    wxDialog dialog(frame, wxID_ANY, "Options for: 0001", wxPoint(720, 0), wxSize(300, 120));
    auto* field = new wxTextCtrl(&dialog, wxID_ANY, "typing");
    dialog.Show();
    field->SetFocus();
    ASSERT_TRUE(vek_test::pump_until([&] { return wxWindow::FindFocus() == field; }));

    c.bring(*devices, *list);
    vek_test::pump_pending();

    // The new panels are those after the first eight, in the column's order.
    ASSERT_GT(list->ControlSets().size(), 8u);
    auto* panel = dynamic_cast<SingleDevicePanel*>(list->GetSizer()->GetItem(8)->GetWindow());
    ASSERT_NE(panel, nullptr);
    if (!c.following) {
        EXPECT_EQ(list->GetViewStart().y, 0);
    } else {
        EXPECT_TRUE(vek_test::pump_until([&] { return wholly_shown(panel, list); }))
            << "panel at " << panel->GetScreenRect().y << ".." << panel->GetScreenRect().GetBottom()
            << ", list shows " << list->GetScreenRect().y << ".."
            << list->GetScreenRect().GetBottom();
    }
    // The keyboard stays in the dialog's field. (Test programs run side by side on one X
    // server: another one's window may take the focus from this whole program, and then
    // there is none here, but it has not gone to the list.)
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus == field || focus == nullptr)
        << "the focus went to " << focus->GetName() << " of "
        << wxGetTopLevelParent(focus)->GetLabel();
    dialog.Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FollowNewPanelsTest,
    testing::Values(FollowCase{"a_switch_plugged_in", true,
                               [](VekDevList& devices, ScrolledDeviceList&) {
                                   plug_switch(0x100);
                                   devices.Rescan(false);
                               }},
                    // Of three at once, the top one; the others follow below it.
                    FollowCase{"three_plugged_in_at_once", true,
                               [](VekDevList& devices, ScrolledDeviceList&) {
                                   for (int id : {0x100, 0x101, 0x102}) plug_switch(id);
                                   devices.Rescan(false);
                               }},
                    FollowCase{
                        "an_id_added", true,
                        [](VekDevList&, ScrolledDeviceList& list) { list.ControlSetFor(0x100); }},
                    // At the first scan the list starts at the top, with the first panel.
                    FollowCase{"not_following_yet", false,
                               [](VekDevList& devices, ScrolledDeviceList&) {
                                   plug_switch(0x100);
                                   devices.Rescan(false);
                               }}),
    [](const testing::TestParamInfo<FollowCase>& param) { return std::string(param.param.name); });
