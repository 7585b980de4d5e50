#include "hw_conf_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <algorithm>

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

HwConfDialog::HwConfDialog(int id, VekDeviceCollection* devices)
    : HwConfDialog(local_config_access(id, devices)) {}

HwConfDialog::HwConfDialog(std::unique_ptr<ConfigAccess> switch_access)
    : wxDialog(nullptr, wxID_ANY,
               "VEK: regs for " + device_id_text(switch_access->Id()) + switch_access->Place(),
               wxDefaultPosition, wxDefaultSize, kDialogStyle),
      access(std::move(switch_access)) {
    Build();
}

void HwConfDialog::Build() {
    const int id = access->Id();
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

    for (wxWindow* child : GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (button != nullptr && button->GetId() != wxID_EXIT) wait.Guard(button);
    }

    if (!access->Waits()) {
        RefreshFromDevice();
        top_sizer->SetSizeHints(this);
        SetSizer(top_sizer);
        Fit();
        return;
    }
    // A remote switch: a line under the columns tells how each action ended, and the first
    // read is awaited in the open window.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top_sizer, 0, wxEXPAND, 0);
    outer->Add(wait.MakeStatusLine(this), 0, wxEXPAND | wxALL, DialogWait::StatusBorder());
    outer->SetSizeHints(this);
    SetSizer(outer);
    Fit();
    RefreshFromDevice();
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

void HwConfDialog::Run(const std::function<void(AccessDone)>& action, const std::string& done,
                       const std::string& failed, std::function<void(const AccessOutcome&)> then) {
    if (!access->Waits()) {
        action([&then](const AccessOutcome& outcome) {
            if (then) then(outcome);
        });
        return;
    }
    wait.Begin();
    action([this, done, failed, then = std::move(then)](const AccessOutcome& outcome) {
        wait.End();
        wait.Tell(outcome_sentence(outcome, done, failed));
        if (then) then(outcome);
    });
}

// Locally the controls keep what they show when the device is gone or the read fails.
void HwConfDialog::RefreshFromDevice() {
    Run([this](AccessDone done) { access->ReadConfig(std::move(done)); }, "",
        "The configuration could not be read",
        [this](const AccessOutcome& outcome) {
            if (outcome.words) ShowConfig(*outcome.words);
        });
}

void HwConfDialog::ShowConfig(const ConfigWords& words) {
    hw_word = words.hardware;
    user_word = words.user;
    registers = words.registers;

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
    // A window that was sized before anything was read grows to show the values whole.
    if (access->Waits() && GetSizer() != nullptr) {
        Layout();
        const wxSize best = GetBestSize();
        const wxSize now = GetSize();
        if (best.x > now.x || best.y > now.y) {
            SetMinSize(best);
            SetSize(wxSize(std::max(best.x, now.x), std::max(best.y, now.y)));
        }
    }
}

void HwConfDialog::ForgetRegisterDialog(int n) {
    if (n >= 0 && n < static_cast<int>(register_dialogs.size())) {
        register_dialogs[static_cast<size_t>(n)] = nullptr;
    }
}

void HwConfDialog::OnSaveUserConfig(wxCommandEvent&) {
    const uint32_t word = link_user_word(ticked_option_bits(user_config_options, option_boxes),
                                         field_number(delay_field, 10, kDefaultDelay));
    Run([this, word](AccessDone done) { access->WriteUserConfig(word, std::move(done)); },
        "The user configuration was written", "The user configuration was not written");
}

void HwConfDialog::OnSetId(wxCommandEvent&) {
    uint32_t new_id = 0;
    if (!parse_whole_unsigned(id_field->GetValue().utf8_string(), 16, &new_id)) {
        wxMessageBox("Invalid ID", "Sorry...", wxOK | wxICON_ERROR, nullptr);
        return;
    }
    const int id = static_cast<int>(new_id);
    Run([this, id](AccessDone done) { access->ChangeId(id, std::move(done)); },
        wxString::Format("The Id was changed to %04x", static_cast<unsigned>(id)).utf8_string(),
        "The Id was not changed");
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
    // The device is looked up only now, after the confirmation box has closed.
    Run([this, word, confirm = answer.utf8_string()](
            AccessDone done) { access->WriteHardwareConfig(word, confirm, std::move(done)); },
        "The hardware configuration was written", "The hardware configuration was not written");
}

void HwConfDialog::OnSaveToEeprom(wxCommandEvent&) {
    Run([this](AccessDone done) { access->SaveToEeprom(std::move(done)); },
        "The configuration was saved to the EEPROM",
        "The configuration was not saved to the EEPROM");
}

// A restore is followed by a read (only when the device was found); a remote switch's answer
// carries what it holds afterwards.
void HwConfDialog::OnRestoreFromEeprom(wxCommandEvent&) {
    Run([this](AccessDone done) { access->RestoreFromEeprom(std::move(done)); },
        "The configuration was restored from the EEPROM",
        "The configuration was not restored from the EEPROM",
        [this](const AccessOutcome& outcome) {
            if (outcome.words)
                ShowConfig(*outcome.words);
            else if (outcome.found)
                RefreshFromDevice();
        });
}

void HwConfDialog::OnRestoreFactoryDefaults(wxCommandEvent&) {
    Run([this](AccessDone done) { access->RestoreFactoryDefaults(std::move(done)); },
        "The factory defaults were restored", "The factory defaults were not restored",
        [this](const AccessOutcome& outcome) {
            if (outcome.words)
                ShowConfig(*outcome.words);
            else if (outcome.found)
                RefreshFromDevice();
        });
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
            new RRegDialog(access->Copy(), static_cast<int>(n), registers[n], this);
    }
    register_dialogs[n]->Show(true);
    register_dialogs[n]->Raise();
}

void ShowHardwareConfigDialog(int id, VekDeviceCollection* devices) {
    auto* dialog = new HwConfDialog(id, devices);
    dialog->Show(true);
}
