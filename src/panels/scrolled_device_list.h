// The scrolling column of device panels in the main window; also the program's
// control-set collection.
#pragma once

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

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

  private:
    void ScrollIntoView(wxWindow* panel);
    void WrapEmptyNote();
    void FollowEmptiness();

    wxBoxSizer* panel_column = nullptr;  // owned by the window
    int batch_depth = 0;
    bool layout_pending = false;
    int column_layouts = 0;
    wxStaticText* empty_note = nullptr;  // a child of the list, first in the column
    wxString empty_text;                 // its text before wrapping
    bool follow_new_panels = false;
    wxWeakRef<wxWindow> scroll_target;  // the new panel to scroll to at the next layout
};
