// The device options dialog: the name of a device and of its twelve lines, and the module
// of each slot, as the per-device settings hold them. One modeless dialog per device Id.
// The same dialog names a switch of another computer through its OptionsAccess (the names
// are kept by that computer's bridge): OK then waits for the answer and closes only when
// the names were kept; otherwise it says why and stays open.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dialog_wait.h"
#include "switch_access.h"

class VekCtrlsetCollection;
class wxChoice;
class wxGridBagSizer;
class wxStaticText;
class wxTextCtrl;

class DevOptionsDialog : public wxDialog {
  public:
    DevOptionsDialog(int id, VekCtrlsetCollection* collection);
    // The dialog of the switch that access stands for; it is not in the open options
    // dialogs list (which holds this computer's switches by Id).
    explicit DevOptionsDialog(std::unique_ptr<OptionsAccess> access);
    ~DevOptionsDialog() override;

    // Fills every field from the settings; the fields count as unedited afterwards.
    void LoadValues();
    // Labels the twelve lines after the current slot choices.
    void UpdateLineLabels();

    int DeviceId() const { return device_id; }
    OptionsAccess* Access() const { return access.get(); }
    bool IsWaiting() const { return wait.Waiting(); }
    // The line that tells why a remote switch's names were not kept; null for this
    // computer's switches.
    wxStaticText* StatusLine() const { return wait.StatusLine(); }
    wxTextCtrl* NameField() const { return name_field; }
    wxChoice* SlotChoice(int slot) const { return slot_choices.at(static_cast<size_t>(slot)); }
    wxStaticText* LineLabel(int line) const { return line_labels.at(static_cast<size_t>(line)); }
    wxTextCtrl* LineField(int line) const { return line_fields.at(static_cast<size_t>(line)); }

  private:
    void Build();
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnSlotChoice(wxCommandEvent& event);

    int device_id;
    std::unique_ptr<OptionsAccess> access;
    DialogWait wait;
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
