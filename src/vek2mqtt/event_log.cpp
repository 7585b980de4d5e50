// The event log: JSON Lines appended with one write per line.
#include "event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_text.h"
#include "time_stamp.h"
#include "topics.h"

EventLog::~EventLog() {
    if (fd >= 0) close(fd);
}

bool EventLog::Open(const std::string& file, std::string* error) {
    const int opened = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (opened < 0) {
        *error =
            "the event log " + json_string(file) + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (fd >= 0) close(fd);
    fd = opened;
    path = file;
    return true;
}

bool EventLog::Reopen(std::string* error) {
    if (path.empty()) return true;
    return Open(path, error);
}

bool EventLog::Write(const std::string& node, const std::string& name, const SwitchChange& change,
                     std::string* notice) {
    if (notice != nullptr) notice->clear();
    if (fd < 0) return true;
    using K = SwitchChange::Kind;
    std::string text = "{\"ts\":\"" + time_stamp_rfc3339(std::chrono::system_clock::now()) +
                       "\",\"node\":" + json_string(node) + ",\"switch\":\"" +
                       Topics::IdText(change.id) + "\",\"name\":" + json_string(name) +
                       ",\"kind\":\"" + switch_change_kind_name(change.kind) + "\",\"line\":";
    const bool link = change.kind == K::Connected || change.kind == K::Disconnected;
    text += link ? std::string("null") : std::to_string(change.line);
    text += ",\"value\":";
    if (change.kind == K::Count)
        text += std::to_string(change.value);
    else
        text += json_bool(link ? change.kind == K::Connected : change.on);
    text += "}\n";
    // Appended at the end: where the file ends now is where the line starts.
    const off_t start = lseek(fd, 0, SEEK_END);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A short write sets no errno; the write of the rest says why (ENOSPC, EFBIG).
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == text.size()) {
        if (lost > 0 && notice != nullptr)
            *notice = "the event log " + json_string(path) + " is written again; " +
                      std::to_string(lost) + (lost == 1 ? " event was" : " events were") + " lost";
        lost = 0;
        return true;
    }
    // Half a line would glue the next one to it: the part written is taken back.
    if (done > 0 && start >= 0 && ftruncate(fd, start) != 0) {
        // Not taken back: the next line starts on a line of its own at least.
        [[maybe_unused]] ssize_t n = write(fd, "\n", 1);
    }
    if (lost++ == 0 && notice != nullptr)
        *notice = "the event log " + json_string(path) + " cannot be written (" +
                  std::strerror(error) + "): events are lost until it can be written again";
    return false;
}
