// The scrolling column of device panels in the main window; also the program's
// control-set collection.
#pragma once

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "vek_interfaces.h"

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

    // How many times the column has been laid out (for the tests).
    int ColumnLayouts() const { return column_layouts; }

  private:
    wxBoxSizer* panel_column = nullptr;  // owned by the window
    int batch_depth = 0;
    bool layout_pending = false;
    int column_layouts = 0;
};
