// The main window's notice area: the notices of a NoticeList shown one per row, each a
// text with a button per action and a "Dismiss" button, on a pale band above the device
// list. It never blocks: polling and every other window go on while notices are shown.
// Hidden while there is no notice, so the window then looks as it does without it.
//
//   auto* bar = new NoticeBar(frame);
//   sizer->Add(bar, 0, wxEXPAND, 0);
//   bar->Post({"maker:" + name, "A switch made by \"" + name + "\" was found.",
//              {{"Accept", [=] { accept(name); }}, {"Decline", [=] { decline(name); }}},
//              {}});
//
// Texts wrap to the window's width. On the accessibility bus each notice is a label with
// its text and a push button per action, then "Dismiss".
#pragma once

#include <wx/panel.h>

#include <string>
#include <vector>

#include "notice_list.h"

class wxBoxSizer;
class wxButton;
class wxStaticText;

class NoticeBar : public wxPanel {
  public:
    explicit NoticeBar(wxWindow* parent);
    ~NoticeBar() override;

    // As NoticeList::Post, PostOnce and Withdraw; the area shows itself, or hides itself
    // when the last notice went, and has its parent lay out again.
    bool Post(Notice notice) { return notices.Post(std::move(notice)); }
    bool PostOnce(Notice notice) { return notices.PostOnce(std::move(notice)); }
    bool Withdraw(const std::string& key) { return notices.Withdraw(key); }
    const NoticeList& Notices() const { return notices; }

    // The controls of the notice shown under the key (null and empty when none): its text,
    // and its buttons, the actions' first and "Dismiss" last.
    wxStaticText* TextOf(const std::string& key) const;
    std::vector<wxButton*> ButtonsOf(const std::string& key) const;

  private:
    struct Row {
        std::string key;
        wxPanel* panel = nullptr;
        wxStaticText* text = nullptr;
        std::vector<wxButton*> buttons;
    };

    void OnNoticesChanged(NoticeList::Change change, const std::string& key);
    Row BuildRow(const NoticeList::Entry& entry);
    void DropRow(size_t index);
    void WrapRow(const Row& row);
    void FollowContent();
    void OnSize(wxSizeEvent& event);
    const Row* FindRow(const std::string& key) const;

    NoticeList notices;
    std::vector<Row> rows;         // in the order of the notices
    wxBoxSizer* column = nullptr;  // owned by the panel
    int wrap_width = -1;           // the width the texts were last wrapped for
};
