#include "notice_bar.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "settings_text.h"

namespace {

constexpr int kTextLines = 3;  // the most lines of a notice's text that show without scrolling

}  // namespace

NoticeBar::NoticeBar(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxNO_BORDER | wxVSCROLL, "notices") {
    column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    SetScrollRate(0, 5);
    Hide();
    notices.SetObserver([this](NoticeList::Change change, const std::string& key) {
        OnNoticesChanged(change, key);
    });
    Bind(wxEVT_SIZE, &NoticeBar::OnSize, this);
}

NoticeBar::~NoticeBar() {
    notices.SetObserver({});
    // Its rows act on this area's notices.
    if (review) review->Destroy();
}

int NoticeBar::MaxHeight() const {
    const int text = kTextLines * GetCharHeight();
    const int button = wxButton::GetDefaultSize(const_cast<NoticeBar*>(this)).y;
    return std::max(text, button) + 2 * kNoticeBorder;
}

void NoticeBar::OnNoticesChanged(NoticeList::Change change, const std::string& key) {
    const std::vector<NoticeList::Entry>& entries = notices.Entries();
    if (entries.empty()) {
        DropRow();
    } else if (entries.size() == 1) {
        // The one notice, whole; built anew when it changed (its actions may have).
        if (folded || row.key != entries.front().notice.key ||
            change == NoticeList::Change::Updated)
            ShowRow(build_notice_row(this, notices, entries.front()));
    } else if (!folded) {
        ShowRow(build_plain_row(this, wxEmptyString,
                                {{wxString::FromUTF8("Review\u2026"), [this] { OpenReview(); }}}));
        folded = true;
    }
    // The folded line's text is set afresh by the wrap; its button stays under the pointer.
    WrapRow();
    if (review) review->OnNoticesChanged(change, key);
    FollowContent();
}

void NoticeBar::ShowRow(NoticeRow new_row) {
    DropRow();
    row = new_row;
    folded = false;
    column->Add(row.panel, 0, wxEXPAND, 0);
}

void NoticeBar::DropRow() {
    if (row.panel != nullptr) drop_notice_row(row);
    row = NoticeRow{};
    folded = false;
}

wxString NoticeBar::RowText() const {
    if (folded) return wxString::FromUTF8(NoticeList::FoldedText(notices.Entries()));
    const NoticeList::Entry* entry = notices.Find(row.key);
    return entry != nullptr ? wx_text_from_settings(NoticeList::ShownText(*entry)) : wxString();
}

// The text wraps to the area's width; should the row then be taller than the area may be,
// it wraps again beside the scroll bar that then shows.
void NoticeBar::WrapRow() {
    if (row.panel == nullptr) return;
    // Before the area is first laid out, its parent's width is what it will get.
    int width = IsShown() ? GetClientSize().x : 0;
    if (width <= 0 && GetParent() != nullptr) width = GetParent()->GetClientSize().x;
    const wxString text = RowText();
    wrap_notice_row(row, text, width);
    row.panel->Layout();
    if (row.panel->GetBestSize().y > MaxHeight())
        wrap_notice_row(row, text, width - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
}

void NoticeBar::FollowContent() {
    const bool wanted = !notices.Empty();
    if (IsShown() != wanted) Show(wanted);
    if (wanted) {
        const int height = std::min(column->GetMinSize().y, MaxHeight());
        SetMinSize(wxSize(-1, height));
        SetMaxSize(wxSize(-1, height));
    }
    column->Layout();
    FitInside();
    if (GetParent() != nullptr) GetParent()->Layout();
}

// A new width wraps the text again; that changes its height, so the parent lays out once
// more, after this size change has been handled.
void NoticeBar::OnSize(wxSizeEvent& event) {
    event.Skip();
    const int width = event.GetSize().x;
    if (width <= 0 || width == wrap_width) return;
    wrap_width = width;
    CallAfter([this] {
        WrapRow();
        FollowContent();
    });
}

NoticeReview* NoticeBar::OpenReview() {
    if (notices.Empty()) return nullptr;
    if (!review) {
        review = new NoticeReview(wxGetTopLevelParent(this), notices);
        review->Show();
    } else {
        review->Raise();
    }
    return review.get();
}

wxStaticText* NoticeBar::TextOf(const std::string& key) const {
    return !folded && row.panel != nullptr && row.key == key ? row.text : nullptr;
}

std::vector<wxButton*> NoticeBar::ButtonsOf(const std::string& key) const {
    return !folded && row.panel != nullptr && row.key == key ? row.buttons
                                                             : std::vector<wxButton*>{};
}

wxStaticText* NoticeBar::FoldedText() const { return folded ? row.text : nullptr; }

wxButton* NoticeBar::ReviewButton() const {
    return folded && !row.buttons.empty() ? row.buttons.front() : nullptr;
}
