// What the main window tells the user about the switches a scan found but cannot use, in
// its notice area (never a modal box; polling goes on):
//
// - a switch whose manufacturer string is not accepted: one question per string (several
//   strings are several notices). "Accept" records the string in the settings file's
//   "[Link]" section and rescans, "Decline" records that the question is not asked again,
//   "Dismiss" leaves it for this run. Nothing is used before the "Accept". A question whose
//   switches have all left the bus before the answer is taken back, and asked again when
//   one comes back.
// - a switch that cannot be opened (no udev rule, another user's seat): said once per run
//   and reason, with where to read about permissions; taken back once no switch fails so.
//
// Fed after every whole-bus scan, whoever started it (start-up, "Rescan", the device list's
// automatic rescans, a bus watcher), through the link layer's scan observer.
#pragma once

#include <wx/panel.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "notice_bar.h"
#include "vek_link.h"

class ScanNotices {
  public:
    // `rescan` scans the bus again after an "Accept".
    ScanNotices(NoticeBar* bar, std::function<void()> rescan);

    // What one whole-bus scan found.
    void Update(const std::vector<LinkCandidate>& candidates);

  private:
    void Accept(const std::string& maker);
    void Decline(const std::string& maker);

    wxWeakRef<NoticeBar> bar;
    std::function<void()> rescan;
    std::set<std::string> asked;      // the makers whose question is shown
    std::set<std::string> dismissed;  // the makers not asked again in this run
    std::set<std::string> unopened;   // the reasons whose notice is shown
};

// The question about switches made by `maker`, found with these Ids (-1: none known).
Notice unknown_maker_notice(const std::string& maker, const std::vector<int32_t>& ids,
                            std::function<void()> accept, std::function<void()> decline,
                            std::function<void()> dismiss);
// The notice about switches that cannot be opened for `reason`.
Notice cannot_open_notice(const std::string& reason, const std::vector<LinkCandidate>& switches);
