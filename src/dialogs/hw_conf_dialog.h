// The hardware configuration dialog: user configuration word, reaction registers, device
// Id, hardware configuration word and the EEPROM commands of one device. It keeps the
// device Id and the device collection, never a device object: a rescan (also one inside a
// modal box's nested loop) deletes every device object, so each action looks the device up.
// The same dialog tunes a switch of another computer through its ConfigAccess: it then
// waits for each answer without holding up the program and says how each action ended.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_wait.h"
#include "switch_access.h"

class VekDeviceCollection;
class RRegDialog;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

// Window ids of the dialog's buttons.
enum : int {
    kIdSaveUserConfig = 6007,
    kIdSetId = 6008,
    kIdSetHardwareConfig = 6009,
    kIdSaveToEeprom = 6010,
    kIdRestoreFromEeprom = 6011,
    kIdRestoreFactoryDefaults = 6012,
    kIdRegisterButton = 7200,      // + register 0..7
    kIdRegisterButtonLast = 7298,  // last id the register handler accepts
};

class HwConfDialog : public wxDialog {
  public:
    HwConfDialog(int id, VekDeviceCollection* devices);
    // The dialog of the switch that access stands for.
    explicit HwConfDialog(std::unique_ptr<ConfigAccess> access);
    ~HwConfDialog() override;

    // Reads the three configuration items and fills every control; leaves them as they are
    // when the device is gone or the read fails.
    void RefreshFromDevice();
    // Fills every control from the words (and keeps them as the values read last).
    void ShowConfig(const ConfigWords& words);
    // Called by the destructor of the register dialog that sat in slot n.
    void ForgetRegisterDialog(int n);

    int DeviceId() const { return access->Id(); }
    ConfigAccess* Access() const { return access.get(); }
    // While a request to a remote switch is out.
    bool IsWaiting() const { return wait.Waiting(); }
    // The line that tells how the last action on a remote switch ended; null for a switch of
    // this computer.
    wxStaticText* StatusLine() const { return wait.StatusLine(); }
    // The controls, for inspection.
    const std::vector<wxCheckBox*>& OptionBoxes() const { return option_boxes; }
    wxTextCtrl* DelayField() const { return delay_field; }
    wxStaticText* RegisterLabel(int n) const { return register_labels.at(static_cast<size_t>(n)); }
    wxTextCtrl* IdField() const { return id_field; }
    wxChoice* SlotChoice(int s) const { return slot_choices.at(static_cast<size_t>(s)); }
    wxTextCtrl* TactField() const { return tact_field; }
    RRegDialog* RegisterDialog(int n) const { return register_dialogs.at(static_cast<size_t>(n)); }

  private:
    void Build();
    // Carries out an action through the access. A remote switch's answer is awaited with
    // the buttons greyed out, then told (done or failed, see outcome_sentence) before then
    // runs; a local one's outcome is not told.
    void Run(const std::function<void(AccessDone)>& action, const std::string& done,
             const std::string& failed, std::function<void(const AccessOutcome&)> then = {});

    void OnSaveUserConfig(wxCommandEvent& event);
    void OnSetId(wxCommandEvent& event);
    void OnSetHardwareConfig(wxCommandEvent& event);
    void OnSaveToEeprom(wxCommandEvent& event);
    void OnRestoreFromEeprom(wxCommandEvent& event);
    void OnRestoreFactoryDefaults(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnCancelCommand(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnRegisterButton(wxCommandEvent& event);

    std::unique_ptr<ConfigAccess> access;
    DialogWait wait;
    wxBoxSizer* top_sizer = nullptr;
    std::vector<wxCheckBox*> option_boxes;
    int option_count = 0;
    wxTextCtrl* delay_field = nullptr;
    std::array<wxStaticText*, 8> register_labels{};
    std::array<wxButton*, 8> register_buttons{};
    wxTextCtrl* id_field = nullptr;
    std::array<wxChoice*, 2> slot_choices{};
    wxTextCtrl* tact_field = nullptr;
    uint32_t hw_word = 0;
    uint32_t user_word = 0;
    std::array<uint32_t, 8> registers{};
    // The open reaction register dialog of each register; destroyed with this dialog.
    std::array<RRegDialog*, 8> register_dialogs{};

    wxDECLARE_EVENT_TABLE();
};
