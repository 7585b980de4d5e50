// The switch behind a device panel: what the panel shows of it (its name, where it is,
// whether it is connected, the kind and name of each line) and who carries out the panel's
// actions (outputs, ">0<", "Options", "Tune device", "Hide"). A panel of a switch on this
// computer's bus has the local one, over its paired device and the settings file; a panel
// of another computer's switch has one that goes through the broker. The panel itself, its
// controls and their ids are the same either way.
//
// Everything here is called on the GUI thread.
#pragma once

#include <wx/string.h>

class SingleDevicePanel;

class PanelSwitch {
  public:
    PanelSwitch() = default;
    PanelSwitch(const PanelSwitch&) = delete;
    PanelSwitch& operator=(const PanelSwitch&) = delete;
    virtual ~PanelSwitch() = default;

    // The name shown after "[%04x] " in the title.
    virtual wxString Name() const = 0;
    // Shown after the name: which computer the switch is on ("" for this one).
    virtual wxString Place() const { return wxString(); }
    // Whether the switch can be reached now; while not, the title ends with
    // " {not connected}" and the output toggles and ">0<" are greyed out.
    virtual bool Connected() const = 0;
    // The kind of line 0..11 (15 output, 4 input, 0 none) and its name.
    virtual int LineKind(int line) const = 0;
    virtual wxString LineName(int line) const = 0;

    // The user switched an output. False when the command did not reach the switch: the
    // toggle then shows the line as it was. A switch that answers later reports the line
    // through the panel's SetOutputState.
    virtual bool SetOutput(int line, bool on) = 0;
    virtual void ResetCounters() = 0;
    virtual void OpenOptions() = 0;
    virtual void OpenTune() = 0;
    // "Hide": keeps the user's choice and takes the panel out of its collection; the panel
    // then leaves the list and is destroyed.
    virtual void Forget() = 0;

    // The panel this switch is behind; set by the panel as it is built.
    SingleDevicePanel* Panel() const { return panel; }
    void SetPanel(SingleDevicePanel* owner) { panel = owner; }

  private:
    SingleDevicePanel* panel = nullptr;  // owns this object
};
