#include "hw_conf_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "dialogs.h"
#include "number_rules.h"
#include "option_bits.h"
#include "rreg_dialog.h"
#include "vek_interfaces.h"
#include "vek_lines.h"
#include "vek_words.h"

namespace {

constexpr long kDialogStyle =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT;
constexpr int kGap = 5;
constexpr uint32_t kDefaultDelay = 1;
constexpr uint32_t kDefaultTact = 17920;  // 0x4600

wxArrayString slot_choice_items() {
    wxArrayString items;
    items.Add("None");
    items.Add("Input");
    items.Add("Output");
    return items;
}

// The text of a field read whole in the given base, or fallback.
uint32_t field_number(const wxTextCtrl* field, int base, uint32_t fallback) {
    uint32_t value = 0;
    if (!parse_whole_unsigned(field->GetValue().utf8_string(), base, &value)) return fallback;
    return value;
}

}  // namespace

wxBEGIN_EVENT_TABLE(HwConfDialog, wxDialog)
    EVT_BUTTON(kIdSaveUserConfig, HwConfDialog::OnSaveUserConfig)
    EVT_BUTTON(kIdSetId, HwConfDialog::OnSetId)
    EVT_BUTTON(kIdSetHardwareConfig, HwConfDialog::OnSetHardwareConfig)
    EVT_BUTTON(kIdSaveToEeprom, HwConfDialog::OnSaveToEeprom)
    EVT_BUTTON(kIdRestoreFromEeprom, HwConfDialog::OnRestoreFromEeprom)
    EVT_BUTTON(kIdRestoreFactoryDefaults, HwConfDialog::OnRestoreFactoryDefaults)
    EVT_BUTTON(wxID_EXIT, HwConfDialog::OnClose)
    // The close box asks to close the window and, unhandled, turns into a cancel click:
    // both end the dialog as "Close" does.
    EVT_BUTTON(wxID_CANCEL, HwConfDialog::OnCancelCommand)
    EVT_CLOSE(HwConfDialog::OnCloseWindow)
    EVT_BUTTON(wxID_ANY, HwConfDialog::OnRegisterButton)
wxEND_EVENT_TABLE()

HwConfDialog::HwConfDialog(int id, VekDeviceCollection* device_collection)
    : wxDialog(nullptr, wxID_ANY, "VEK: regs for " + device_id_text(id), wxDefaultPosition,
               wxDefaultSize, kDialogStyle),
      device_id(id),
      devices(device_collection) {
    top_sizer = new wxBoxSizer(wxHORIZONTAL);

    // User configuration: option boxes, delay, "Save".
    auto* user_box = new wxStaticBoxSizer(wxVERTICAL, this, "User configuration");
    option_count = AddOptionCheckBoxes(this, user_box, user_config_options, &option_boxes);
    user_box->Add(kGap, kGap, 0, 0, 0);
    auto* delay_row = new wxBoxSizer(wxHORIZONTAL);
    delay_row->Add(new wxStaticText(this, wxID_STATIC, "Input line delay:"), 0, wxALIGN_BOTTOM, 0);
    delay_field = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    delay_row->Add(delay_field, 0, 0, 0);
    user_box->Add(delay_row, 0, 0, 0);
    user_box->Add(kGap, kGap, 0, 0, 0);
    user_box->Add(new wxButton(this, kIdSaveUserConfig, "Save"), 0, wxALIGN_RIGHT, 0);
    top_sizer->Add(user_box, 0, wxEXPAND, 0);

    // Reaction registers: one label and one " >>> " button per register.
    auto* register_box = new wxStaticBoxSizer(wxVERTICAL, this, "Reaction registers");
    for (size_t n = 0; n < register_labels.size(); ++n) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        register_labels[n] = new wxStaticText(this, wxID_STATIC, wxEmptyString);
        row->Add(register_labels[n], 0, wxALIGN_CENTRE_VERTICAL, 0);
        row->AddStretchSpacer(1);
        register_buttons[n] = new wxButton(this, kIdRegisterButton + static_cast<int>(n), " >>> ",
                                           wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        row->Add(register_buttons[n], 0, 0, 0);
        register_box->Add(row, 0, wxEXPAND, 0);
    }
    top_sizer->Add(register_box, 0, wxEXPAND, 0);

    // Id, hardware configuration, EEPROM commands, "Close".
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* id_box = new wxStaticBoxSizer(wxHORIZONTAL, this, "Id");
    id_field = new wxTextCtrl(this, wxID_ANY, device_id_text(id));
    id_box->Add(id_field, 0, wxALIGN_CENTRE_VERTICAL, 0);
    id_box->AddStretchSpacer(1);
    id_box->Add(new wxButton(this, kIdSetId, "Set"), 0, 0, 0);
    column->Add(id_box, 0, 0, 0);

    auto* hw_box = new wxStaticBoxSizer(wxVERTICAL, this, "Hardware config");
    const wxArrayString items = slot_choice_items();
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(
            new wxStaticText(this, wxID_STATIC, wxString::Format("Slot %d: ", static_cast<int>(s))),
            0, wxALIGN_CENTRE_VERTICAL, 0);
        row->AddStretchSpacer(1);
        slot_choices[s] = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
        slot_choices[s]->SetSelection(wxNOT_FOUND);
        row->Add(slot_choices[s], 0, 0, 0);
        hw_box->Add(row, 0, wxEXPAND, 0);
    }
    auto* tact_row = new wxBoxSizer(wxHORIZONTAL);
    tact_row->Add(new wxStaticText(this, wxID_STATIC, "Tact length: "), 0, wxALIGN_CENTRE_VERTICAL,
                  0);
    tact_row->AddStretchSpacer(1);
    tact_field = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    tact_row->Add(tact_field, 0, 0, 0);
    hw_box->Add(tact_row, 0, wxEXPAND, 0);
    hw_box->Add(kGap, kGap, 0, 0, 0);
    hw_box->Add(new wxButton(this, kIdSetHardwareConfig, "Set!"), 0, wxALIGN_RIGHT, 0);
    column->Add(hw_box, 0, wxEXPAND, 0);

    column->Add(new wxButton(this, kIdSaveToEeprom, "Save to EEPROM"), 0, wxEXPAND, 0);
    column->Add(new wxButton(this, kIdRestoreFromEeprom, "Restore from EEPROM"), 0, wxEXPAND, 0);
    column->Add(new wxButton(this, kIdRestoreFactoryDefaults, "Restore factory defaults"), 0,
                wxEXPAND, 0);
    column->Add(kGap, kGap, 0, 0, 0);
    column->Add(new wxButton(this, wxID_EXIT, "Close"), 0, wxALIGN_RIGHT, 0);
    top_sizer->Add(column, 0, 0, 0);
    top_sizer->Add(kGap, kGap, 0, 0, 0);

    RefreshFromDevice();

    top_sizer->SetSizeHints(this);
    SetSizer(top_sizer);
    Fit();
}

HwConfDialog::~HwConfDialog() {
    for (RRegDialog*& dialog : register_dialogs) {
        if (dialog == nullptr) continue;
        RRegDialog* open = dialog;
        dialog = nullptr;
        open->DetachHardwareDialog();
        open->Destroy();
    }
}

VekDeviceInterface* HwConfDialog::Device() {
    return devices != nullptr ? devices->FindDevice(device_id) : nullptr;
}

void HwConfDialog::RefreshFromDevice() {
    VekDeviceInterface* device = Device();
    if (device == nullptr) return;
    uint32_t hw = 0;
    uint32_t user = 0;
    std::array<uint32_t, 8> regs{};
    if (!device->ReadConfig(&hw, &user, regs.data())) return;
    hw_word = hw;
    user_word = user;
    registers = regs;

    tick_option_boxes(user_config_options, option_boxes, user_word);
    delay_field->ChangeValue(
        wxString::Format("%02lu", static_cast<unsigned long>(link_user_delay(user_word))));
    for (size_t n = 0; n < register_labels.size(); ++n) {
        register_labels[n]->SetLabel(wxString::Format("R%d: %08lx", static_cast<int>(n),
                                                      static_cast<unsigned long>(registers[n])));
    }
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        const int code = link_hw_slot_module(hw_word, static_cast<int>(s));
        slot_choices[s]->SetSelection(slot_choice_index(code));
    }
    tact_field->ChangeValue(
        wxString::Format("%ld", static_cast<long>(link_hw_tact_length(hw_word))));
}

void HwConfDialog::ForgetRegisterDialog(int n) {
    if (n >= 0 && n < static_cast<int>(register_dialogs.size())) {
        register_dialogs[static_cast<size_t>(n)] = nullptr;
    }
}

void HwConfDialog::OnSaveUserConfig(wxCommandEvent&) {
    const uint32_t word = link_user_word(ticked_option_bits(user_config_options, option_boxes),
                                         field_number(delay_field, 10, kDefaultDelay));
    if (VekDeviceInterface* device = Device()) device->WriteUserConfig(word);
}

void HwConfDialog::OnSetId(wxCommandEvent&) {
    uint32_t new_id = 0;
    if (!parse_whole_unsigned(id_field->GetValue().utf8_string(), 16, &new_id)) {
        wxMessageBox("Invalid ID", "Sorry...", wxOK | wxICON_ERROR, nullptr);
        return;
    }
    VekDeviceInterface* device = Device();
    if (device == nullptr) return;
    device->ChangeId(static_cast<int>(new_id));
    device_id = static_cast<int>(new_id);
}

void HwConfDialog::OnSetHardwareConfig(wxCommandEvent&) {
    const wxString answer = wxGetTextFromUser(
        "Are you absolutely sure\nyou know what you're doing?\nType the word ``ljfpbi'' to confirm",
        "DANGEROUS! please confirm", wxEmptyString, this, wxDefaultCoord, wxDefaultCoord, true);
    if (answer != kHardwareConfirmWord) {
        wxMessageBox("Not confirmed", "Cancelled", wxOK | wxCENTRE, nullptr);
        return;
    }
    const uint32_t tact = field_number(tact_field, 10, kDefaultTact);
    int codes[2] = {};
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        const int selection = slot_choices[s]->GetSelection();
        // A slot without a selection (an unknown module code was read, or nothing was read
        // yet) keeps the code of the last successful read.
        codes[s] = selection >= 0 && selection < kSlotChoiceCount
                       ? slot_module_codes[selection]
                       : link_hw_slot_module(hw_word, static_cast<int>(s));
    }
    const uint32_t word = link_hw_word(tact, codes[0], codes[1]);
    if (VekDeviceInterface* device = Device()) device->WriteHardwareConfig(word);
}

void HwConfDialog::OnSaveToEeprom(wxCommandEvent&) {
    if (VekDeviceInterface* device = Device()) device->SaveToEeprom();
}

void HwConfDialog::OnRestoreFromEeprom(wxCommandEvent&) {
    VekDeviceInterface* device = Device();
    if (device == nullptr) return;
    device->RestoreFromEeprom();
    RefreshFromDevice();
}

void HwConfDialog::OnRestoreFactoryDefaults(wxCommandEvent&) {
    VekDeviceInterface* device = Device();
    if (device == nullptr) return;
    device->RestoreFactoryDefaults();
    RefreshFromDevice();
}

void HwConfDialog::OnClose(wxCommandEvent&) { Destroy(); }

void HwConfDialog::OnCancelCommand(wxCommandEvent&) { Destroy(); }

void HwConfDialog::OnCloseWindow(wxCloseEvent&) { Destroy(); }

void HwConfDialog::OnRegisterButton(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id < kIdRegisterButton || id > kIdRegisterButtonLast) {
        event.Skip();
        return;
    }
    const auto n = static_cast<size_t>(id - kIdRegisterButton);
    if (n >= register_dialogs.size()) return;
    if (register_dialogs[n] == nullptr) {
        register_dialogs[n] =
            new RRegDialog(device_id, static_cast<int>(n), registers[n], devices, this);
    }
    register_dialogs[n]->Show(true);
    register_dialogs[n]->Raise();
}

void ShowHardwareConfigDialog(int id, VekDeviceCollection* devices) {
    auto* dialog = new HwConfDialog(id, devices);
    dialog->Show(true);
}
