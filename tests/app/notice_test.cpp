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
#include "notice_review.h"
#include "scan_notices.h"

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

struct FoldCase {
    const char* name;
    std::vector<Notice::Tally> tallies;  // one notice each
    const char* folded;
};

void PrintTo(const FoldCase& c, std::ostream* out) { *out << c.name; }

class FoldedTextTest : public testing::TestWithParam<FoldCase> {};

// The one line that stands for several notices counts what they are about, by kind.
TEST_P(FoldedTextTest, CountsTheNoticesByKind) {
    const FoldCase& c = GetParam();
    NoticeList list;
    for (size_t i = 0; i < c.tallies.size(); ++i) {
        Notice notice;
        notice.key = std::to_string(i);
        notice.tally = c.tallies[i];
        list.Post(std::move(notice));
    }
    EXPECT_EQ(NoticeList::FoldedText(list.Entries()), c.folded);
}

const Notice::Tally kMaker1{1, "switch whose maker is not accepted yet",
                            "switches whose maker is not accepted yet"};
const Notice::Tally kMaker3{3, kMaker1.one, kMaker1.many};
const Notice::Tally kLocked{1, "switch that cannot be opened", "switches that cannot be opened"};
const Notice::Tally kOther{};

INSTANTIATE_TEST_SUITE_P(
    Tallies, FoldedTextTest,
    testing::Values(
        FoldCase{"none", {}, ""},
        FoldCase{"one_of_a_kind", {kLocked}, "1 switch that cannot be opened."},
        FoldCase{"counts_add_up_per_kind",
                 {kMaker1, kMaker3},
                 "4 switches whose maker is not accepted yet."},
        FoldCase{"kinds_in_the_order_they_came",
                 {kLocked, kMaker1, kMaker1, kOther},
                 "1 switch that cannot be opened, 2 switches whose maker is not accepted yet, 1 "
                 "other notice."},
        FoldCase{"untallied_notices", {kOther, kOther, kOther}, "3 other notices."}),
    [](const testing::TestParamInfo<FoldCase>& param) { return std::string(param.param.name); });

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

    // The user's click on "Review…": the window that lists the notices.
    NoticeReview* OpenReview() {
        wxButton* button = bar->ReviewButton();
        if (button == nullptr) {
            ADD_FAILURE() << "the notices are not folded";
            return nullptr;
        }
        Click(button);
        Settle();
        return bar->Review();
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

// Several notices fold into one line that counts them, beside "Review…"; the review lists
// each with its own buttons, and an answer there settles that notice only.
TEST_F(NoticeBarTest, SeveralNoticesFoldIntoOneLineAndAreAnsweredInTheReview) {
    std::vector<std::string> log;
    Notice first = logged_notice("first", &log);
    first.text = "A switch made by \"ACME & Sons\" was found.";
    bar->Post(std::move(first));
    bar->Post(logged_notice("second", &log, {}));
    bar->Post(logged_notice("third", &log, {"Retry"}));
    Settle();

    EXPECT_EQ(bar->TextOf("first"), nullptr) << "not shown whole";
    ASSERT_NE(bar->FoldedText(), nullptr);
    EXPECT_EQ(bar->FoldedText()->GetLabelText(), "3 other notices.");
    wxButton* review_button = bar->ReviewButton();
    ASSERT_NE(review_button, nullptr);
    EXPECT_EQ(review_button->GetLabelText(), wxString::FromUTF8("Review\u2026"));

    NoticeReview* review = OpenReview();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->IsShown());
    EXPECT_FALSE(review->IsModal());
    EXPECT_EQ(review->GetTitle(), "Notices");
    auto shown = [&](const std::string& key) {
        wxString text = review->TextOf(key)->GetLabelText();
        text.Replace("\n", " ");
        return text;
    };
    EXPECT_EQ(shown("first"), "A switch made by \"ACME & Sons\" was found.");
    EXPECT_EQ(shown("second"), "about second");
    EXPECT_EQ(Labels(review->ButtonsOf("first")),
              (std::vector<wxString>{"Accept", "Decline", "Dismiss"}));
    EXPECT_EQ(Labels(review->ButtonsOf("second")), std::vector<wxString>{"Dismiss"});
    // Oldest first, top to bottom; each row's buttons on its text's line, right of it.
    const wxRect first_text = review->TextOf("first")->GetScreenRect();
    const wxRect second_text = review->TextOf("second")->GetScreenRect();
    EXPECT_LT(first_text.GetBottom(), second_text.GetTop());
    for (wxButton* button : review->ButtonsOf("first")) {
        EXPECT_GT(button->GetScreenRect().GetLeft(), first_text.GetRight());
        EXPECT_LT(button->GetScreenRect().GetTop(), first_text.GetBottom());
    }

    // "Decline" runs that action only and takes the notice away, here and in the count;
    // the button under the user's pointer in the area stays where it is.
    wxWeakRef<wxWindow> row(review->TextOf("first")->GetParent());
    Click(review->ButtonsOf("first")[1]);
    EXPECT_EQ(log, std::vector<std::string>{"first:Decline"});
    EXPECT_EQ(review->TextOf("first"), nullptr);
    EXPECT_TRUE(vek_test::pump_until([&] { return !row; }));
    EXPECT_EQ(bar->FoldedText()->GetLabelText(), "2 other notices.");
    EXPECT_EQ(bar->ReviewButton(), review_button);

    // One left: shown whole in the area again, and still in the review.
    Click(review->ButtonsOf("third").back());
    Settle();
    EXPECT_EQ(bar->FoldedText(), nullptr);
    EXPECT_EQ(ShownText("second"), "about second");
    ASSERT_EQ(review->Rows().size(), 1u);

    // The last one goes: so does the review, and the area.
    wxWeakRef<NoticeReview> gone(review);
    Click(bar->ButtonsOf("second").back());
    EXPECT_EQ(log,
              (std::vector<std::string>{"first:Decline", "third:dismissed", "second:dismissed"}));
    EXPECT_TRUE(vek_test::pump_until([&] { return !gone; }));
    Settle();
    EXPECT_FALSE(bar->IsShown());
}

// A long text wraps to the window's width and keeps its buttons in view, also after the
// window narrows; what does not fit the area's height scrolls inside it.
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
        // Taller than the area may be, the text scrolls inside it: every line can be
        // reached, and the panels below keep their room.
        EXPECT_GT(bar->TextOf("long")->GetSize().y, bar->MaxHeight());
        EXPECT_EQ(bar->GetSize().y, bar->MaxHeight());
        EXPECT_GE(bar->GetVirtualSize().y, bar->TextOf("long")->GetSize().y);
        EXPECT_EQ(below->GetPosition().y, bar->GetSize().y);
    }
}

// Posting a shown key again updates its row in place and counts the repeat.
TEST_F(NoticeBarTest, ARepeatedNoticeKeepsItsPlace) {
    bar->Post({"a", "First failure.", {}, {}, true});
    bar->Post({"b", "Other.", {}, {}});
    bar->Post({"a", "First failure.", {}, {}, true});
    Settle();
    NoticeReview* review = OpenReview();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->TextOf("a")->GetLabelText(), "First failure. (2 times)");
    EXPECT_LT(review->TextOf("a")->GetScreenRect().GetBottom(),
              review->TextOf("b")->GetScreenRect().GetTop());
    EXPECT_EQ(bar->Notices().Entries().size(), 2u);
    // Again while the review is open: in place there too.
    bar->Post({"a", "First failure.", {}, {}, true});
    Settle();
    EXPECT_EQ(review->TextOf("a")->GetLabelText(), "First failure. (3 times)");
    EXPECT_LT(review->TextOf("a")->GetScreenRect().GetBottom(),
              review->TextOf("b")->GetScreenRect().GetTop());
}

}  // namespace

namespace {

struct BoundCase {
    const char* name;
    int makers;          // unknown maker strings, one switch each
    bool locked;         // and a switch that cannot be opened
    const char* folded;  // "" when one notice shows whole
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class NoticeBoundTest : public NoticeBarTest, public testing::WithParamInterface<BoundCase> {};

}  // namespace

// Whatever the program has to say, the area stays about one notice row high in the
// smallest main window (600 x 300), and the panels keep the rest.
TEST_P(NoticeBoundTest, TheAreaStaysAboutOneRowHigh) {
    const BoundCase& c = GetParam();
    for (int i = 0; i < c.makers; ++i) {
        const std::string maker = "Maker " + std::to_string(i) + " Works http://www.maker" +
                                  std::to_string(i) + ".example.com";
        bar->Post(unknown_maker_notice(maker, {0x5000 + i}, {}, {}, {}));
    }
    if (c.locked) {
        LinkCandidate locked;
        locked.path = "/dev/hidraw3";
        locked.id = 0x4d4d;
        locked.verdict = LinkVerdict::CannotOpen;
        locked.open_error = "Permission denied";
        bar->Post(cannot_open_notice("Permission denied", {locked}));
    }
    Settle();

    // About one row: three lines of text or a button, whichever is taller.
    const int max_height = bar->MaxHeight();
    EXPECT_LE(max_height, 3 * bar->GetCharHeight() + 2 * kNoticeBorder + 20);
    EXPECT_TRUE(vek_test::pump_until([&] {
        return bar->IsShown() && bar->GetSize().y > 0 && bar->GetSize().y <= max_height &&
               below->GetPosition().y == bar->GetSize().y &&
               below->GetRect().GetBottom() == frame->GetClientSize().y - 1;
    })) << "area "
        << bar->GetSize().y << " high (at most " << max_height << "), below from "
        << below->GetPosition().y;
    EXPECT_GE(below->GetSize().y, frame->GetClientSize().y - max_height);

    if (*c.folded != '\0') {
        ASSERT_NE(bar->FoldedText(), nullptr);
        EXPECT_EQ(bar->FoldedText()->GetLabelText(), c.folded);
        // Its button is on screen, inside the area.
        EXPECT_TRUE(bar->GetScreenRect().Contains(bar->ReviewButton()->GetScreenRect()));
        NoticeReview* review = OpenReview();
        ASSERT_NE(review, nullptr);
        EXPECT_EQ(review->Rows().size(), static_cast<size_t>(c.makers + (c.locked ? 1 : 0)));
    } else {
        // One notice, whole: its buttons inside the area, its text not cut.
        const std::string key = bar->Notices().Entries().front().notice.key;
        for (wxButton* button : bar->ButtonsOf(key))
            EXPECT_TRUE(bar->GetScreenRect().Contains(button->GetScreenRect()));
        EXPECT_LE(bar->TextOf(key)->GetSize().y, bar->GetClientSize().y);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeBoundTest,
    testing::Values(
        BoundCase{"one_maker", 1, false, ""},
        BoundCase{"one_maker_and_a_locked_switch", 1, true,
                  "1 switch whose maker is not accepted yet, 1 switch that cannot be opened."},
        BoundCase{"two_makers_and_a_locked_switch", 2, true,
                  "2 switches whose maker is not accepted yet, 1 switch that cannot be opened."},
        BoundCase{"four_makers_and_a_locked_switch", 4, true,
                  "4 switches whose maker is not accepted yet, 1 switch that cannot be opened."},
        BoundCase{"ten_makers_and_a_locked_switch", 10, true,
                  "10 switches whose maker is not accepted yet, 1 switch that cannot be opened."}),
    [](const testing::TestParamInfo<BoundCase>& param) { return std::string(param.param.name); });
