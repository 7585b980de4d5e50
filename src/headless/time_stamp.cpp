#include "time_stamp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Local date and time to the millisecond, and the tm it was made from.
std::string local_text(std::chrono::system_clock::time_point when, std::tm* local) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    const auto whole = floor<seconds>(since_epoch);
    const std::time_t secs = static_cast<std::time_t>(whole.count());
    const int millis = static_cast<int>((since_epoch - whole).count());
    *local = std::tm{};
    localtime_r(&secs, local);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", millis);
    return buf;
}

}  // namespace

std::string time_stamp_local(std::chrono::system_clock::time_point when) {
    std::tm local{};
    return local_text(when, &local);
}

std::string time_stamp_rfc3339(std::chrono::system_clock::time_point when) {
    std::tm local{};
    std::string text = local_text(when, &local);
    // tm_gmtoff: seconds east of UTC, daylight saving time included.
    const long offset = local.tm_gmtoff;
    // Offsets lie within a day; the clamp only bounds the text.
    const int minutes =
        static_cast<int>(std::min((offset < 0 ? -offset : offset) / 60, 24L * 60 - 1));
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text + zone;
}
