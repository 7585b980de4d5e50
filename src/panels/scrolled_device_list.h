// The scrolling column of device panels in the main window; also the program's
// control-set collection.
//
// The column holds the panels of this computer's switches first, in the order the
// collection created them, and after them the panels of other computers' switches, which
// a collection of their own (keyed by computer and Id) places with InsertRemotePanel. A
// local panel created later still goes above the first remote one.
#pragma once

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <vector>

#include "vek_interfaces.h"

class wxStaticText;

class ScrolledDeviceList : public wxScrolledWindow, public VekCtrlsetCollection {
  public:
    ScrolledDeviceList(wxWindow* parent, wxWindowID id, VekDeviceCollection* devices);
    ~ScrolledDeviceList() override;

    VekCtrlsetInterface* ControlSetFor(int id) override;
    VekCtrlsetInterface* CreatePanel(int id);
    // Lays the column out again and lets the scrollable area follow it; inside a batch, once
    // at its end.
    void Relayout();

    // A scan creates, rebuilds and retitles panels by the dozen: the column is laid out once
    // at the end instead of after each of them.
    void BeginBatch() override;
    void EndBatch() override;
    bool InBatch() const { return batch_depth > 0; }

    // The text shown in the list while it has no panel (empty: none, the default). Set once
    // the first scan is over, so that an empty list before it says nothing.
    void SetEmptyNote(const wxString& text);
    // The label that shows the note while the list is empty; null while it is not, or
    // without a note.
    wxStaticText* EmptyNote() const { return empty_note; }

    // From now on a panel created at the bottom (a switch plugged in or accepted, an Id
    // added) is scrolled into view once laid out; of several created at once, the first.
    // Scrolling moves no keyboard focus, so a dialog the user is typing in keeps it.
    void FollowNewPanels() { follow_new_panels = true; }

    // How many times the column has been laid out (for the tests).
    int ColumnLayouts() const { return column_layouts; }

    // Places the panel of another computer's switch (a child of this list, in no collection
    // of it) at position index among the remote panels (clamped to their number), below
    // every local panel; laid out at the next Relayout. Scrolled into view only when asked
    // (a switch the user added): the switches that other computers bring do not move the
    // view.
    void InsertRemotePanel(wxWindow* panel, size_t index, bool scroll_into_view = false);
    // Takes a panel (local or remote) out of the column; the caller destroys it.
    void DetachPanel(wxWindow* panel);
    size_t RemotePanelCount() const { return remote_panels.size(); }

    // At each idle time the toolkit visits every window of the program: in a column of a
    // thousand panels of some thirty controls each, that visit was what the window spent
    // while nothing happened (a fifth of a core at the poll's five ticks a second). The list
    // visits its panels in view only: the others want nothing from idle time while nobody
    // sees or points at them (they are never reparented, whose showing waits for it), and
    // have it again once scrolled into view.
    bool SendIdleEvents(wxIdleEvent& event) override;

  private:
    void ScrollIntoView(wxWindow* panel);
    void WrapEmptyNote();
    void FollowEmptiness();

    wxBoxSizer* panel_column = nullptr;  // owned by the window
    // The remote panels in column order; they are the last items of the column.
    std::vector<wxWindow*> remote_panels;
    int batch_depth = 0;
    bool layout_pending = false;
    int column_layouts = 0;
    wxStaticText* empty_note = nullptr;  // a child of the list, first in the column
    wxString empty_text;                 // its text before wrapping
    bool follow_new_panels = false;
    wxWeakRef<wxWindow> scroll_target;  // the new panel to scroll to at the next layout
};
