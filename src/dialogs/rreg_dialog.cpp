#include "rreg_dialog.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>

#include "hw_conf_dialog.h"
#include "number_rules.h"
#include "option_bits.h"
#include "vek_interfaces.h"
#include "vek_lines.h"
#include "vek_words.h"

namespace {

constexpr long kDialogStyle =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT;

}  // namespace

wxBEGIN_EVENT_TABLE(RRegDialog, wxDialog)
    EVT_BUTTON(wxID_OK, RRegDialog::OnOk)
    EVT_BUTTON(wxID_CANCEL, RRegDialog::OnCancel)
    EVT_TEXT(wxID_ANY, RRegDialog::OnActionText)
wxEND_EVENT_TABLE()

RRegDialog::RRegDialog(int id, int index, uint32_t value, VekDeviceCollection* devices,
                       HwConfDialog* owner)
    : RRegDialog(local_config_access(id, devices), index, value, owner) {}

RRegDialog::RRegDialog(std::unique_ptr<ConfigAccess> switch_access, int index, uint32_t value,
                       HwConfDialog* owner)
    : wxDialog(nullptr, wxID_ANY,
               wxString::Format("VEK: R%d @ ", index) + device_id_text(switch_access->Id()) +
                   switch_access->Place(),
               wxDefaultPosition, wxDefaultSize, kDialogStyle),
      access(std::move(switch_access)),
      register_index(index),
      register_value(value),
      hardware_dialog(owner) {
    Build();
}

void RRegDialog::Build() {
    auto* top_sizer = new wxBoxSizer(wxVERTICAL);
    option_count = AddOptionCheckBoxes(this, top_sizer, reaction_options, &option_boxes);
    tick_option_boxes(reaction_options, option_boxes, register_value);

    for (size_t i = 0; i < action_fields.size(); ++i) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        const wxString label = wxString(i == 0 ? "<<ON>>" : "<<OFF>>") + " event action";
        row->Add(new wxStaticText(this, wxID_STATIC, label), 0, wxALIGN_CENTRE_VERTICAL, 0);
        row->AddStretchSpacer(1);
        action_fields[i] =
            new wxTextCtrl(this, kIdOnActionField + static_cast<int>(i), wxEmptyString);
        row->Add(action_fields[i], 0, 0, 0);
        top_sizer->Add(row, 0, wxEXPAND, 0);
    }

    action_codes[0] = link_reaction_on_action(register_value);
    action_codes[1] = link_reaction_off_action(register_value);
    ShowActionCode(0);
    ShowActionCode(1);

    if (access->Waits())
        top_sizer->Add(wait.MakeStatusLine(this), 0, wxEXPAND | wxALL, DialogWait::StatusBorder());
    top_sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND, 0);
    if (wxWindow* ok = FindWindow(wxID_OK)) wait.Guard(ok);
    top_sizer->SetSizeHints(this);
    SetSizer(top_sizer);
    Fit();
}

RRegDialog::~RRegDialog() {
    if (hardware_dialog != nullptr) hardware_dialog->ForgetRegisterDialog(register_index);
}

void RRegDialog::ShowActionCode(int i) {
    const auto k = static_cast<size_t>(i);
    action_fields[k]->ChangeValue(wxString::Format("%04x", static_cast<unsigned>(action_codes[k])));
}

void RRegDialog::EditActionCode(int i, int j) {
    const auto ki = static_cast<size_t>(i);
    const auto kj = static_cast<size_t>(j);
    wxTextCtrl* field = action_fields[ki];
    int32_t value = 0;
    if (!parse_whole_signed(field->GetValue().utf8_string(), 16, &value) || value < 0 ||
        value > 0xFFFF) {
        const long caret = field->GetInsertionPoint();
        ShowActionCode(i);
        field->SetInsertionPoint(std::min(caret, field->GetLastPosition()));
        return;
    }
    const auto code = static_cast<uint32_t>(value);
    if (code == action_codes[ki]) return;
    action_codes[ki] = code;
    action_codes[kj] = (code & 0xFF00) | (action_codes[kj] & 0xFF);
    ShowActionCode(j);
}

void RRegDialog::OnActionText(wxCommandEvent& event) {
    switch (event.GetId()) {
        case kIdOnActionField:
            EditActionCode(0, 1);
            break;
        case kIdOffActionField:
            EditActionCode(1, 0);
            break;
        default:
            event.Skip();
            break;
    }
}

// Locally the dialog closes whether or not the device was found, and the hardware dialog
// reads the device again when it was. A remote switch's dialog closes once the register was
// written (the answer carries the configuration for the hardware dialog), and otherwise
// says why and stays open.
void RRegDialog::OnOk(wxCommandEvent&) {
    if (wait.Waiting()) return;
    const uint32_t value = link_reaction_word(ticked_option_bits(reaction_options, option_boxes),
                                              action_codes[0], action_codes[1]);
    register_value = value;
    const bool waits = access->Waits();
    if (waits) wait.Begin();
    access->WriteReactionRegister(
        register_index, value, [this, waits](const AccessOutcome& outcome) {
            if (waits) wait.End();
            if (outcome.found && hardware_dialog != nullptr) {
                if (outcome.words && hardware_dialog->DeviceId() == access->Id())
                    hardware_dialog->ShowConfig(*outcome.words);
                else
                    hardware_dialog->RefreshFromDevice();
            }
            if (!waits || outcome.ok) {
                End();
                return;
            }
            wait.Tell(outcome_sentence(
                outcome, "", "Register " + std::to_string(register_index) + " was not written"));
        });
}

void RRegDialog::OnCancel(wxCommandEvent&) { End(); }

void RRegDialog::End() {
    if (hardware_dialog != nullptr) {
        hardware_dialog->ForgetRegisterDialog(register_index);
        hardware_dialog = nullptr;
    }
    Destroy();
}
