// The event log (--event-log FILE): an append-only history of every change, one JSON
// object per line: "ts" (RFC 3339 with milliseconds and the UTC offset), "node", "switch"
// (the Id, "%04x"), "name", "kind" (output, input, count, connected, disconnected), "line"
// (0..11, null for connected and disconnected) and "value" (true/false for a line and for
// connected/disconnected, the number for a count). Each line is written whole with one
// write on a file opened for appending, so nothing waits in a buffer and a rotated file is
// never written in part; Reopen (on SIGHUP) starts the new file after logrotate moved the
// old one. A line that cannot be written whole (a full disk, a file size limit) is taken
// back out of the file: it holds whole lines only, and the next line starts a line of its
// own once there is room again.
#pragma once

#include <cstdint>
#include <string>

#include "headless_ctrlset.h"

class EventLog {
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Opens (creating when missing) the file for appending. False with a message when it
    // cannot be opened; the log stays closed then.
    bool Open(const std::string& path, std::string* error);
    // Opens the same path again; on failure the old file stays in use and the message says
    // why.
    bool Reopen(std::string* error);
    bool IsOpen() const { return fd >= 0; }

    // One change of the switch named name, now. False when the line could not be written
    // whole (it is then not in the file). notice (may be null) gets a line for the
    // program's log when the log's state changes: the first event lost (with the reason),
    // and the first written again after that (with the number lost); else it is emptied.
    bool Write(const std::string& node, const std::string& name, const SwitchChange& change,
               std::string* notice = nullptr);

  private:
    std::string path;
    int fd = -1;
    uint64_t lost = 0;  // events lost since the last one written
};
