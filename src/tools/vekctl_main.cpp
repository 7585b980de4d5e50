// vekctl on the machine's USB HID devices.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "vekctl.h"

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { stop_requested.store(true); }

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const std::vector<std::string> args(argv + 1, argv + argc);
    vekctl::Runtime runtime;
    runtime.stop = &stop_requested;
    return vekctl::vekctl_run(args, std::cout, std::cerr, runtime);
}
