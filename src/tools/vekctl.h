// vekctl: the command-line tool for scripts. The commands run in-process through
// vekctl_run, which takes the arguments (without the program name) and two output streams
// and returns the exit status: 0 success, 1 device not found or not answering, 2 bad usage.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vekctl {

enum ExitCode : int { kExitOk = 0, kExitDevice = 1, kExitUsage = 2 };

struct Runtime {
    // "watch" polls until this flag is set (by the signal handler of the program).
    // Null: watch runs until every watched device has gone and no rescan finds it.
    const std::atomic<bool>* stop = nullptr;
    // Time between two polls of each switch that "watch" follows.
    std::chrono::milliseconds poll_interval{200};
    // Called on every turn of "watch"'s loop, at least every 10 ms, once every watched
    // switch has answered (tests use it to drive the devices).
    std::function<void()> on_tick;
    // Program name used in messages and in the help text.
    std::string program = "vekctl";
    // With a broker: how long to wait for the broker, and for a node's answer.
    std::chrono::milliseconds broker_wait{10000};
    std::chrono::milliseconds answer_wait{10000};
};

int vekctl_run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Runtime& runtime = {});

// Makes SIGINT and SIGTERM set the returned flag (for Runtime::stop) instead of ending the
// program, so "watch" ends cleanly with status 0.
const std::atomic<bool>* install_stop_signals();

// The help text (what --help prints).
std::string help_text(const std::string& program);
// The version line (what --version prints): the program's name and the project's version.
std::string version_text(const std::string& program);

// Reads a device Id typed in hexadecimal (as the program shows it, "%04x"). Accepts the
// signed range and, without a minus sign, the full 32-bit pattern ("ffffffff" is -1).
bool parse_device_id(const std::string& text, int32_t* id);

}  // namespace vekctl
