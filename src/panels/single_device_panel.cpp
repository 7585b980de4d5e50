#include "single_device_panel.h"

#include <wx/gdicmn.h>
#include <wx/statbox.h>
#include <wx/weakref.h>

#include <string>

#include "device_settings.h"
#include "dialogs.h"
#include "panel_style.h"
#include "scrolled_device_list.h"
#include "settings_text.h"

namespace {

// Names are shown as typed: an '&' in a name is not a keyboard mnemonic.
wxString line_label(const wxString& name) { return wxControl::EscapeMnemonics(name); }

// Room beside the label inside the static box's frame (the frame's indent on either side
// of the label and its border).
constexpr int kTitleMargin = 32;

// The input indicator: a 20 x 20 gauge that reads as a full or an empty square.
class InputIndicator : public wxGauge {
  public:
    explicit InputIndicator(wxWindow* parent)
        : wxGauge(parent, wxID_STATIC, 100, wxDefaultPosition, wxSize(20, 20), wxGA_HORIZONTAL,
                  wxDefaultValidator, "gauge") {
        panel_style_indicator(this);
    }
};

wxStaticText* make_static_text(wxWindow* parent, const wxString& label) {
    return new wxStaticText(parent, wxID_STATIC, label, wxDefaultPosition, wxDefaultSize, 0,
                            "staticText");
}

wxButton* make_button(wxWindow* parent, int id, const wxString& label, long style) {
    return new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, style,
                        wxDefaultValidator, "button");
}

// A switch of this computer's bus: the device the scans pair with the panel, the names and
// kinds of the settings file, the dialogs that look the device up by Id.
class LocalPanelSwitch : public PanelSwitch {
  public:
    LocalPanelSwitch(ScrolledDeviceList* parent_list, int device_id)
        : list(parent_list), id(device_id) {}

    wxString Name() const override {
        return wx_text_from_settings(device_name(device_settings(id)));
    }
    bool Connected() const override { return Panel()->GetDevice() != nullptr; }
    int LineKind(int line) const override { return line_kind(device_settings(id), line); }
    wxString LineName(int line) const override {
        return wx_text_from_settings(line_name(device_settings(id), line));
    }

    bool SetOutput(int line, bool on) override {
        VekDeviceInterface* device = Panel()->GetDevice();
        return device != nullptr && device->SetOutput(line, on);
    }
    void ResetCounters() override {
        if (VekDeviceInterface* device = Panel()->GetDevice()) device->ResetCounters();
    }
    void OpenOptions() override { ShowDeviceOptionsDialog(id, list); }
    void OpenTune() override {
        ShowHardwareConfigDialog(id, Panel()->GetCollection()->GetDeviceCollection());
    }

    // A connected device's panel stays away until the user's rescan; a panel without a device
    // goes back to the default mode, so it comes back when its device is found.
    void Forget() override {
        SingleDevicePanel* panel = Panel();
        VekDeviceInterface* device = panel->GetDevice();
        set_show_mode(device_settings(id), device != nullptr ? ShowMode::Never : ShowMode::Default);
        save_settings();

        if (device != nullptr && device->GetCtrlset() == panel) device->ClearCtrlset();
        panel->ClearDevice();
        VekCtrlsetCollection* collection = panel->GetCollection();
        if (VekDeviceCollection* devices = collection->GetDeviceCollection()) {
            for (const auto& dev : devices->Devices()) {
                if (dev && dev->GetCtrlset() == panel) dev->ClearCtrlset();
            }
        }
        collection->Unregister(panel);
    }

  private:
    ScrolledDeviceList* list;  // not owned
    const int id;
};

}  // namespace

wxBEGIN_EVENT_TABLE(SingleDevicePanel, wxPanel)
    EVT_BUTTON(SingleDevicePanel::kIdResetCounters, SingleDevicePanel::OnResetCounters)
    EVT_BUTTON(SingleDevicePanel::kIdOptions, SingleDevicePanel::OnOptions)
    EVT_BUTTON(SingleDevicePanel::kIdTuneDevice, SingleDevicePanel::OnTuneDevice)
    EVT_BUTTON(SingleDevicePanel::kIdHide, SingleDevicePanel::OnHide)
wxEND_EVENT_TABLE()

SingleDevicePanel::SingleDevicePanel(ScrolledDeviceList* parent_list, int device_id)
    : VekCtrlsetInterface(parent_list, device_id),
      list(parent_list),
      source(std::make_unique<LocalPanelSwitch>(parent_list, device_id)) {
    Build();
}

SingleDevicePanel::SingleDevicePanel(ScrolledDeviceList* parent_list, int device_id,
                                     std::unique_ptr<PanelSwitch> panel_source)
    : VekCtrlsetInterface(nullptr, device_id), list(parent_list), source(std::move(panel_source)) {
    Build();
}

void SingleDevicePanel::Build() {
    source->SetPanel(this);
    ScrolledDeviceList* parent_list = list;
    // Within a batch the panel is built hidden and shown with the others at its end: the
    // toolkit then works out the look of its controls once, not each time one is added to
    // a column that is already on the screen.
    if (parent_list->InBatch()) Hide();
    Create(parent_list, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
           "panel");
    title_box = new wxStaticBoxSizer(wxVERTICAL, this, TitleText());

    line_grid = new wxGridBagSizer(2, 2);
    line_grid->SetFlexibleDirection(wxHORIZONTAL);
    title_box->Add(line_grid, 0, wxEXPAND, 0);

    line_grid->Add(make_static_text(this, "Relays"), wxGBPosition(0, 0), wxGBSpan(1, 1), 0, 0);
    line_grid->Add(make_static_text(this, ""), wxGBPosition(0, 1), wxGBSpan(1, 1), 0, 0);
    line_grid->Add(make_static_text(this, ""), wxGBPosition(0, 2), wxGBSpan(1, 1), 0, 0);
    reset_button = make_button(this, kIdResetCounters, ">0<", wxBU_EXACTFIT);
    line_grid->Add(reset_button, wxGBPosition(0, 3), wxGBSpan(1, 1), 0, 0);
    line_grid->Add(make_static_text(this, "Inputs"), wxGBPosition(0, 4), wxGBSpan(1, 1), 0, 0);
    // The header row gives the grid its five columns before they are made growable.
    line_grid->AddGrowableCol(0, 0);
    line_grid->AddGrowableCol(4, 0);

    AddLineControls();
    UpdateTitle();
    FollowConnection();

    Bind(wxEVT_TOGGLEBUTTON, &SingleDevicePanel::OnOutputToggled, this);

    auto* button_row = new wxBoxSizer(wxHORIZONTAL);
    options_button = make_button(this, kIdOptions, "Options", 0);
    tune_button = make_button(this, kIdTuneDevice, "Tune device", 0);
    hide_button = make_button(this, kIdHide, "Hide", 0);
    button_row->Add(options_button, 0, 0, 0);
    button_row->Add(tune_button, 0, 0, 0);
    button_row->Add(hide_button, 0, 0, 0);
    title_box->Add(button_row, 0, wxALIGN_RIGHT, 0);

    // Laid out once, with everything in place.
    title_box->SetSizeHints(this);
    SetSizer(title_box);
}

SingleDevicePanel::~SingleDevicePanel() = default;

void SingleDevicePanel::DoSetSize(int x, int y, int width, int height, int size_flags) {
    const wxRect asked(x, y, width, height);
    const bool explicit_place = x != wxDefaultCoord && y != wxDefaultCoord &&
                                width != wxDefaultCoord && height != wxDefaultCoord &&
                                (size_flags & wxSIZE_FORCE) == 0;
    if (explicit_place && asked == placed && GetSize() == asked.GetSize()) return;
    placed = explicit_place ? asked : wxRect();
    wxPanel::DoSetSize(x, y, width, height, size_flags);
}

void SingleDevicePanel::UpdateWindowUI(long /*flags*/) {}

wxString SingleDevicePanel::TitleText() const {
    // Appended: GCC 12 warns falsely (-Wrestrict) of a literal + string when optimising.
    std::string id_part = "[";
    id_part += device_id_text(id);
    id_part += "] ";
    wxString text = id_part;
    text += source->Name();
    text += source->Place();
    if (!source->Connected()) text += " {not connected}";
    return text;
}

wxToggleButton* SingleDevicePanel::GetOutputToggle(int line) const {
    return line >= 0 && line < kLines ? output_toggles[line] : nullptr;
}

wxStaticText* SingleDevicePanel::GetSeparatorLabel(int input) const {
    return input >= 0 && input < kInputs ? separator_labels[input] : nullptr;
}

wxGauge* SingleDevicePanel::GetInputIndicator(int input) const {
    return input >= 0 && input < kInputs ? input_indicators[input] : nullptr;
}

wxStaticText* SingleDevicePanel::GetCounterLabel(int input) const {
    return input >= 0 && input < kInputs ? counter_labels[input] : nullptr;
}

wxStaticText* SingleDevicePanel::GetInputNameLabel(int input) const {
    return input >= 0 && input < kInputs ? input_name_labels[input] : nullptr;
}

void SingleDevicePanel::RemoveLineControls() {
    auto remove = [this](auto& controls) {
        for (auto& control : controls) {
            if (control == nullptr) continue;
            line_grid->Detach(control);
            control->Destroy();
            control = nullptr;
        }
    };
    remove(output_toggles);
    remove(separator_labels);
    remove(input_indicators);
    remove(counter_labels);
    remove(input_name_labels);
}

void SingleDevicePanel::RebuildControls() {
    RemoveLineControls();
    AddLineControls();
    UpdateTitle();
    FollowConnection();
    FitToContent();
    Refresh(true);
}

void SingleDevicePanel::AddLineControls() {
    int output_row = 1;
    int input_row = 1;
    for (int line = 0; line < kLines; ++line) {
        switch (source->LineKind(line)) {
            case kModuleInput: {
                const int n = input_of_line(line);
                separator_labels[n] = make_static_text(this, " | ");
                line_grid->Add(separator_labels[n], wxGBPosition(input_row, 1), wxGBSpan(1, 1), 0,
                               0);
                input_indicators[n] = new InputIndicator(this);
                line_grid->Add(input_indicators[n], wxGBPosition(input_row, 2), wxGBSpan(1, 1), 0,
                               0);
                counter_labels[n] = make_static_text(this, "[0]");
                line_grid->Add(counter_labels[n], wxGBPosition(input_row, 3), wxGBSpan(1, 1), 0, 0);
                input_name_labels[n] = make_static_text(this, line_label(source->LineName(line)));
                line_grid->Add(input_name_labels[n], wxGBPosition(input_row, 4), wxGBSpan(1, 1),
                               wxEXPAND, 0);
                ++input_row;
                break;
            }
            case kModuleOutput:
                output_toggles[line] = new wxToggleButton(
                    this, kIdFirstToggle + line, line_label(source->LineName(line)),
                    wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
                line_grid->Add(output_toggles[line], wxGBPosition(output_row, 0), wxGBSpan(1, 1),
                               wxEXPAND, 0);
                ++output_row;
                break;
            default:
                break;
        }
    }
}

// Lays the grid and the title box out again, lets the panel's size follow its content and
// the list close or open the room for it.
void SingleDevicePanel::FitToContent() {
    line_grid->Layout();
    title_box->Layout();
    title_box->SetSizeHints(this);
    if (list != nullptr) list->Relayout();
}

// A report of what a control already shows changes nothing, so that the full report after a
// scan draws nothing again.
void SingleDevicePanel::SetInputState(int index, bool on) {
    if (index < 0 || index >= kInputs || input_indicators[index] == nullptr) return;
    const int value = on ? 100 : 0;
    if (input_indicators[index]->GetValue() != value) input_indicators[index]->SetValue(value);
    if (wxStaticText* name = input_name_labels[index]) panel_style_input_name(name, on);
}

void SingleDevicePanel::SetOutputState(int index, bool on) {
    if (index < 0 || index >= kLines || output_toggles[index] == nullptr)  // 12 never has one
        return;
    if (output_toggles[index]->GetValue() != on) output_toggles[index]->SetValue(on);
}

void SingleDevicePanel::SetCounterValue(int index, int value) {
    if (index < 0 || index >= kInputs || counter_labels[index] == nullptr) return;
    wxStaticText* label = counter_labels[index];
    const wxString text = wxString::Format("[%d]", value);
    if (label->GetLabel() == text) return;
    const int laid_out_width = label->GetSize().x;
    label->SetLabel(text);
    // A wider number needs a wider column, or it would run into the input's name.
    if (label->GetBestSize().x > laid_out_width) FitToContent();
}

// A title that reads as before is left alone: nothing is laid out or drawn again.
void SingleDevicePanel::RefreshTitle() {
    FollowConnection();
    if (!UpdateTitle()) return;
    FitToContent();
    Refresh(true);
}

// wxGTK does not widen a static box when its label grows, and a longer title would be
// clipped; the box's minimum width follows the label so that the title always shows whole.
bool SingleDevicePanel::UpdateTitle() {
    const wxString title = TitleText();
    if (title == shown_title) return false;
    shown_title = title;
    wxStaticBox* box = title_box->GetStaticBox();
    box->SetLabel(wxControl::EscapeMnemonics(title));
    const int width = box->GetTextExtent(title).x + kTitleMargin;
    box->SetMinSize(wxSize(width, -1));
    title_box->SetMinSize(wxSize(width, -1));
    box->InvalidateBestSize();
    return true;
}

// Every pairing and unpairing is followed by RefreshTitle, so the controls follow the
// title's " {not connected}".
void SingleDevicePanel::FollowConnection() {
    const bool connected = source->Connected();
    auto follow = [connected](wxWindow* control) {
        if (control != nullptr && control->IsThisEnabled() != connected) control->Enable(connected);
    };
    for (wxToggleButton* toggle : output_toggles) follow(toggle);
    follow(reset_button);
}

void SingleDevicePanel::OnOutputToggled(wxCommandEvent& event) {
    const int window_id = event.GetId();
    if (window_id < kIdFirstToggle || window_id > kIdLastToggle) {
        event.Skip();
        return;
    }
    const int line = window_id - kIdFirstToggle;
    const bool on = event.GetInt() == 1;
    // No switch to send to (a greyed-out toggle takes no click, but a tool driving the
    // window may still send one), or the command did not reach it: the toggle shows the
    // line as it was before the click.
    if (!source->SetOutput(line, on)) {
        auto* toggle = wxDynamicCast(event.GetEventObject(), wxToggleButton);
        if (toggle == nullptr) toggle = GetOutputToggle(line);
        if (toggle != nullptr) toggle->SetValue(!on);
    }
}

void SingleDevicePanel::OnResetCounters(wxCommandEvent&) { source->ResetCounters(); }

void SingleDevicePanel::OnOptions(wxCommandEvent&) { source->OpenOptions(); }

void SingleDevicePanel::OnTuneDevice(wxCommandEvent&) { source->OpenTune(); }

// The panel goes away from inside its own button's click handler, so it only leaves its
// collection, its device and the list's column now; the window itself is destroyed once
// the click has been handled.
void SingleDevicePanel::OnHide(wxCommandEvent&) {
    if (hiding) return;
    hiding = true;

    source->Forget();

    ScrolledDeviceList* owner = list;
    Hide();
    owner->DetachPanel(this);
    owner->Relayout();

    wxWeakRef<wxWindow> self(this);
    owner->CallAfter([owner, self] {
        if (self) self->Destroy();
        owner->Relayout();
    });
}
