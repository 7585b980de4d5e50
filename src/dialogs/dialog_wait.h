// How a dialog waits for a switch that answers later (through the broker): its buttons are
// greyed out and its cursor busy while a request is out, the rest of the program goes on,
// and the outcome is told in one sentence on a line of the dialog. A dialog of a switch of
// this computer's bus never waits and has no such line.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

#include "switch_access.h"

class wxSizer;
class wxStaticText;
class wxWindow;

class DialogWait {
  public:
    // Makes the status line (empty), a child of dialog; the caller adds it to a sizer with
    // StatusBorder() around it.
    wxStaticText* MakeStatusLine(wxWindow* dialog);
    static int StatusBorder();
    // A control greyed out while waiting (the dialog's action buttons).
    void Guard(wxWindow* control) { guarded.push_back(control); }

    void Begin();
    void End();
    bool Waiting() const { return waiting; }

    // Shows the sentence on the status line (nothing without one).
    void Tell(const wxString& sentence);
    wxStaticText* StatusLine() const { return status; }

  private:
    wxWindow* dialog = nullptr;      // not owned
    wxStaticText* status = nullptr;  // a child of the dialog
    std::vector<wxWindow*> guarded;  // children of the dialog
    bool waiting = false;
};

// The sentence of an outcome: done when it is ok; else failed, ": " and why (when known),
// as one sentence with its first letter capitalised and a full stop.
wxString outcome_sentence(const AccessOutcome& outcome, const std::string& done,
                          const std::string& failed);
