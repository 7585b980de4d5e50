// The notices of the main window's notice area, without the toolkit: what the program
// tells the user without stopping anything (a failed save, a question about a switch).
// Each notice has a key that says what it is about, a text, optional actions and a way to
// dismiss it. Posting a key that is already shown updates that notice instead of adding a
// second one. A notice goes away when the user dismisses it, when the user picks one of
// its actions, or when the program withdraws it; it is removed before its callback runs,
// so a callback may post (again) under the same key.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct NoticeAction {
    std::string label;          // the button's text, UTF-8, shown as given (no mnemonics)
    std::function<void()> run;  // runs after the notice has gone; may be empty
};

struct Notice {
    std::string key;                    // what the notice is about, e.g. "save:<message>"
    std::string text;                   // bytes of any encoding; shown as UTF-8 when valid,
                                        // else byte for byte as Latin-1
    std::vector<NoticeAction> actions;  // one button each, in this order
    std::function<void()> on_dismiss;   // runs after the user dismissed it; may be empty
    // When the key is posted again while shown, the text says how often: " (N times)".
    // Right for events (a save failed again), wrong for a question asked again.
    bool show_repeats = false;
    // How the notice counts where several notices are folded into one line: `count`
    // things, one of which is called `one`, several `many` (e.g. 3, "switch that cannot be
    // opened", "switches that cannot be opened"). Notices with the same `many` add up.
    // Left empty: "other notice", "other notices".
    struct Tally {
        int count = 1;
        std::string one;
        std::string many;
    } tally{};
};

class NoticeList {
  public:
    enum class Change { Added, Updated, Removed };
    // Told after each change, with the key of the notice that changed.
    using Observer = std::function<void(Change change, const std::string& key)>;

    struct Entry {
        Notice notice;
        int posts = 1;  // how many times the key was posted while shown
    };

    // Adds the notice at the end, or, when a notice with its key is shown, replaces that
    // notice's text, actions and dismiss callback in place and counts the repeat. True
    // when a notice was added.
    bool Post(Notice notice);
    // Posts the notice only if its key was never posted to this list before, shown now or
    // not: for what is said once per run. True when it was posted.
    bool PostOnce(Notice notice);
    // The user dismissed the notice: it goes, then its on_dismiss runs. False when no
    // notice has the key.
    bool Dismiss(const std::string& key);
    // The user picked action `index` of the notice: it goes, then that action runs. False
    // (and nothing changes) when no notice has the key or the index is out of range.
    bool Act(const std::string& key, size_t index);
    // The program takes the notice back (the question is settled elsewhere): it goes and
    // no callback runs. False when no notice has the key.
    bool Withdraw(const std::string& key);

    // The notice shown under the key, or null.
    const Entry* Find(const std::string& key) const;
    // The shown notices, oldest first.
    const std::vector<Entry>& Entries() const { return entries; }
    bool Empty() const { return entries.empty(); }

    void SetObserver(Observer observer) { this->observer = std::move(observer); }

    // The text the notice area shows for an entry: its text as UTF-8, followed by
    // " (N times)" once the key was posted N > 1 times, if the notice shows repeats.
    static std::string ShownText(const Entry& entry);
    // The one line that stands for all the entries when they are folded: their tallies
    // added up per kind, in the order the kinds first appear, e.g. "4 switches whose maker
    // is not accepted yet, 1 switch that cannot be opened."
    static std::string FoldedText(const std::vector<Entry>& entries);

  private:
    // Removes the entry of the key and hands it back; false when there is none.
    bool Take(const std::string& key, Entry* taken);
    void Tell(Change change, const std::string& key) const;

    std::vector<Entry> entries;
    std::set<std::string> posted_keys;  // every key ever posted
    Observer observer;
};
