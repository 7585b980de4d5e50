// The bridge's log lines.
#include "bridge_log.h"

#include <cstdio>
#include <utility>

BridgeLog::BridgeLog(std::string program_name, bool verbose_lines, Sink line_sink)
    : program(std::move(program_name)), verbose(verbose_lines), sink(std::move(line_sink)) {}

void BridgeLog::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sink) {
        sink(text);
        return;
    }
    const std::string line = program + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void BridgeLog::Verbose(const std::string& text) {
    if (verbose) Line(text);
}
