// The event log: JSON Lines appended with one write per line.
#include "event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "json_text.h"
#include "topics.h"

EventLog::~EventLog() {
    if (fd >= 0) close(fd);
}

bool EventLog::Open(const std::string& file, std::string* error) {
    const int opened = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (opened < 0) {
        *error = "the event log " + json_string(file) + " cannot be opened: " + std::strerror(errno);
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

const char* EventLog::KindName(Kind kind) {
    switch (kind) {
        case Kind::Output:
            return "output";
        case Kind::Input:
            return "input";
        case Kind::Count:
            return "count";
        case Kind::Connected:
            return "connected";
        case Kind::Disconnected:
            break;
    }
    return "disconnected";
}

std::string EventLog::Timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(when);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch())
                      .count() %
                  1000;
    if (millis < 0) millis += 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;  // seconds east of UTC
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return out;
}

bool EventLog::Write(const std::string& node, int32_t id, const std::string& name, Kind kind,
                     int line, int value) {
    if (fd < 0) return true;
    std::string text = "{\"ts\":\"" + Timestamp(std::chrono::system_clock::now()) +
                       "\",\"node\":" + json_string(node) + ",\"switch\":\"" +
                       Topics::IdText(id) + "\",\"name\":" + json_string(name) + ",\"kind\":\"" +
                       KindName(kind) + "\",\"line\":";
    text += (kind == Kind::Connected || kind == Kind::Disconnected) ? std::string("null")
                                                                     : std::to_string(line);
    text += ",\"value\":";
    text += kind == Kind::Count ? std::to_string(value) : std::string(json_bool(value != 0));
    text += "}\n";
    for (;;) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(text.size());
    }
}
