// Looks at the switches that did not answer in time, each on a thread of its own, for a
// program whose polling thread must not wait for them again (the window). Each look is a
// scan's (vek_look_at_switch: open, the scan's reads), made every `interval` until every
// transfer of one look answers within the bound; then the path is handed back
// (TakeAnswered) and its thread ends. The handle a look opens is its own, closed by its
// thread when the look is over: the scan never opens a path that is being looked at, and
// never closes a probe's handle.
//
// One thread per path at most, and none left behind: a path forgotten (gone from the bus)
// ends its thread after the transfer it may be waiting for; the destructor waits for every
// such transfer (hidraw ends each within 5 s). The calls come from one thread (the one that
// owns the device list); the probes run on their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VekProber {
  public:
    VekProber(std::chrono::milliseconds bound, std::chrono::milliseconds interval);
    ~VekProber();
    VekProber(const VekProber&) = delete;
    VekProber& operator=(const VekProber&) = delete;

    // Starts looking at the switch at the path (its serial number gives the Id); nothing
    // when it is looked at already.
    void Probe(const std::string& path, int32_t id);
    // Stops looking at the path, without waiting for a transfer that runs.
    void Forget(const std::string& path);
    // The paths that answered in time since the last call, each once; they are no longer
    // looked at.
    std::vector<std::string> TakeAnswered();

    bool Probing(const std::string& path) const;
    // Threads that run or have not been waited for yet (for the tests' leak checks).
    size_t Threads() const;

  private:
    struct Look;
    void Run(Look* look);
    void Reap();  // with the mutex held

    const std::chrono::milliseconds bound;
    const std::chrono::milliseconds interval;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::unique_ptr<Look>> looks;    // looked at, or answered and not yet taken
    std::vector<std::unique_ptr<Look>> retired;  // forgotten; the thread may still run
    std::vector<std::string> answered;
};
