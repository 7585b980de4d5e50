// The reaction register dialog: five option bits and the ON and OFF event-action codes of
// one reaction register. Opened and owned by a hardware configuration dialog, one per
// register; keeps the device Id, never a device object. For a switch of another computer
// OK waits for the answer (buttons greyed out) and closes only when the register was
// written; otherwise it says why and stays open.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dialog_wait.h"
#include "switch_access.h"

class HwConfDialog;
class VekDeviceCollection;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

// Window ids of the ON and OFF action fields.
enum : int { kIdOnActionField = 6013, kIdOffActionField = 6014 };

class RRegDialog : public wxDialog {
  public:
    RRegDialog(int id, int register_index, uint32_t register_value, VekDeviceCollection* devices,
               HwConfDialog* hardware_dialog);
    // The dialog of a register of the switch that access stands for.
    RRegDialog(std::unique_ptr<ConfigAccess> access, int register_index, uint32_t register_value,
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
    bool IsWaiting() const { return wait.Waiting(); }
    // The line that tells why a write to a remote switch failed; null for this computer's.
    wxStaticText* StatusLine() const { return wait.StatusLine(); }

  private:
    void Build();
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnActionText(wxCommandEvent& event);
    // Leaves the hardware dialog's slot free and destroys this dialog.
    void End();

    std::unique_ptr<ConfigAccess> access;  // the device Id as the hardware dialog had it
    int register_index;
    uint32_t register_value;
    HwConfDialog* hardware_dialog;  // not owned; owns this dialog
    DialogWait wait;
    std::vector<wxCheckBox*> option_boxes;
    int option_count = 0;
    std::array<wxTextCtrl*, 2> action_fields{};
    std::array<uint32_t, 2> action_codes{};

    wxDECLARE_EVENT_TABLE();
};
