#include "dialog_wait.h"

#include <wx/cursor.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace {

constexpr int kStatusBorder = 5;

std::string sentence(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text.empty() ? text : text + ".";
}

}  // namespace

wxStaticText* DialogWait::MakeStatusLine(wxWindow* owner) {
    dialog = owner;
    status = new wxStaticText(owner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE, "status");
    return status;
}

int DialogWait::StatusBorder() { return kStatusBorder; }

void DialogWait::Begin() {
    waiting = true;
    for (wxWindow* control : guarded) control->Disable();
    if (dialog != nullptr) dialog->SetCursor(wxCursor(wxCURSOR_WAIT));
    Tell(wxString());
}

void DialogWait::End() {
    waiting = false;
    for (wxWindow* control : guarded) control->Enable();
    if (dialog != nullptr) dialog->SetCursor(wxNullCursor);
}

void DialogWait::Tell(const wxString& text) {
    if (status == nullptr) return;
    status->SetLabelText(text);
    status->SetToolTip(text);
    // A long sentence wraps within the dialog's width rather than widening it.
    const int width = status->GetParent()->GetClientSize().x - 2 * kStatusBorder;
    if (width > 100) status->Wrap(width);
    status->InvalidateBestSize();
    wxWindow* top = status->GetParent();
    top->Layout();
    if (top->GetBestSize().y > top->GetSize().y) top->Fit();
}

wxString outcome_sentence(const AccessOutcome& outcome, const std::string& done,
                          const std::string& failed) {
    std::string text = outcome.ok ? done : failed;
    if (!outcome.ok && !outcome.why.empty()) text += ": " + outcome.why;
    return wxString::FromUTF8(sentence(text));
}
