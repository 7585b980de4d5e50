// The main window's notice area: what the program tells the user without stopping
// anything (a failed save, a question about a switch, and whatever comes later), on a pale
// band above the device list. It never blocks: polling and every other window go on while
// notices are shown. Hidden while there is no notice, so the window then looks as it does
// without it.
//
//   auto* bar = new NoticeBar(frame);
//   sizer->Add(bar, 0, wxEXPAND, 0);
//   bar->Post({"maker:" + name, "A switch made by \"" + name + "\" was found.",
//              {{"Accept", [=] { accept(name); }}, {"Decline", [=] { decline(name); }}},
//              {}});
//
// Notices never take the device panels' place: the area is never taller than about one
// notice row (three lines of text or a button, whichever is taller). One notice is shown
// whole, its text wrapped to the window's width, with a button per action and "Dismiss".
// Several are folded into one line that counts them by kind ("4 switches whose maker is
// not accepted yet, 1 switch that cannot be opened.") and a "Review…" button, which opens
// a window that lists each with its own buttons (NoticeReview). Whatever does not fit the
// area's height scrolls inside it.
//
// On the accessibility bus each row is a label with its text and a push button per action.
#pragma once

#include <wx/scrolwin.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

#include "notice_list.h"
#include "notice_review.h"
#include "notice_rows.h"

class wxBoxSizer;
class wxButton;
class wxStaticText;

class NoticeBar : public wxScrolledWindow {
  public:
    explicit NoticeBar(wxWindow* parent);
    ~NoticeBar() override;

    // As NoticeList::Post, PostOnce and Withdraw; the area shows itself, or hides itself
    // when the last notice went, and has its parent lay out again.
    bool Post(Notice notice) { return notices.Post(std::move(notice)); }
    bool PostOnce(Notice notice) { return notices.PostOnce(std::move(notice)); }
    bool Withdraw(const std::string& key) { return notices.Withdraw(key); }
    const NoticeList& Notices() const { return notices; }

    // The controls of the notice shown whole under the key (null and empty when it is not
    // shown so): its text, and its buttons, the actions' first and "Dismiss" last.
    wxStaticText* TextOf(const std::string& key) const;
    std::vector<wxButton*> ButtonsOf(const std::string& key) const;
    // The folded line's text and its "Review…" button; null while the notices are not
    // folded.
    wxStaticText* FoldedText() const;
    wxButton* ReviewButton() const;

    // Opens the window that lists every notice (or raises the one open); null when there
    // is no notice.
    NoticeReview* OpenReview();
    // The window open, or null.
    NoticeReview* Review() const { return review.get(); }

    // The most the area is ever tall, in pixels.
    int MaxHeight() const;

  private:
    void OnNoticesChanged(NoticeList::Change change, const std::string& key);
    void ShowRow(NoticeRow row);
    void DropRow();
    wxString RowText() const;
    void WrapRow();
    void FollowContent();
    void OnSize(wxSizeEvent& event);

    NoticeList notices;
    NoticeRow row;                 // what the area shows now: one notice, or the folded line
    bool folded = false;           // the row is the folded line
    wxBoxSizer* column = nullptr;  // owned by the area
    int wrap_width = -1;           // the width the text was last wrapped for
    wxWeakRef<NoticeReview> review;
};
