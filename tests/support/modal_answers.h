// Answers for the modal boxes that a window under test opens (message boxes, the text entry
// box of a typed confirmation), in order, with what each box showed.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <deque>
#include <functional>
#include <vector>

// What a modal box showed.
struct ModalSeen {
    wxString kind;  // "message" or "text"
    wxString caption;
    wxString message;
};

// Answers the modal boxes in order; each answer may run an action while the box is "open"
// (as the polling timer would in the box's nested loop). A box with no answer left is a
// test failure and is cancelled.
class ModalAnswers : public wxModalDialogHook {
  public:
    struct Answer {
        int id = wxID_OK;
        wxString text;                 // typed into a text entry box
        std::function<void()> during;  // runs while the box is up
    };

    ModalAnswers() { Register(); }
    ~ModalAnswers() override { Unregister(); }

    void Add(int id, const wxString& text = wxString(), std::function<void()> during = {}) {
        answers.push_back({id, text, std::move(during)});
    }
    size_t Pending() const { return answers.size(); }

    std::vector<ModalSeen> seen;

  protected:
    int Enter(wxDialog* dialog) override {
        ModalSeen what;
        what.caption = dialog->GetTitle();
        if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            what.kind = "message";
            what.message = message->GetMessage();
        } else {
            what.kind = "text";
            what.message = StaticTexts(dialog);
        }
        seen.push_back(what);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected modal box: " << what.caption.utf8_string() << ": "
                          << what.message.utf8_string();
            return wxID_CANCEL;
        }
        Answer answer = answers.front();
        answers.pop_front();
        if (answer.during) answer.during();
        if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) entry->SetValue(answer.text);
        return answer.id;
    }
    void Exit(wxDialog*) override {}

  private:
    static wxString StaticTexts(wxWindow* window) {
        wxString text;
        for (wxWindow* child : window->GetChildren()) {
            if (auto* label = dynamic_cast<wxStaticText*>(child)) {
                if (!text.empty()) text += "\n";
                text += label->GetLabel();
            } else {
                const wxString inner = StaticTexts(child);
                if (!inner.empty()) text += (text.empty() ? "" : "\n") + inner;
            }
        }
        return text;
    }

    std::deque<Answer> answers;
};
