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
    void Relayout();

  private:
    wxBoxSizer* panel_column = nullptr;  // owned by the window
};
