// One notice as a row of controls: its text, a button per action and "Dismiss", on the
// pale band of the notice area. Used by the notice area itself and by its review window,
// so that a notice reads and answers the same in both.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "notice_list.h"

class wxButton;
class wxStaticText;

struct NoticeRow {
    std::string key;  // the notice's key, or "" for a row that stands for no one notice
    wxPanel* panel = nullptr;
    wxStaticText* text = nullptr;
    std::vector<wxButton*> buttons;  // in order, left to right
};

// Space around a row's text and buttons, in pixels.
constexpr int kNoticeBorder = 4;

// A row under `parent` for the entry: its actions run through `notices` (Act, Dismiss), as
// the user's answers.
NoticeRow build_notice_row(wxWindow* parent, NoticeList& notices, const NoticeList::Entry& entry);

// A row with a text and buttons of the caller's own (label and what a click does).
NoticeRow build_plain_row(wxWindow* parent, const wxString& text,
                          const std::vector<std::pair<wxString, std::function<void()>>>& buttons);

// Sets the row's text and wraps it so that the row, buttons included, fits `width`; narrower
// than a few words, the text is not wrapped.
void wrap_notice_row(const NoticeRow& row, const wxString& text, int width);

// Takes the row's panel out of its sizer and hides it at once; the window goes once the
// current event (perhaps a click on one of its own buttons) has been handled.
void drop_notice_row(const NoticeRow& row);
