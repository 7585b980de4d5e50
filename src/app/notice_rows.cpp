#include "notice_rows.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "settings_text.h"

namespace {

// Narrower than this, a text is not wrapped at all (the window is being built or is tiny).
constexpr int kMinWrapWidth = 80;

// A pale amber band with black text, in every theme: a notice stands out from the list
// below it and reads the same in a dark theme.
wxColour band_colour() { return wxColour(255, 240, 190); }

}  // namespace

NoticeRow build_plain_row(wxWindow* parent, const wxString& text,
                          const std::vector<std::pair<wxString, std::function<void()>>>& buttons) {
    NoticeRow row;
    row.panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTAB_TRAVERSAL | wxNO_BORDER, "notice");
    row.panel->SetBackgroundColour(band_colour());
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    row.text = new wxStaticText(row.panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, 0, "noticeText");
    row.text->SetForegroundColour(*wxBLACK);
    row.text->SetLabelText(text);
    line->Add(row.text, 1, wxALIGN_CENTRE_VERTICAL | wxALL, kNoticeBorder);
    for (const auto& [label, on_click] : buttons) {
        // As narrow as its label: the text beside the buttons needs the room.
        auto* button = new wxButton(row.panel, wxID_ANY, wxControl::EscapeMnemonics(label),
                                    wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        // Handled here: the click must not travel on to the main window's own buttons.
        button->Bind(wxEVT_BUTTON, [on_click = on_click](wxCommandEvent&) { on_click(); });
        line->Add(button, 0, wxALIGN_CENTRE_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, kNoticeBorder);
        row.buttons.push_back(button);
    }
    row.panel->SetSizer(line);
    return row;
}

NoticeRow build_notice_row(wxWindow* parent, NoticeList& notices, const NoticeList::Entry& entry) {
    const std::string key = entry.notice.key;
    std::vector<std::pair<wxString, std::function<void()>>> buttons;
    for (size_t i = 0; i < entry.notice.actions.size(); ++i) {
        buttons.emplace_back(wx_text_from_settings(entry.notice.actions[i].label),
                             [&notices, key, i] { notices.Act(key, i); });
    }
    buttons.emplace_back("Dismiss", [&notices, key] { notices.Dismiss(key); });
    NoticeRow row =
        build_plain_row(parent, wx_text_from_settings(NoticeList::ShownText(entry)), buttons);
    row.key = key;
    return row;
}

void wrap_notice_row(const NoticeRow& row, const wxString& text, int width) {
    row.text->SetLabelText(text);
    int others = 2 * kNoticeBorder;
    for (const wxButton* button : row.buttons) others += button->GetBestSize().x + kNoticeBorder;
    if (width - others >= kMinWrapWidth) row.text->Wrap(width - others);
}

void drop_notice_row(const NoticeRow& row) {
    if (wxSizer* sizer = row.panel->GetContainingSizer()) sizer->Detach(row.panel);
    row.panel->Hide();
    wxWeakRef<wxWindow> gone(row.panel);
    row.panel->GetParent()->CallAfter([gone] {
        if (gone) gone->Destroy();
    });
}
