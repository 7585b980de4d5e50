// A program started by a test as a user would start it, and the emulator's control channel
// of a demo program: shared by the tests that run the bridge and vekctl as processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vek_test {

// A child process with its standard output and error in one file. Killed (SIGKILL) at
// destruction unless it ended.
class ChildProcess {
  public:
    // file_size_limit: RLIMIT_FSIZE of the child in bytes (0: none), as a full disk for the
    // files it writes.
    ChildProcess(const std::vector<std::string>& argv, const std::string& out_path,
                 unsigned long long file_size_limit = 0);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int sig);
    // Waits (with a bound) for the end; true when it ended.
    bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
    int ExitCode() const;
    std::string Output() const;

  private:
    std::string out;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// One command on a demo program's emulator control socket; its reply line ("no
// connection" when the socket does not answer).
std::string sim_control(const std::string& socket_path, const std::string& command);

}  // namespace vek_test
