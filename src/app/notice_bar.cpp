#include "notice_bar.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <algorithm>

#include "settings_text.h"

namespace {

constexpr int kBorder = 4;  // around a notice's text and buttons
constexpr int kGap = 1;     // between two notices
// Narrower than this, a text is not wrapped at all (the window is being built or is tiny).
constexpr int kMinWrapWidth = 80;

// A pale amber band with black text, in every theme: a notice stands out from the list
// below it and reads the same in a dark theme.
wxColour band_colour() { return wxColour(255, 240, 190); }

}  // namespace

NoticeBar::NoticeBar(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "notices") {
    column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    Hide();
    notices.SetObserver([this](NoticeList::Change change, const std::string& key) {
        OnNoticesChanged(change, key);
    });
    Bind(wxEVT_SIZE, &NoticeBar::OnSize, this);
}

NoticeBar::~NoticeBar() { notices.SetObserver({}); }

void NoticeBar::OnNoticesChanged(NoticeList::Change change, const std::string& key) {
    auto at = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == key; });
    const auto index = static_cast<size_t>(at - rows.begin());
    switch (change) {
        case NoticeList::Change::Added:
        case NoticeList::Change::Updated: {
            const NoticeList::Entry* entry = notices.Find(key);
            if (entry == nullptr) return;
            // An updated notice gets a new row in the place of the old one: its actions
            // may have changed.
            if (at != rows.end()) DropRow(index);
            const size_t place = std::min(index, rows.size());
            Row row = BuildRow(*entry);
            column->Insert(place, row.panel, 0, wxEXPAND | wxBOTTOM, kGap);
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(place), row);
            WrapRow(row);
            break;
        }
        case NoticeList::Change::Removed:
            if (at != rows.end()) DropRow(index);
            break;
    }
    FollowContent();
}

NoticeBar::Row NoticeBar::BuildRow(const NoticeList::Entry& entry) {
    Row row;
    row.key = entry.notice.key;
    row.panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTAB_TRAVERSAL | wxNO_BORDER, "notice");
    row.panel->SetBackgroundColour(band_colour());
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    row.text = new wxStaticText(row.panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, 0, "noticeText");
    row.text->SetForegroundColour(*wxBLACK);
    line->Add(row.text, 1, wxALIGN_CENTRE_VERTICAL | wxALL, kBorder);

    const std::string key = entry.notice.key;
    auto add_button = [&](const wxString& label, auto on_click) {
        auto* button = new wxButton(row.panel, wxID_ANY, wxControl::EscapeMnemonics(label));
        // Handled here: the click must not travel on to the main window's own buttons.
        button->Bind(wxEVT_BUTTON, on_click);
        line->Add(button, 0, wxALIGN_CENTRE_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, kBorder);
        row.buttons.push_back(button);
    };
    for (size_t i = 0; i < entry.notice.actions.size(); ++i) {
        add_button(wx_text_from_settings(entry.notice.actions[i].label),
                   [this, key, i](wxCommandEvent&) { notices.Act(key, i); });
    }
    add_button("Dismiss", [this, key](wxCommandEvent&) { notices.Dismiss(key); });
    row.panel->SetSizer(line);
    return row;
}

// The row leaves the column at once; its window goes once the current event (possibly a
// click on one of its own buttons) has been handled.
void NoticeBar::DropRow(size_t index) {
    const Row row = rows[index];
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    column->Detach(row.panel);
    row.panel->Hide();
    wxWeakRef<wxWindow> gone(row.panel);
    CallAfter([gone] {
        if (gone) gone->Destroy();
    });
}

void NoticeBar::WrapRow(const Row& row) {
    const NoticeList::Entry* entry = notices.Find(row.key);
    if (entry == nullptr) return;
    row.text->SetLabelText(wx_text_from_settings(NoticeList::ShownText(*entry)));
    // The band spans its parent; before it is first laid out, the parent's width is what
    // it will get.
    int width = IsShown() ? GetClientSize().x : 0;
    if (width <= 0 && GetParent() != nullptr) width = GetParent()->GetClientSize().x;
    int others = 2 * kBorder;
    for (const wxButton* button : row.buttons) others += button->GetBestSize().x + kBorder;
    if (width - others >= kMinWrapWidth) row.text->Wrap(width - others);
}

void NoticeBar::FollowContent() {
    const bool wanted = !notices.Empty();
    if (IsShown() != wanted) Show(wanted);
    column->Layout();
    if (GetParent() != nullptr) GetParent()->Layout();
}

// A new width wraps the texts again; that changes their height, so the parent lays out
// once more, after this size change has been handled.
void NoticeBar::OnSize(wxSizeEvent& event) {
    event.Skip();
    const int width = event.GetSize().x;
    if (width <= 0 || width == wrap_width) return;
    wrap_width = width;
    CallAfter([this] {
        for (const Row& row : rows) WrapRow(row);
        if (GetParent() != nullptr) GetParent()->Layout();
    });
}

const NoticeBar::Row* NoticeBar::FindRow(const std::string& key) const {
    auto at = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == key; });
    return at != rows.end() ? &*at : nullptr;
}

wxStaticText* NoticeBar::TextOf(const std::string& key) const {
    const Row* row = FindRow(key);
    return row != nullptr ? row->text : nullptr;
}

std::vector<wxButton*> NoticeBar::ButtonsOf(const std::string& key) const {
    const Row* row = FindRow(key);
    return row != nullptr ? row->buttons : std::vector<wxButton*>{};
}
