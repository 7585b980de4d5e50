// The notices about switches that a scan found but cannot use.
#include "scan_notices.h"

#include <algorithm>
#include <utility>

#include "device_settings.h"
#include "vek_lines.h"

namespace {

const std::string kMakerKey = "maker:";
const std::string kOpenKey = "open:";

// "Ids 1e61, 0c01" of the Ids that are known, or "" when none is.
std::string ids_text(const std::vector<int32_t>& ids) {
    std::string known;
    int count = 0;
    for (int32_t id : ids) {
        if (id == -1) continue;
        known += (count++ > 0 ? ", " : "") + device_id_text(id);
    }
    if (count == 0) return "";
    return (count == 1 ? "Id " : "Ids ") + known;
}

// Posts the notice unless the same text is shown already: posting it again would build its
// row anew under the user's pointer.
void post_changed(NoticeBar* bar, Notice notice) {
    const NoticeList::Entry* shown = bar->Notices().Find(notice.key);
    if (shown != nullptr && shown->notice.text == notice.text) return;
    bar->Post(std::move(notice));
}

}  // namespace

Notice unknown_maker_notice(const std::string& maker, const std::vector<int32_t>& ids,
                            std::function<void()> accept, std::function<void()> decline,
                            std::function<void()> dismiss) {
    Notice notice;
    notice.key = kMakerKey + maker;
    const std::string which = ids_text(ids);
    if (ids.size() == 1)
        notice.text = "A switch made by \"" + maker + "\" was found";
    else
        notice.text = std::to_string(ids.size()) + " switches made by \"" + maker + "\" were found";
    if (!which.empty()) notice.text += " (" + which + ")";
    notice.text += ". Switches of that maker are not used until you accept it.";
    notice.tally = {static_cast<int>(ids.size()), "switch whose maker is not accepted yet",
                    "switches whose maker is not accepted yet"};
    notice.actions.push_back({"Accept", std::move(accept)});
    notice.actions.push_back({"Decline", std::move(decline)});
    notice.on_dismiss = std::move(dismiss);
    return notice;
}

Notice cannot_open_notice(const std::string& reason, const std::vector<LinkCandidate>& switches) {
    Notice notice;
    notice.key = kOpenKey + reason;
    if (switches.size() == 1) {
        notice.text = "The switch " + link_candidate_place(switches.front());
    } else {
        notice.text = std::to_string(switches.size()) + " switches (";
        for (size_t i = 0; i < switches.size(); ++i)
            notice.text += (i > 0 ? ", " : "") + link_candidate_place(switches[i]);
        notice.text += ")";
    }
    std::string hint = kLinkPermissionsHint;
    if (!hint.empty() && hint[0] >= 'a' && hint[0] <= 'z')
        hint[0] = static_cast<char>(hint[0] - 32);
    notice.text += " cannot be opened: " + reason + ". " + hint + ".";
    notice.tally = {static_cast<int>(switches.size()), "switch that cannot be opened",
                    "switches that cannot be opened"};
    return notice;
}

ScanNotices::ScanNotices(NoticeBar* bar_, std::function<void()> rescan_)
    : bar(bar_), rescan(std::move(rescan_)) {}

void ScanNotices::Update(const std::vector<LinkCandidate>& candidates) {
    if (!bar) return;

    // The switches of each maker string that is not accepted, and of each reason they
    // cannot be opened for, in bus order.
    std::vector<std::pair<std::string, std::vector<int32_t>>> makers;
    std::vector<std::pair<std::string, std::vector<LinkCandidate>>> failures;
    for (const LinkCandidate& c : candidates) {
        // An Id the settings leave out ("Show = Ignore") is not talked about either.
        if (c.id != -1 && show_mode(device_settings(c.id)) == ShowMode::Ignore) continue;
        if (c.verdict == LinkVerdict::MakerNotAccepted && c.manufacturer &&
            manufacturer_name_recordable(*c.manufacturer)) {
            auto it = std::find_if(makers.begin(), makers.end(),
                                   [&](const auto& m) { return m.first == *c.manufacturer; });
            if (it == makers.end()) it = makers.insert(makers.end(), {*c.manufacturer, {}});
            it->second.push_back(c.id);
        } else if (c.verdict == LinkVerdict::CannotOpen) {
            auto it = std::find_if(failures.begin(), failures.end(),
                                   [&](const auto& f) { return f.first == c.open_error; });
            if (it == failures.end()) it = failures.insert(failures.end(), {c.open_error, {}});
            it->second.push_back(c);
        }
    }

    // Questions whose switches have all gone are taken back: nothing to answer about.
    std::set<std::string> still_asked;
    const std::vector<std::string> declined = declined_manufacturer_names();
    for (const auto& [maker, ids] : makers) {
        if (dismissed.contains(maker) ||
            std::find(declined.begin(), declined.end(), maker) != declined.end())
            continue;
        const std::string name = maker;
        post_changed(
            bar, unknown_maker_notice(
                     maker, ids, [this, name] { Accept(name); }, [this, name] { Decline(name); },
                     [this, name] {
                         asked.erase(name);
                         dismissed.insert(name);
                     }));
        still_asked.insert(maker);
    }
    for (const std::string& maker : asked) {
        if (!still_asked.contains(maker)) bar->Withdraw(kMakerKey + maker);
    }
    asked = std::move(still_asked);

    // A switch that cannot be opened is told once per reason; the notice goes once no
    // switch fails for that reason any more (the user fixed the permissions).
    std::set<std::string> still_failing;
    for (const auto& [reason, switches] : failures) {
        bar->PostOnce(cannot_open_notice(reason, switches));
        still_failing.insert(reason);
    }
    for (const std::string& reason : unopened) {
        if (!still_failing.contains(reason)) bar->Withdraw(kOpenKey + reason);
    }
    unopened = std::move(still_failing);
}

void ScanNotices::Accept(const std::string& maker) {
    asked.erase(maker);
    // Kept in memory even when the file cannot be written (the notice of the failed save
    // says so), so the switch is used in this run.
    if (accept_manufacturer_name(maker)) save_settings();
    link_set_manufacturer_names(accepted_manufacturer_names());
    if (rescan) rescan();
}

void ScanNotices::Decline(const std::string& maker) {
    asked.erase(maker);
    dismissed.insert(maker);  // also when the file cannot be written
    if (decline_manufacturer_name(maker)) save_settings();
}
