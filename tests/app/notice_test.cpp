// The notice area: the notices themselves without the toolkit, then the window that shows
// them in a frame like the main window.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <string>
#include <utility>
#include <vector>

#include "gui_test_support.h"
#include "notice_bar.h"
#include "notice_list.h"

namespace {

// A notice whose callbacks write what ran into the log.
Notice logged_notice(const std::string& key, std::vector<std::string>* log,
                     std::vector<std::string> actions = {"Accept", "Decline"}) {
    Notice notice;
    notice.key = key;
    notice.text = "about " + key;
    for (const std::string& label : actions) {
        notice.actions.push_back({label, [log, key, label] { log->push_back(key + ":" + label); }});
    }
    notice.on_dismiss = [log, key] { log->push_back(key + ":dismissed"); };
    return notice;
}

std::vector<std::string> keys(const NoticeList& list) {
    std::vector<std::string> out;
    for (const NoticeList::Entry& e : list.Entries()) out.push_back(e.notice.key);
    return out;
}

struct UserCase {
    const char* name;
    enum Kind { Dismiss, Act, Withdraw } kind;
    const char* key;
    size_t action;
    bool result;
    std::vector<std::string> ran;
    std::vector<std::string> left;
};

void PrintTo(const UserCase& c, std::ostream* out) { *out << c.name; }

class NoticeListUserTest : public testing::TestWithParam<UserCase> {};

// Only the callback of what was done runs, after its notice went; the others stay.
TEST_P(NoticeListUserTest, OnlyTheChosenCallbackRuns) {
    const UserCase& c = GetParam();
    std::vector<std::string> log;
    NoticeList list;
    list.Post(logged_notice("a", &log));
    list.Post(logged_notice("b", &log));
    bool result = false;
    switch (c.kind) {
        case UserCase::Dismiss:
            result = list.Dismiss(c.key);
            break;
        case UserCase::Act:
            result = list.Act(c.key, c.action);
            break;
        case UserCase::Withdraw:
            result = list.Withdraw(c.key);
            break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(log, c.ran);
    EXPECT_EQ(keys(list), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, NoticeListUserTest,
    testing::Values(UserCase{"dismiss", UserCase::Dismiss, "a", 0, true, {"a:dismissed"}, {"b"}},
                    UserCase{"first_action", UserCase::Act, "b", 0, true, {"b:Accept"}, {"a"}},
                    UserCase{"second_action", UserCase::Act, "a", 1, true, {"a:Decline"}, {"b"}},
                    UserCase{"action_out_of_range", UserCase::Act, "a", 2, false, {}, {"a", "b"}},
                    UserCase{"withdrawn", UserCase::Withdraw, "b", 0, true, {}, {"a"}},
                    UserCase{
                        "unknown_key_dismissed", UserCase::Dismiss, "c", 0, false, {}, {"a", "b"}},
                    UserCase{"unknown_key_acted", UserCase::Act, "c", 0, false, {}, {"a", "b"}}),
    [](const testing::TestParamInfo<UserCase>& param) { return std::string(param.param.name); });

TEST(NoticeListTest, AKeyPostedAgainUpdatesItsNoticeInPlace) {
    std::vector<std::string> log;
    std::vector<std::pair<NoticeList::Change, std::string>> changes;
    NoticeList list;
    list.SetObserver([&](NoticeList::Change change, const std::string& key) {
        changes.emplace_back(change, key);
    });
    EXPECT_TRUE(list.Post(logged_notice("a", &log)));
    EXPECT_TRUE(list.Post(logged_notice("b", &log)));
    Notice again = logged_notice("a", &log, {"Retry"});
    again.text = "about a, again";
    again.show_repeats = true;
    EXPECT_FALSE(list.Post(std::move(again)));
    EXPECT_FALSE(list.Post(logged_notice("b", &log)));

    EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "b"}));
    const NoticeList::Entry* a = list.Find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->posts, 2);
    EXPECT_EQ(NoticeList::ShownText(*a), "about a, again (2 times)");
    // A question asked again does not count its repeats.
    EXPECT_EQ(list.Find("b")->posts, 2);
    EXPECT_EQ(NoticeList::ShownText(*list.Find("b")), "about b");
    ASSERT_EQ(a->notice.actions.size(), 1u);
    EXPECT_TRUE(list.Act("a", 0));
    EXPECT_EQ(log, std::vector<std::string>{"a:Retry"});
    using C = NoticeList::Change;
    EXPECT_EQ(changes, (std::vector<std::pair<C, std::string>>{{C::Added, "a"},
                                                               {C::Added, "b"},
                                                               {C::Updated, "a"},
                                                               {C::Updated, "b"},
                                                               {C::Removed, "a"}}));
}

// A notice is gone before its callback runs: an action that fails again may post the same
// key, and that new notice stays.
TEST(NoticeListTest, ACallbackMayPostItsOwnKeyAgain) {
    NoticeList list;
    int tries = 0;
    std::function<Notice()> make = [&] {
        Notice notice;
        notice.key = "save";
        notice.text = "cannot save";
        notice.actions.push_back({"Retry", [&] {
                                      ++tries;
                                      list.Post(make());
                                  }});
        return notice;
    };
    list.Post(make());
    EXPECT_TRUE(list.Act("save", 0));
    EXPECT_EQ(tries, 1);
    ASSERT_NE(list.Find("save"), nullptr);
    EXPECT_EQ(list.Find("save")->posts, 1);
}

// What is said once per run (a switch that cannot be opened) is said once, even after the
// user dismissed it; Post still shows it again on purpose.
TEST(NoticeListTest, PostOnceSaysAKeyOnce) {
    std::vector<std::string> log;
    NoticeList list;
    EXPECT_TRUE(list.PostOnce(logged_notice("denied", &log)));
    EXPECT_FALSE(list.PostOnce(logged_notice("denied", &log)));
    EXPECT_EQ(list.Find("denied")->posts, 1);
    EXPECT_TRUE(list.Dismiss("denied"));
    EXPECT_FALSE(list.PostOnce(logged_notice("denied", &log)));
    EXPECT_TRUE(list.Empty());
    list.Post(logged_notice("saved", &log));
    list.Withdraw("saved");
    EXPECT_FALSE(list.PostOnce(logged_notice("saved", &log)));
    EXPECT_TRUE(list.Post(logged_notice("denied", &log)));
    EXPECT_EQ(keys(list), std::vector<std::string>{"denied"});
}

TEST(NoticeListTest, ShownTextIsValidUtf8) {
    NoticeList list;
    list.Post({"a", "Caf\xe9 \xed\xa0\x80", {}, {}});
    list.Post({"b",
               "K\xc3\xbc"
               "che",
               {},
               {}});
    EXPECT_EQ(NoticeList::ShownText(*list.Find("a")), "Caf\xc3\xa9 \xc3\xad\xc2\xa0\xc2\x80");
    EXPECT_EQ(NoticeList::ShownText(*list.Find("b")),
              "K\xc3\xbc"
              "che");
}

// A frame laid out like the main window: the notice area above a panel that takes the
// rest of the height.
class NoticeBarTest : public testing::Test {
  protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "notices", wxPoint(0, 0), wxSize(600, 300));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        bar = new NoticeBar(frame);
        sizer->Add(bar, 0, wxEXPAND, 0);
        below = new wxPanel(frame);
        sizer->Add(below, 1, wxEXPAND, 0);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        vek_test::pump_pending();
    }

    void TearDown() override {
        wxWeakRef<wxFrame> gone(frame);
        frame->Destroy();
        EXPECT_TRUE(vek_test::pump_until([&] { return !gone; }));
    }

    static void Click(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->HandleWindowEvent(event);
    }

    static std::vector<wxString> Labels(const std::vector<wxButton*>& buttons) {
        std::vector<wxString> labels;
        for (wxButton* b : buttons) labels.push_back(b->GetLabelText());
        return labels;
    }

    // The text as shown, its line breaks (from wrapping) read as blanks.
    wxString ShownText(const std::string& key) const {
        wxString text = bar->TextOf(key)->GetLabelText();
        text.Replace("\n", " ");
        return text;
    }

    // Waits until the notices' layout has settled (wrapping happens after a size change).
    void Settle() {
        vek_test::pump_pending();
        vek_test::pump_pending();
    }

    wxFrame* frame = nullptr;
    NoticeBar* bar = nullptr;
    wxPanel* below = nullptr;
};

TEST_F(NoticeBarTest, TakesNoRoomWhileEmpty) {
    const wxRect alone = below->GetRect();
    EXPECT_FALSE(bar->IsShown());
    EXPECT_EQ(alone, wxRect(wxPoint(0, 0), frame->GetClientSize()));

    bar->Post({"a", "Something happened.", {}, {}});
    Settle();
    EXPECT_TRUE(bar->IsShown());
    EXPECT_GT(bar->GetSize().y, 0);
    EXPECT_EQ(bar->GetSize().x, frame->GetClientSize().x);
    EXPECT_EQ(below->GetPosition().y, bar->GetSize().y);
    EXPECT_EQ(below->GetRect().GetBottom(), alone.GetBottom());

    ASSERT_EQ(bar->ButtonsOf("a").size(), 1u);
    Click(bar->ButtonsOf("a").back());
    Settle();
    EXPECT_FALSE(bar->IsShown());
    EXPECT_EQ(below->GetRect(), alone);
}

TEST_F(NoticeBarTest, SeveralNoticesEachWithItsButtons) {
    std::vector<std::string> log;
    Notice first = logged_notice("first", &log);
    first.text = "A switch made by \"ACME & Sons\" was found.";
    bar->Post(std::move(first));
    bar->Post(logged_notice("second", &log, {}));
    Settle();

    EXPECT_EQ(ShownText("first"), "A switch made by \"ACME & Sons\" was found.");
    EXPECT_EQ(ShownText("second"), "about second");
    EXPECT_EQ(Labels(bar->ButtonsOf("first")),
              (std::vector<wxString>{"Accept", "Decline", "Dismiss"}));
    EXPECT_EQ(Labels(bar->ButtonsOf("second")), std::vector<wxString>{"Dismiss"});
    // Oldest first, top to bottom; each row's buttons on its text's line, right of it.
    const wxRect first_text = bar->TextOf("first")->GetScreenRect();
    const wxRect second_text = bar->TextOf("second")->GetScreenRect();
    EXPECT_LT(first_text.GetBottom(), second_text.GetTop());
    for (wxButton* button : bar->ButtonsOf("first")) {
        EXPECT_GT(button->GetScreenRect().GetLeft(), first_text.GetRight());
        EXPECT_LT(button->GetScreenRect().GetTop(), first_text.GetBottom());
    }

    // A click on "Decline" runs that action only and takes the notice away; its row goes
    // once the click has been handled.
    wxWeakRef<wxWindow> row(bar->TextOf("first")->GetParent());
    Click(bar->ButtonsOf("first")[1]);
    EXPECT_EQ(log, std::vector<std::string>{"first:Decline"});
    EXPECT_EQ(bar->TextOf("first"), nullptr);
    EXPECT_TRUE(vek_test::pump_until([&] { return !row; }));
    EXPECT_TRUE(bar->IsShown());

    Click(bar->ButtonsOf("second").back());
    EXPECT_EQ(log, (std::vector<std::string>{"first:Decline", "second:dismissed"}));
    Settle();
    EXPECT_FALSE(bar->IsShown());
}

// A long text wraps to the window's width and keeps its buttons in view, also after the
// window narrows.
TEST_F(NoticeBarTest, LongTextsWrapToTheWidth) {
    std::string text = "The settings could not be saved to \"";
    for (int i = 0; i < 12; ++i) text += "/a rather long folder name";
    text += "/vekmonitor.conf\": No space left on device";
    bar->Post({"long", text, {{"Retry", {}}}, {}});
    Settle();
    for (int width : {600, 420}) {
        SCOPED_TRACE(testing::Message() << "frame width " << width);
        frame->SetSize(width, 300);
        EXPECT_TRUE(vek_test::pump_until([&] {
            return bar->TextOf("long")->GetLabelText().Contains("\n") &&
                   bar->GetSize().x == frame->GetClientSize().x &&
                   bar->ButtonsOf("long").back()->GetScreenRect().GetRight() <=
                       bar->GetScreenRect().GetRight();
        }));
        EXPECT_EQ(ShownText("long"), wxString::FromUTF8(text));
        EXPECT_LE(bar->TextOf("long")->GetScreenRect().GetRight(),
                  bar->ButtonsOf("long").front()->GetScreenRect().GetLeft());
        // The text's lines all show: the row is as tall as the wrapped text.
        EXPECT_GE(bar->GetSize().y, bar->TextOf("long")->GetSize().y);
        EXPECT_GT(bar->TextOf("long")->GetSize().y, bar->ButtonsOf("long").front()->GetSize().y);
        EXPECT_EQ(below->GetPosition().y, bar->GetSize().y);
    }
}

// Posting a shown key again updates its row in place and counts the repeat.
TEST_F(NoticeBarTest, ARepeatedNoticeKeepsItsPlace) {
    bar->Post({"a", "First failure.", {}, {}, true});
    bar->Post({"b", "Other.", {}, {}});
    bar->Post({"a", "First failure.", {}, {}, true});
    Settle();
    EXPECT_EQ(ShownText("a"), "First failure. (2 times)");
    EXPECT_LT(bar->TextOf("a")->GetScreenRect().GetBottom(),
              bar->TextOf("b")->GetScreenRect().GetTop());
    EXPECT_EQ(bar->Notices().Entries().size(), 2u);
}

}  // namespace
