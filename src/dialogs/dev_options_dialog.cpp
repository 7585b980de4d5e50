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
    : wxDialog(nullptr, wxID_ANY, "Options for: " + device_id_text(id), wxDefaultPosition,
               wxSize(600, 500), kDialogStyle),
      device_id(id),
      collection(ctrlsets),
      collection_window(dynamic_cast<wxWindow*>(ctrlsets)),
      collection_is_window(dynamic_cast<wxWindow*>(ctrlsets) != nullptr),
      settings(device_settings(id)) {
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
    sizer->SetSizeHints(this);
    // The line fields' column grows with the dialog. A grid-bag sizer knows its columns only
    // once it has measured its items, so the column is made growable after that.
    sizer->AddGrowableCol(2, 0);
    SetSizer(sizer);
    Fit();

    open_options_dialogs.insert(open_options_dialogs.begin(), {device_id, this});
}

DevOptionsDialog::~DevOptionsDialog() {
    std::erase_if(open_options_dialogs, [this](const auto& pair) { return pair.second == this; });
}

void DevOptionsDialog::LoadValues() {
    // Names that are not UTF-8 show as Latin-1; a field the user leaves alone is never
    // written back, so such a name keeps its bytes in the file.
    name_field->ChangeValue(wx_text_from_settings(device_name(settings)));
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        initial_selections[s] = slot_choice_index(module_type(settings, static_cast<int>(s)));
        slot_choices[s]->SetSelection(initial_selections[s]);
    }
    UpdateLineLabels();
    for (int n = 0; n < kLineCount; ++n) {
        line_fields[static_cast<size_t>(n)]->ChangeValue(
            wx_text_from_settings(line_name(settings, n)));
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

VekCtrlsetCollection* DevOptionsDialog::Collection() const {
    if (collection == nullptr) return nullptr;
    // A collection that is a window (the main window's device list) may go before this
    // dialog does; it is used only while it exists.
    if (collection_is_window && !collection_window) return nullptr;
    return collection;
}

void DevOptionsDialog::OnSlotChoice(wxCommandEvent&) { UpdateLineLabels(); }

void DevOptionsDialog::OnOk(wxCommandEvent&) {
    bool changed = false;
    if (name_field->IsModified()) {
        set_device_name(settings, name_field->GetValue().utf8_string());
        changed = true;
    }
    for (size_t s = 0; s < slot_choices.size(); ++s) {
        const int selection = slot_choices[s]->GetSelection();
        if (selection != initial_selections[s] && selection >= 0 && selection < kSlotChoiceCount) {
            set_module_type(settings, static_cast<int>(s), slot_module_codes[selection], false);
            changed = true;
        }
    }
    for (int n = 0; n < kLineCount; ++n) {
        wxTextCtrl* field = line_fields[static_cast<size_t>(n)];
        if (field->IsModified()) {
            set_line_name(settings, n, field->GetValue().utf8_string());
            changed = true;
        }
    }
    if (changed) {
        save_settings();
        if (VekCtrlsetCollection* panels = Collection()) panels->RebuildFor(device_id);
    }
    Destroy();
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
