// The queue of commands between the MQTT client's network thread and the loop thread that
// owns the devices. The network thread pushes; every push wakes the loop at once (an
// eventfd the loop waits on), so a command is carried out when it arrives, not at the next
// tick. Only commands wait here, and only so many: what the bridge itself must do (publish
// everything after a connect or at Home Assistant's birth, a stop, a reload) is a flag the
// loop reads when it is woken (Wake), so it is never refused and never piles up.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

struct RequestMessage;

struct BridgeEvent {
    enum class Kind {
        SetOutput,      // a switch's output line: id, line, on
        ResetCounters,  // id
        Request,        // a request (see requests.h)
    } kind = Kind::SetOutput;
    int32_t id = 0;
    int line = -1;
    bool on = false;
    std::chrono::steady_clock::time_point arrived{};
    std::shared_ptr<const RequestMessage> request{};  // Request
};

class CommandQueue {
  public:
    CommandQueue();
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Appends and wakes the loop. Any thread. False (and nothing queued) when kMaxEvents
    // events are waiting already: a flood of commands cannot grow the queue without bound.
    bool Push(const BridgeEvent& event);
    static constexpr size_t kMaxEvents = 1024;
    // Wakes the loop without an event (its flags: a connect, a birth message, a stop or a
    // reload). Any thread; also safe in a signal handler.
    void Wake();

    // Loop thread: takes the first event; false when the queue is empty.
    bool Pop(BridgeEvent* event);

    // The eventfd the loop waits on (readable after a push or a wake-up), and the reading
    // of the wake-ups once it is readable.
    int Fd() const { return fd; }
    void Drain();

  private:
    int fd = -1;
    std::mutex mutex;
    std::deque<BridgeEvent> events;
};
