#include "notice_review.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "settings_text.h"

namespace {

constexpr int kGap = 2;  // between two rows
// The width the window opens with, and the most of the screen's height it takes.
constexpr int kWidth = 600;
constexpr double kMostOfScreenHeight = 0.6;

}  // namespace

NoticeReview::NoticeReview(wxWindow* parent, NoticeList& notices_)
    : wxDialog(parent, wxID_ANY, "Notices", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "notices"),
      notices(notices_) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    area = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL,
                                "noticeList");
    area->SetScrollRate(0, 10);
    column = new wxBoxSizer(wxVERTICAL);
    area->SetSizer(column);
    top->Add(area, 1, wxEXPAND | wxALL, kNoticeBorder);
    top->Add(CreateSeparatedButtonSizer(wxCLOSE), 0, wxEXPAND | wxALL, kNoticeBorder);
    SetSizer(top);
    SetEscapeId(wxID_CLOSE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        closing = true;
        Destroy();
    });
    area->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (event.GetSize().x != wrap_width) CallAfter([this] { Wrap(); });
    });

    for (const NoticeList::Entry& entry : notices.Entries()) AddRow(rows.size(), entry);
    SetSize(wxSize(kWidth, -1));
    Wrap();
    FitToRows();
}

void NoticeReview::AddRow(size_t place, const NoticeList::Entry& entry) {
    NoticeRow row = build_notice_row(area, notices, entry);
    column->Insert(place, row.panel, 0, wxEXPAND | wxBOTTOM, kGap);
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(place), row);
    if (wrap_width > 0)
        wrap_notice_row(row, wx_text_from_settings(NoticeList::ShownText(entry)), wrap_width);
}

void NoticeReview::OnNoticesChanged(NoticeList::Change change, const std::string& key) {
    if (closing) return;
    auto at =
        std::find_if(rows.begin(), rows.end(), [&](const NoticeRow& r) { return r.key == key; });
    const auto index = static_cast<size_t>(at - rows.begin());
    if (at != rows.end()) {
        drop_notice_row(*at);
        rows.erase(at);
    }
    if (change != NoticeList::Change::Removed) {
        // An updated notice gets a new row in the place of the old one: its actions may
        // have changed. A new one goes where the list has it.
        const NoticeList::Entry* entry = notices.Find(key);
        if (entry != nullptr) {
            const auto& entries = notices.Entries();
            const size_t in_list = static_cast<size_t>(entry - entries.data());
            AddRow(std::min(change == NoticeList::Change::Updated ? index : in_list, rows.size()),
                   *entry);
        }
    }
    if (notices.Empty()) {
        Close();  // nothing left to answer
        return;
    }
    column->Layout();
    area->FitInside();
    Layout();
}

void NoticeReview::Wrap() {
    const int width = area->GetClientSize().x;
    if (width <= 0) return;
    wrap_width = width;
    for (const NoticeRow& row : rows) {
        if (const NoticeList::Entry* entry = notices.Find(row.key))
            wrap_notice_row(row, wx_text_from_settings(NoticeList::ShownText(*entry)), width);
    }
    column->Layout();
    area->FitInside();
}

// As tall as the rows need, up to most of the screen's height; the rows scroll beyond.
void NoticeReview::FitToRows() {
    Layout();
    const int rows_height = column->GetMinSize().y;
    int screen_height = wxDisplay(wxDisplay::GetFromWindow(GetParent() ? GetParent() : this))
                            .GetClientArea()
                            .GetHeight();
    if (screen_height <= 0) screen_height = 600;
    const int chrome = GetSize().y - area->GetSize().y;
    const int height =
        std::min(rows_height + chrome, static_cast<int>(screen_height * kMostOfScreenHeight));
    SetSize(wxSize(GetSize().x, height));
    SetMinSize(wxSize(320, std::min(height, 200)));
}

wxStaticText* NoticeReview::TextOf(const std::string& key) const {
    auto at =
        std::find_if(rows.begin(), rows.end(), [&](const NoticeRow& r) { return r.key == key; });
    return at != rows.end() ? at->text : nullptr;
}

std::vector<wxButton*> NoticeReview::ButtonsOf(const std::string& key) const {
    auto at =
        std::find_if(rows.begin(), rows.end(), [&](const NoticeRow& r) { return r.key == key; });
    return at != rows.end() ? at->buttons : std::vector<wxButton*>{};
}
