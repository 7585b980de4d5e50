#include "scrolled_device_list.h"

#include "single_device_panel.h"

ScrolledDeviceList::ScrolledDeviceList(wxWindow* parent, wxWindowID id,
                                       VekDeviceCollection* devices)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                       "panel"),
      VekCtrlsetCollection(devices) {
    panel_column = new wxBoxSizer(wxVERTICAL);
    SetSizer(panel_column);
    SetScrollRate(5, 5);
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
    panel_column->Add(panel, 0, wxEXPAND, 0);
    Relayout();
    return panel;
}

void ScrolledDeviceList::Relayout() {
    if (batch_depth > 0) {
        layout_pending = true;
        return;
    }
    layout_pending = false;
    ++column_layouts;
    panel_column->Layout();
    FitInside();
}

void ScrolledDeviceList::BeginBatch() { ++batch_depth; }

void ScrolledDeviceList::EndBatch() {
    if (batch_depth == 0 || --batch_depth > 0) return;
    // The panels created in the batch were built hidden.
    for (wxSizerItem* item : panel_column->GetChildren()) {
        if (wxWindow* panel = item->GetWindow(); panel != nullptr && !panel->IsShown())
            panel->Show();
    }
    if (layout_pending) Relayout();
}
