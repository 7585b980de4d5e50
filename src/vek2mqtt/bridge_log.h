// The bridge's log: one line per notable event (connects, switches found and lost, rejected
// commands) on standard error, so the systemd journal has it; with --verbose also one line
// per message published. Lines come whole from any thread, and nothing unprintable reaches
// the journal or a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// are written as \xNN.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

class BridgeLog {
  public:
    // Every line goes to the sink; the default writes "<program>: <text>\n" to stderr.
    using Sink = std::function<void(const std::string& line)>;
    explicit BridgeLog(std::string program = "vek2mqtt", bool verbose = false, Sink sink = {});

    void Line(const std::string& text);
    void Verbose(const std::string& text);
    bool IsVerbose() const { return verbose; }
    void SetVerbose(bool on) { verbose = on; }

  private:
    std::string program;
    bool verbose;
    Sink sink;
    std::mutex mutex;
};

// The text with every control character (U+0000..U+001F, U+007F..U+009F) and every byte
// that is not part of well-formed UTF-8 written as \xNN.
std::string printable(const std::string& text);

// Lines that others can cause as often as they like (a message the bridge ignores): the
// first few of each window are told, the rest are counted and told in one line once the
// window is over. Any thread.
class RateLimitedLines {
  public:
    RateLimitedLines(BridgeLog* log, int per_window, std::chrono::milliseconds window)
        : log(log), per_window(per_window), window(window) {}

    void Line(const std::string& text);
    // Tells the count of lines held back once their window is over (the loop calls it at
    // every tick).
    void Flush();

  private:
    void FlushLocked(std::chrono::steady_clock::time_point now);

    BridgeLog* log;
    const int per_window;
    const std::chrono::milliseconds window;
    std::mutex mutex;
    std::chrono::steady_clock::time_point window_start{};
    int told = 0;
    int held = 0;
    std::string last_held;
};
