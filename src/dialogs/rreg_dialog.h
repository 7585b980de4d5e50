// The reaction register dialog: five option bits and the ON and OFF event-action codes of
// one reaction register. Opened and owned by a hardware configuration dialog, one per
// register; keeps the device Id, never a device object.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <cstdint>
#include <vector>

class HwConfDialog;
class VekDeviceCollection;
class wxCheckBox;
class wxTextCtrl;

// Window ids of the ON and OFF action fields.
enum : int { kIdOnActionField = 6013, kIdOffActionField = 6014 };

class RRegDialog : public wxDialog {
  public:
    RRegDialog(int id, int register_index, uint32_t register_value, VekDeviceCollection* devices,
               HwConfDialog* hardware_dialog);
    ~RRegDialog() override;

    // Writes action code i into its field as "%04x", without a text event.
    void ShowActionCode(int i);
    // Takes in the edited text of field i (j is the other field): an unreadable or
    // out-of-range text is put back at once, caret kept; a new code also sets the other
    // code's high byte.
    void EditActionCode(int i, int j);
    // Called by the owning hardware dialog as it goes: this dialog no longer reports to it.
    void DetachHardwareDialog() { hardware_dialog = nullptr; }

    int RegisterIndex() const { return register_index; }
    const std::vector<wxCheckBox*>& OptionBoxes() const { return option_boxes; }
    wxTextCtrl* ActionField(int i) const { return action_fields.at(static_cast<size_t>(i)); }
    uint32_t ActionCode(int i) const { return action_codes.at(static_cast<size_t>(i)); }

  private:
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnActionText(wxCommandEvent& event);
    // Leaves the hardware dialog's slot free and destroys this dialog.
    void End();

    int device_id;
    int register_index;
    uint32_t register_value;
    VekDeviceCollection* devices;   // not owned
    HwConfDialog* hardware_dialog;  // not owned; owns this dialog
    std::vector<wxCheckBox*> option_boxes;
    int option_count = 0;
    std::array<wxTextCtrl*, 2> action_fields{};
    std::array<uint32_t, 2> action_codes{};

    wxDECLARE_EVENT_TABLE();
};
