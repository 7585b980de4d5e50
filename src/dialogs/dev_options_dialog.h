// The device options dialog: the name of a device and of its twelve lines, and the module
// of each slot, as the per-device settings hold them. One modeless dialog per device Id.
#pragma once

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

struct DeviceSettings;
class VekCtrlsetCollection;
class wxChoice;
class wxGridBagSizer;
class wxStaticText;
class wxTextCtrl;

class DevOptionsDialog : public wxDialog {
  public:
    DevOptionsDialog(int id, VekCtrlsetCollection* collection);
    ~DevOptionsDialog() override;

    // Fills every field from the settings; the fields count as unedited afterwards.
    void LoadValues();
    // Labels the twelve lines after the current slot choices.
    void UpdateLineLabels();

    int DeviceId() const { return device_id; }
    wxTextCtrl* NameField() const { return name_field; }
    wxChoice* SlotChoice(int slot) const { return slot_choices.at(static_cast<size_t>(slot)); }
    wxStaticText* LineLabel(int line) const { return line_labels.at(static_cast<size_t>(line)); }
    wxTextCtrl* LineField(int line) const { return line_fields.at(static_cast<size_t>(line)); }

  private:
    // The collection to notify, or null when there is none or it has gone.
    VekCtrlsetCollection* Collection() const;
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnSlotChoice(wxCommandEvent& event);

    int device_id;
    VekCtrlsetCollection* collection;  // not owned, may be null
    // The collection's window, when it is one: the dialog has no parent and can outlive it.
    wxWeakRef<wxWindow> collection_window;
    bool collection_is_window;
    DeviceSettings* settings;  // not owned
    wxGridBagSizer* sizer = nullptr;
    wxTextCtrl* name_field = nullptr;
    std::array<wxChoice*, 2> slot_choices{};
    std::array<int, 2> initial_selections{};
    std::array<wxStaticText*, 12> line_labels{};
    std::array<wxTextCtrl*, 12> line_fields{};

    wxDECLARE_EVENT_TABLE();
};

// The open options dialogs, newest first.
extern std::vector<std::pair<int, DevOptionsDialog*>> open_options_dialogs;
