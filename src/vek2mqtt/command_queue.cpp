// The queue between the network thread and the loop thread, woken through an eventfd.
#include "command_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

CommandQueue::CommandQueue() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without it the loop could not be woken; there is nothing sensible to go on with.
    if (fd < 0) std::abort();
}

CommandQueue::~CommandQueue() { close(fd); }

bool CommandQueue::Push(const BridgeEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (events.size() >= kMaxEvents) return false;
        events.push_back(event);
    }
    Wake();
    return true;
}

void CommandQueue::Wake() {
    const uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 wake-ups; a failed write leaves it readable.
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

void CommandQueue::Drain() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
}

bool CommandQueue::Pop(BridgeEvent* event) {
    std::lock_guard<std::mutex> lock(mutex);
    if (events.empty()) return false;
    *event = events.front();
    events.pop_front();
    return true;
}
