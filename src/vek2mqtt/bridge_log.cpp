// The bridge's log lines.
#include "bridge_log.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

void hex_byte(std::string* out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    *out += buf;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8_sequence(const std::string& text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    if (cp >= 0x80 && cp <= 0x9f) return 0;  // C1 controls
    return n;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = c >= 0x80 ? utf8_sequence(text, i) : 0;
        if (n == 0) {
            hex_byte(&out, c);
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

BridgeLog::BridgeLog(std::string program_name, bool verbose_lines, Sink line_sink)
    : program(std::move(program_name)), verbose(verbose_lines), sink(std::move(line_sink)) {}

void BridgeLog::Line(const std::string& text) {
    const std::string shown = printable(text);
    std::lock_guard<std::mutex> lock(mutex);
    if (sink) {
        sink(shown);
        return;
    }
    const std::string line = program + ": " + shown + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void BridgeLog::Verbose(const std::string& text) {
    if (verbose) Line(text);
}

void RateLimitedLines::Line(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    FlushLocked(now);
    if (told < per_window) {
        ++told;
        log->Line(text);
        return;
    }
    ++held;
    last_held = text;
}

void RateLimitedLines::Flush() {
    std::lock_guard<std::mutex> lock(mutex);
    FlushLocked(std::chrono::steady_clock::now());
}

void RateLimitedLines::FlushLocked(std::chrono::steady_clock::time_point now) {
    if (now - window_start < window) return;
    if (held > 0) {
        log->Line(std::to_string(held) + " more like this in the last " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) +
                  " s; the last: " + last_held);
    }
    window_start = now;
    told = 0;
    held = 0;
    last_held.clear();
}
