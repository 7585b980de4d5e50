// The bridge's log: one line per notable event (connects, switches found and lost, rejected
// commands) on standard error, so the systemd journal has it; with --verbose also one line
// per message published. Lines come whole from any thread.
#pragma once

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
