// The window that lists every notice of the notice area, each with its own buttons, when
// the area folds them into one line ("Review…"). Modeless: the main window, polling and
// the other windows go on while it is open. A notice answered here, elsewhere or taken
// back by the program leaves the list at once; the window closes when the last has gone.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "notice_list.h"
#include "notice_rows.h"

class wxScrolledWindow;
class wxBoxSizer;

class NoticeReview : public wxDialog {
  public:
    // Lists the notices of `notices` (which must outlive the window, or close it first).
    NoticeReview(wxWindow* parent, NoticeList& notices);

    // Follows a change of the list (as its observer is told).
    void OnNoticesChanged(NoticeList::Change change, const std::string& key);

    // The controls of the notice under the key (null and empty when none).
    wxStaticText* TextOf(const std::string& key) const;
    std::vector<wxButton*> ButtonsOf(const std::string& key) const;
    // The window's rows, top to bottom.
    const std::vector<NoticeRow>& Rows() const { return rows; }

  private:
    void AddRow(size_t place, const NoticeList::Entry& entry);
    void Wrap();
    void FitToRows();

    NoticeList& notices;
    wxScrolledWindow* area = nullptr;  // the scrolling list of rows
    wxBoxSizer* column = nullptr;      // owned by the area
    std::vector<NoticeRow> rows;       // in the order of the notices
    int wrap_width = -1;
    bool closing = false;  // destroyed once the current event has been handled
};
