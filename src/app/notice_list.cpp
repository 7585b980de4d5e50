#include "notice_list.h"

#include <algorithm>
#include <utility>

#include "text_encoding.h"

bool NoticeList::Post(Notice notice) {
    const std::string key = notice.key;
    posted_keys.insert(key);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.notice.key == key; });
    if (it != entries.end()) {
        it->notice = std::move(notice);
        ++it->posts;
        Tell(Change::Updated, key);
        return false;
    }
    entries.push_back(Entry{std::move(notice), 1});
    Tell(Change::Added, key);
    return true;
}

bool NoticeList::PostOnce(Notice notice) {
    if (posted_keys.count(notice.key) != 0) return false;
    return Post(std::move(notice));
}

bool NoticeList::Take(const std::string& key, Entry* taken) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.notice.key == key; });
    if (it == entries.end()) return false;
    *taken = std::move(*it);
    entries.erase(it);
    Tell(Change::Removed, key);
    return true;
}

bool NoticeList::Dismiss(const std::string& key) {
    Entry taken;
    if (!Take(key, &taken)) return false;
    if (taken.notice.on_dismiss) taken.notice.on_dismiss();
    return true;
}

bool NoticeList::Act(const std::string& key, size_t index) {
    const Entry* entry = Find(key);
    if (entry == nullptr || index >= entry->notice.actions.size()) return false;
    Entry taken;
    Take(key, &taken);
    if (taken.notice.actions[index].run) taken.notice.actions[index].run();
    return true;
}

bool NoticeList::Withdraw(const std::string& key) {
    Entry taken;
    return Take(key, &taken);
}

const NoticeList::Entry* NoticeList::Find(const std::string& key) const {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.notice.key == key; });
    return it != entries.end() ? &*it : nullptr;
}

std::string NoticeList::ShownText(const Entry& entry) {
    std::string text = utf8_from_settings(entry.notice.text);
    if (entry.notice.show_repeats && entry.posts > 1)
        text += " (" + std::to_string(entry.posts) + " times)";
    return text;
}

std::string NoticeList::FoldedText(const std::vector<Entry>& entries) {
    struct Kind {
        const Notice::Tally* names;
        int count;
    };
    std::vector<Kind> kinds;
    for (const Entry& entry : entries) {
        const Notice::Tally& tally = entry.notice.tally;
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const Kind& k) { return k.names->many == tally.many; });
        if (it == kinds.end())
            kinds.push_back({&tally, tally.count});
        else
            it->count += tally.count;
    }
    std::string text;
    for (const Kind& kind : kinds) {
        const bool several = kind.count != 1;
        std::string name = several ? kind.names->many : kind.names->one;
        if (name.empty()) name = several ? "other notices" : "other notice";
        text += (text.empty() ? "" : ", ") + std::to_string(kind.count) + " " + name;
    }
    return text.empty() ? text : utf8_from_settings(text) + ".";
}

void NoticeList::Tell(Change change, const std::string& key) const {
    if (observer) observer(change, key);
}
