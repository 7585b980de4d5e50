// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vek_test {

// A fresh empty folder under the system's temporary folder, removed on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    std::filesystem::path dir_;
};

// Collects what the process writes to its standard error (file descriptor 2) from
// construction until Finish, the warnings that GLib, GTK and Pango print included.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();  // finishes, if Finish was not called
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Puts standard error back and returns what was written meanwhile (also passed on to
    // the real standard error, so a test's log keeps it).
    std::string Finish();

  private:
    int saved_fd_ = -1;
    std::FILE* file_ = nullptr;
};

// Checks the condition every few milliseconds until it holds or the bound has passed;
// whether it held. The bound is generous by default: the machine may be loaded.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = std::chrono::seconds(20));

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Runs a command line with /bin/sh, as a user types it; its standard output, with
// "<exit status N>" after it when it did not end with status 0.
std::string shell_output(const std::string& command);

}  // namespace vek_test
