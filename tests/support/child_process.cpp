// Child processes of the tests, and the emulator's control channel.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "test_support.h"

namespace vek_test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& out_path,
                           unsigned long long file_size_limit)
    : out(out_path) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        if (file_size_limit != 0) {
            const rlimit limit{static_cast<rlim_t>(file_size_limit),
                               static_cast<rlim_t>(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    close(fd);
}

ChildProcess::~ChildProcess() {
    if (pid > 0 && !ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

void ChildProcess::Signal(int sig) {
    if (pid > 0 && !ended) kill(pid, sig);
}

bool ChildProcess::Wait(std::chrono::milliseconds bound) {
    if (ended) return true;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ended) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended;
}

int ChildProcess::ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string ChildProcess::Output() const { return read_file(out); }

std::string sim_control(const std::string& socket_path, const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "no connection";
    }
    const std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return "no write";
    }
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    close(fd);
    return reply;
}

}  // namespace vek_test
