#include "dev_options_dialog.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "device_settings.h"
#include "dialogs.h"
#include "option_bits.h"
#include "settings_text.h"
#include "vek_interfaces.h"
#include "vek_lines.h"

std::vector<std::pair<int, DevOptionsDialog*>> open_options_dialogs;

namespace {

constexpr long kDialogStyle = wxCAPTION | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT;
constexpr int kButtonRow = 13;

}  // namespace

wxBEGIN_EVENT_TABLE(DevOptionsDialog, wxDialog)
    EVT_BUTTON(wxID_OK, DevOptionsDialog::OnOk)
    EVT_BUTTON(wxID_CANCEL, DevOptionsDialog::OnCancel)
    EVT_CHOICE(wxID_ANY, DevOptionsDialog::OnSlotChoice)
wxEND_EVENT_TABLE()

DevOptionsDialog::DevOptionsDialog(int id, VekCtrlsetCollection* ctrlsets)
    : DevOptionsDialog(local_options_access(id, ctrlsets)) {
    open_options_dialogs.insert(open_options_dialogs.begin(), {device_id, this});
}

DevOptionsDialog::DevOptionsDialog(std::unique_ptr<OptionsAccess> switch_access)
    : wxDialog(nullptr, wxID_ANY,
               "Options for: " + device_id_text(switch_access->Id()) + switch_access->Place(),
               wxDefaultPosition, wxSize(600, 500), kDialogStyle),
      device_id(switch_access->Id()),
      access(std::move(switch_access)) {
    Build();
}

void DevOptionsDialog::Build() {
    sizer = new wxGridBagSizer(2, 2);

    wxArrayString items;
    items.Add("None");
    items.Add("Input");
    items.Add("Output");

    auto* top_row = new wxBoxSizer(wxHORIZONTAL);
    top_row->Add(new wxStaticText(this, wxID_STATIC, "Name: "), 0, 0, 0);
    name_field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
    top_row->Add(name_field, 0, 0, 0);
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        top_row->Add(new wxStaticText(this, wxID_STATIC,
                                      wxString::Format("Slot %d: ", static_cast<int>(s) + 1)),
                     0, 0, 0);
        slot_choices[s] = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
        top_row->Add(slot_choices[s], 0, 0, 0);
    }
    sizer->Add(top_row, wxGBPosition(0, 0), wxGBSpan(1, 3), wxEXPAND);

    for (int n = 0; n < kLineCount; ++n) {
        const auto k = static_cast<size_t>(n);
        line_labels[k] = new wxStaticText(this, wxID_STATIC, wxEmptyString);
        sizer->Add(line_labels[k], wxGBPosition(n + 1, 0), wxGBSpan(1, 1), 0);
        line_fields[k] =
            new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(300, -1));
        sizer->Add(line_fields[k], wxGBPosition(n + 1, 2), wxGBSpan(1, 1), wxEXPAND);
    }

    LoadValues();

    sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), wxGBPosition(kButtonRow, 0),
               wxGBSpan(1, 3), wxEXPAND);
    if (wxWindow* ok = FindWindow(wxID_OK)) wait.Guard(ok);
    if (access->Waits()) {
        sizer->Add(wait.MakeStatusLine(this), wxGBPosition(kButtonRow + 1, 0), wxGBSpan(1, 3),
                   wxEXPAND | wxALL, DialogWait::StatusBorder());
    }
    // The modules of a remote switch's slots are what it reports: shown, not chosen.
    if (!access->SlotsChangeable()) {
        for (wxChoice* choice : slot_choices) choice->Disable();
    }
    sizer->SetSizeHints(this);
    // The line fields' column grows with the dialog. A grid-bag sizer knows its columns only
    // once it has measured its items, so the column is made growable after that.
    sizer->AddGrowableCol(2, 0);
    SetSizer(sizer);
    Fit();
}

DevOptionsDialog::~DevOptionsDialog() {
    std::erase_if(open_options_dialogs, [this](const auto& pair) { return pair.second == this; });
}

void DevOptionsDialog::LoadValues() {
    name_field->ChangeValue(access->Name());
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        initial_selections[s] = slot_choice_index(access->Module(static_cast<int>(s)));
        slot_choices[s]->SetSelection(initial_selections[s]);
    }
    UpdateLineLabels();
    for (int n = 0; n < kLineCount; ++n) {
        line_fields[static_cast<size_t>(n)]->ChangeValue(access->LineName(n));
    }
}

void DevOptionsDialog::UpdateLineLabels() {
    for (int n = 0; n < kLineCount; ++n) {
        // The own outputs read as an output module; the other lines follow their slot.
        const int slot = line_slot(n);
        const int selection =
            slot < 0 ? 2 : slot_choices[static_cast<size_t>(slot)]->GetSelection();
        wxString label;
        switch (selection) {
            case 0:
                label = "(no module)";
                break;
            case 1:
                label = wxString::Format("Input #%d", input_of_line(n));
                break;
            case 2:
                label = wxString::Format("Output #%d", n);
                break;
            default:
                break;
        }
        line_labels[static_cast<size_t>(n)]->SetLabel(label);
    }
}

void DevOptionsDialog::OnSlotChoice(wxCommandEvent&) { UpdateLineLabels(); }

// Only what the user changed is written: OK without an edit writes nothing.
void DevOptionsDialog::OnOk(wxCommandEvent&) {
    if (wait.Waiting()) return;
    OptionsAccess::Changes changes;
    if (name_field->IsModified()) changes.name = name_field->GetValue().utf8_string();
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        const int selection = slot_choices[s]->GetSelection();
        if (selection != initial_selections[s] && selection >= 0 && selection < kSlotChoiceCount)
            changes.modules[s] = slot_module_codes[selection];
    }
    for (int n = 0; n < kLineCount; ++n) {
        wxTextCtrl* field = line_fields[static_cast<size_t>(n)];
        if (field->IsModified()) changes.lines[n] = field->GetValue().utf8_string();
    }
    if (!changes.Any()) {
        Destroy();
        return;
    }
    const bool waits = access->Waits();
    if (waits) wait.Begin();
    access->Apply(changes, [this, waits](const AccessOutcome& outcome) {
        if (waits) wait.End();
        if (!waits || outcome.ok) {
            Destroy();
            return;
        }
        wait.Tell(outcome_sentence(outcome, "", "The names were not kept"));
    });
}

void DevOptionsDialog::OnCancel(wxCommandEvent&) { Destroy(); }

void ShowDeviceOptionsDialog(int id, VekCtrlsetCollection* collection) {
    for (const auto& [open_id, dialog] : open_options_dialogs) {
        // A dialog that has ended but awaits deletion does not count as open.
        if (open_id == id &&
            (wxTheApp == nullptr || !wxTheApp->IsScheduledForDestruction(dialog))) {
            dialog->Show(true);
            dialog->Raise();
            return;
        }
    }
    auto* dialog = new DevOptionsDialog(id, collection);
    dialog->Show(true);
}
