// The panel of one device Id in the scrolled device list: a titled frame with the Id, the
// device's name and whether it is connected, one toggle per output line, per input line an
// indicator, its counter and its name, and the buttons ">0<", "Options", "Tune device" and
// "Hide". It is the control set of its Id: the paired device reports every change to it.
// While no switch is paired, the toggles and ">0<" are greyed out, frozen in their last state.
//
// What the panel shows of its switch and how its actions are carried out go through its
// PanelSwitch: for a switch of this computer's bus the paired device and the settings file
// (the panel is then registered in the list's collection), for a switch of another computer
// the broker (the panel is then in no collection of the list: its own collection keeps it).
#pragma once

#include <wx/button.h>
#include <wx/event.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/tglbtn.h>

#include <array>
#include <memory>

#include "panel_switch.h"
#include "vek_interfaces.h"
#include "vek_lines.h"

class ScrolledDeviceList;

class SingleDevicePanel : public wxPanel, public VekCtrlsetInterface {
  public:
    // Window ids of the panel's own controls.
    static constexpr int kIdHide = 6003;
    static constexpr int kIdOptions = 6004;
    static constexpr int kIdTuneDevice = 6005;
    static constexpr int kIdResetCounters = 6006;
    static constexpr int kIdFirstToggle = 7000;  // + line number
    static constexpr int kIdLastToggle = 7098;   // highest id the toggle handler accepts

    static constexpr int kLines = kLineCount;
    static constexpr int kInputs = kInputCount;

    // Builds the whole panel, unpaired, registered at the end of the list's collection.
    SingleDevicePanel(ScrolledDeviceList* list, int id);
    // Builds the panel of a switch that the given PanelSwitch stands for, in the list's
    // window but in none of its collections; the caller places it in the list's column.
    SingleDevicePanel(ScrolledDeviceList* list, int id, std::unique_ptr<PanelSwitch> source);
    ~SingleDevicePanel() override;

    void SetInputState(int index, bool on) override;
    void SetOutputState(int index, bool on) override;
    void SetCounterValue(int index, int value) override;
    void RefreshTitle() override;
    void RebuildControls() override;

    // "[%04x] " + name (+ where the switch is), then " {not connected}" when no device is
    // paired (when the switch cannot be reached).
    wxString TitleText() const;
    // The switch behind the panel.
    PanelSwitch* Source() const { return source.get(); }

    // Read-only views of the controls (null where the line has none), for the main window's
    // tools and the tests.
    wxStaticBoxSizer* GetTitleBox() const { return title_box; }
    wxGridBagSizer* GetLineGrid() const { return line_grid; }
    wxToggleButton* GetOutputToggle(int line) const;
    wxStaticText* GetSeparatorLabel(int input) const;
    wxGauge* GetInputIndicator(int input) const;
    wxStaticText* GetCounterLabel(int input) const;
    wxStaticText* GetInputNameLabel(int input) const;
    wxButton* GetResetButton() const { return reset_button; }
    wxButton* GetOptionsButton() const { return options_button; }
    wxButton* GetTuneButton() const { return tune_button; }
    wxButton* GetHideButton() const { return hide_button; }
    // True once "Hide" was pressed: the panel is unregistered, unpaired and hidden, and is
    // destroyed as soon as the click has been handled.
    bool IsBeingHidden() const { return hiding; }
    // The place and size the column last set (in the list's unscrolled coordinates); empty
    // before the first.
    const wxRect& Placed() const { return placed; }

    void OnOutputToggled(wxCommandEvent& event);
    void OnResetCounters(wxCommandEvent& event);
    void OnOptions(wxCommandEvent& event);
    void OnTuneDevice(wxCommandEvent& event);
    void OnHide(wxCommandEvent& event);

  protected:
    // The column sets every panel's place at each of its layouts. The toolkit would send a
    // size event, and the panel lay out its controls again, even when nothing changed: a
    // place and size as last set, and still the panel's size, is left as it is.
    void DoSetSize(int x, int y, int width, int height, int size_flags) override;

    // Nothing of a panel is enabled or labelled by update-UI handlers (the window has none):
    // the event each panel sent at every idle time only climbed through the list and the
    // frame looking for one.
    void UpdateWindowUI(long flags) override;

  private:
    void Build();
    void RemoveLineControls();
    // Creates the line controls of the lines the settings give, in their rest state.
    void AddLineControls();
    // Shows the title afresh unless it reads as shown; true when it changed.
    bool UpdateTitle();
    // While no switch is paired, the output toggles and ">0<" are greyed out and keep the
    // state they last showed: a toggle never shows a state that no switch has taken.
    void FollowConnection();
    void FitToContent();

    ScrolledDeviceList* list;               // not owned
    std::unique_ptr<PanelSwitch> source;    // what the panel shows and acts on
    wxStaticBoxSizer* title_box = nullptr;  // owned by the panel once set as its sizer
    wxGridBagSizer* line_grid = nullptr;    // owned by the title box
    std::array<wxToggleButton*, kLines> output_toggles{};
    std::array<wxStaticText*, kInputs> separator_labels{};
    std::array<wxGauge*, kInputs> input_indicators{};
    std::array<wxStaticText*, kInputs> counter_labels{};
    std::array<wxStaticText*, kInputs> input_name_labels{};
    wxButton* reset_button = nullptr;
    wxButton* options_button = nullptr;
    wxButton* tune_button = nullptr;
    wxButton* hide_button = nullptr;
    bool hiding = false;
    wxString shown_title;  // the title text the box shows
    wxRect placed;         // the place and size last set

    wxDECLARE_EVENT_TABLE();
};
