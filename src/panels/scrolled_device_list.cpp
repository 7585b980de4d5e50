#include "scrolled_device_list.h"

#include <wx/stattext.h>

#include <algorithm>

#include "single_device_panel.h"

namespace {

constexpr int kNoteBorder = 12;  // around the note of an empty list

}  // namespace

ScrolledDeviceList::ScrolledDeviceList(wxWindow* parent, wxWindowID id,
                                       VekDeviceCollection* devices)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                       "panel"),
      VekCtrlsetCollection(devices) {
    panel_column = new wxBoxSizer(wxVERTICAL);
    SetSizer(panel_column);
    SetScrollRate(5, 5);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (empty_note != nullptr) CallAfter([this] { WrapEmptyNote(); });
    });
}

// Every panel goes while both parts of the list are whole: the registered ones, then any
// that was hidden and waits for its deferred destruction (a panel's destructor still asks
// the collection part for the devices).
ScrolledDeviceList::~ScrolledDeviceList() {
    while (!ctrlsets.empty()) {
        VekCtrlsetInterface* set = ctrlsets.front();
        delete set;  // its destructor unregisters it
        if (!ctrlsets.empty() && ctrlsets.front() == set) ctrlsets.erase(ctrlsets.begin());
    }
    DestroyChildren();
    // The device list belongs to the application and outlives the window: a scan or poll
    // made after the window has gone must not ask it for panels.
    if (device_collection != nullptr && device_collection->GetCtrlsetCollection() == this)
        device_collection->SetCtrlsetCollection(nullptr);
}

VekCtrlsetInterface* ScrolledDeviceList::ControlSetFor(int id) {
    for (VekCtrlsetInterface* set : ctrlsets) {
        if (set->GetId() == id) return set;
    }
    return CreatePanel(id);
}

VekCtrlsetInterface* ScrolledDeviceList::CreatePanel(int id) {
    auto* panel = new SingleDevicePanel(this, id);
    // Below the local panels, above the remote ones.
    panel_column->Insert(panel_column->GetItemCount() - remote_panels.size(), panel, 0, wxEXPAND,
                         0);
    if (follow_new_panels && !scroll_target) scroll_target = panel;
    Relayout();
    return panel;
}

void ScrolledDeviceList::InsertRemotePanel(wxWindow* panel, size_t index, bool scroll_into_view) {
    index = std::min(index, remote_panels.size());
    const size_t first_remote = panel_column->GetItemCount() - remote_panels.size();
    panel_column->Insert(first_remote + index, panel, 0, wxEXPAND, 0);
    remote_panels.insert(remote_panels.begin() + static_cast<std::ptrdiff_t>(index), panel);
    if (scroll_into_view && !scroll_target) scroll_target = panel;
}

void ScrolledDeviceList::DetachPanel(wxWindow* panel) {
    std::erase(remote_panels, panel);
    panel_column->Detach(panel);
}

void ScrolledDeviceList::Relayout() {
    if (batch_depth > 0) {
        layout_pending = true;
        return;
    }
    layout_pending = false;
    ++column_layouts;
    FollowEmptiness();
    panel_column->Layout();
    FitInside();
    if (wxWindow* panel = scroll_target) {
        scroll_target = nullptr;
        ScrollIntoView(panel);
    }
}

// The panel's bottom comes into view, and its top, should it be taller than the list.
void ScrolledDeviceList::ScrollIntoView(wxWindow* panel) {
    int unit_x = 0, unit_y = 0;
    GetScrollPixelsPerUnit(&unit_x, &unit_y);
    if (unit_y <= 0 || !panel->IsShown()) return;
    const int top = CalcUnscrolledPosition(panel->GetPosition()).y;
    const int bottom = top + panel->GetSize().y;
    const int view_height = GetClientSize().y;
    const int view_top = GetViewStart().y * unit_y;
    int wanted = view_top;
    if (bottom > view_top + view_height) wanted = bottom - view_height;
    wanted = std::min(wanted, top);
    if (wanted == view_top) return;
    // In whole scroll units, rounded so that the bottom shows (or the top, when it is
    // the top that sets the place).
    const int units = wanted == top ? wanted / unit_y : (wanted + unit_y - 1) / unit_y;
    Scroll(-1, std::max(units, 0));
}

void ScrolledDeviceList::SetEmptyNote(const wxString& text) {
    empty_text = text;
    // Made and wrapped by the layout, which a list with panels does not need now.
    if (empty_note != nullptr) WrapEmptyNote();
    if (ctrlsets.empty() && remote_panels.empty()) Relayout();
}

// The note exists only while the list is empty: a hidden child would be moved along when
// the list scrolls, which the toolkit does not allow.
void ScrolledDeviceList::FollowEmptiness() {
    const bool wanted = ctrlsets.empty() && remote_panels.empty() && !empty_text.empty();
    if (wanted && empty_note == nullptr) {
        empty_note = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, 0, "emptyNote");
        empty_note->SetLabelText(empty_text);
        panel_column->Insert(0, empty_note, 0, wxALL, kNoteBorder);
        WrapEmptyNote();
    } else if (!wanted && empty_note != nullptr) {
        panel_column->Detach(empty_note);
        empty_note->Destroy();
        empty_note = nullptr;
    }
}

void ScrolledDeviceList::WrapEmptyNote() {
    if (empty_note == nullptr) return;
    const int width = GetClientSize().x - 2 * kNoteBorder;
    if (width < 80) return;  // not laid out yet, or tiny
    // Wrap breaks the label's lines: start again from the text as set.
    empty_note->SetLabelText(empty_text);
    empty_note->Wrap(width);
    panel_column->Layout();
    FitInside();
}

bool ScrolledDeviceList::SendIdleEvents(wxIdleEvent& event) {
    bool more = false;
    OnInternalIdle();
    if (wxIdleEvent::GetMode() == wxIDLE_PROCESS_ALL || HasExtraStyle(wxWS_EX_PROCESS_IDLE)) {
        event.SetEventObject(this);
        HandleWindowEvent(event);
        more = event.MoreRequested();
    }
    int unit_x = 0, unit_y = 0;
    GetScrollPixelsPerUnit(&unit_x, &unit_y);
    const int top = GetViewStart().y * std::max(unit_y, 0);
    const int bottom = top + GetClientSize().y;
    for (wxWindow* child : GetChildren()) {
        if (const auto* panel = dynamic_cast<const SingleDevicePanel*>(child)) {
            const wxRect& at = panel->Placed();
            if (!at.IsEmpty() && (at.GetBottom() < top || at.GetTop() >= bottom)) continue;
        }
        if (child->SendIdleEvents(event)) more = true;
    }
    return more;
}

void ScrolledDeviceList::BeginBatch() { ++batch_depth; }

void ScrolledDeviceList::EndBatch() {
    if (batch_depth == 0 || --batch_depth > 0) return;
    // The panels created in the batch were built hidden.
    for (wxSizerItem* item : panel_column->GetChildren()) {
        wxWindow* panel = item->GetWindow();
        if (panel != nullptr && !panel->IsShown()) panel->Show();
    }
    if (layout_pending) Relayout();
}
