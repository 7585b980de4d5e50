// Time stamps of the programs without a window, in local time with milliseconds.
#pragma once

#include <chrono>
#include <string>

// RFC 3339 with the UTC offset, as JSON output and event logs carry it:
// "2026-12-16T09:15:02.123+01:00" ("+00:00" in UTC).
std::string time_stamp_rfc3339(std::chrono::system_clock::time_point when);

// The same without the offset, as vekctl's text lines show it: "2026-12-16T09:15:02.123".
std::string time_stamp_local(std::chrono::system_clock::time_point when);
