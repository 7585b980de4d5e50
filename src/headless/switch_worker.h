// One switch's transfers, on a thread of their own. The worker looks at its switch as a scan
// does (open, identify), polls it every poll interval, runs the operations it is given in the
// order given between its polls, and closes it: it is the only owner of the switch's device
// object and handle, so no lock is ever held across a transfer and a handle is closed only
// when no transfer runs on it. It never waits for the loop thread, and the loop thread
// never waits for it (but in its destructor): whatever it has to tell goes into the outbox
// as WorkerNews, which LiveDevices reads on the loop thread.
//
// A transfer that fails, or answers later than the answer bound, makes the worker close the
// switch and look at it again (after `retry`, then every `look_interval`) until a look
// answers in time; meanwhile operations come back NotAnswering at once. One thread per
// switch for as long as the switch is on the bus, however long it does not answer.
//
// Operations (see LiveDevices::Run, which is how programs give them): any function of the
// device object, e.g.
//
//     auto words = std::make_shared<ConfigWords>();
//     devices.Run(id, [words](VekDevice& d) { words->ok = d.ReadConfig(&words->hw, ...); },
//                 [words](const SwitchOutcome& o) { if (o.status == ...Done) publish(*words); });
//
// The operation runs on the worker thread: it may make any transfers with the device, must
// not keep the reference, and must not touch the settings, the sets or anything else of the
// loop thread. The completion runs later on the loop thread and reads what the operation
// left in the state both share (the outbox orders the two, so no lock is needed).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vek_device.h"
#include "vek_interfaces.h"
#include "vek_switch_look.h"

// What an operation came to, told on the loop thread.
struct SwitchOutcome {
    enum class Status {
        Done,          // the operation ran (whatever it found; it says so itself)
        NotAnswering,  // not run: the switch was not answering when its turn came, or it went
        Expired,       // not run: it waited past its deadline
        NoSwitch,      // not run: no switch of that Id is on the bus
    };
    Status status = Status::Done;
    // With a poll after the operation: the lines (bit per line 0..11) whose output, and whose
    // counter, that poll reported to the sink. A line not among them is as the set shows it.
    uint16_t outputs_reported = 0;
    uint16_t counts_reported = 0;
};

using SwitchOperation = std::function<void(VekDevice& device)>;
using SwitchCompletion = std::function<void(const SwitchOutcome& outcome)>;

struct SwitchJob {
    SwitchOperation operation;
    SwitchCompletion done;  // may be empty
    // Not run (Expired) when its turn comes later than this.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool poll_after = false;  // poll the switch right after the operation (its state as it is now)
};

// One change call of a poll (what VekDevice::PollChanges told its control set).
struct PollCall {
    enum class Kind { Input, Output, Counter };
    Kind kind = Kind::Output;
    int index = 0;
    int value = 0;  // on (0/1) for Input and Output, the counter for Counter
};

struct PollRecord {
    std::vector<PollCall> calls;
    bool full = false;  // the poll reported every line and counter (a new device object's first)
};

// What a worker tells the loop, in the order it happened.
struct WorkerNews {
    enum class Kind {
        Answering,     // opened (or its Id changed): id, info_word, hw_word
        Polled,        // a poll that reported something: poll
        NotAnswering,  // closed: a transfer failed or took too long
        LookFailed,    // a look did not open it: look, error
        Done,          // an operation ended: status, done, and with a poll after, poll
    };
    Kind kind = Kind::Polled;
    uint64_t worker = 0;
    int32_t id = 0;  // the device's Id as the worker knows it now
    uint32_t info_word = 0;
    uint32_t hw_word = 0;
    PollRecord poll;
    bool polled = false;  // Done: a poll after the operation answered
    VekSwitchLook::Outcome look = VekSwitchLook::Outcome::NotAnswering;
    std::string error;
    SwitchOutcome::Status status = SwitchOutcome::Status::Done;
    SwitchCompletion done;
};

// Where the workers leave their news: any thread posts, the loop thread takes. An eventfd is
// readable while news waits.
class WorkerOutbox {
  public:
    WorkerOutbox();
    ~WorkerOutbox();
    WorkerOutbox(const WorkerOutbox&) = delete;
    WorkerOutbox& operator=(const WorkerOutbox&) = delete;

    void Post(WorkerNews news);
    // Everything posted so far, oldest first; clears the eventfd.
    std::deque<WorkerNews> TakeAll();
    int Fd() const { return fd; }

  private:
    int fd = -1;
    std::mutex mutex;
    std::deque<WorkerNews> news;
};

class SwitchWorker {
  public:
    struct Timing {
        std::chrono::milliseconds poll_interval{200};
        // A transfer that takes longer (answering or failing) counts as not answering.
        std::chrono::milliseconds answer_bound{1000};
        std::chrono::milliseconds retry{1000};          // first look after losing the switch
        std::chrono::milliseconds look_interval{2000};  // later looks
    };

    // Starts the thread, which looks at the switch at once. `key` names the worker in its
    // news; `id` is the one the switch's serial number gives.
    SwitchWorker(uint64_t key, std::string path, int32_t id, Timing timing, WorkerOutbox* outbox);
    // Stops the thread and waits for it: for the transfer that runs, if any.
    ~SwitchWorker();
    SwitchWorker(const SwitchWorker&) = delete;
    SwitchWorker& operator=(const SwitchWorker&) = delete;

    // Appends a job; it runs after the jobs before it, between two polls.
    void Submit(SwitchJob job);
    void SetPollInterval(std::chrono::milliseconds interval);
    // Asks the thread to end after the transfer it may be waiting for; jobs still queued come
    // back NotAnswering. Returns at once.
    void Stop();
    // The thread has ended (after Stop): the destructor does not wait.
    bool Finished() const { return finished.load(); }
    // When the transfer (or the open) that runs now started; nullopt while none runs.
    std::optional<std::chrono::steady_clock::time_point> BusySince() const;

    uint64_t Key() const { return key; }
    const std::string& Path() const { return path; }
    int32_t ListedId() const { return listed_id; }

  private:
    // The worker's own control set: records what a poll reports, for the loop to replay.
    class Recorder : public VekCtrlsetInterface {
      public:
        Recorder() : VekCtrlsetInterface(nullptr, 0) {}
        void SetInputState(int index, bool on) override;
        void SetOutputState(int index, bool on) override;
        void SetCounterValue(int index, int value) override;
        void RefreshTitle() override {}
        void RebuildControls() override {}
        PollRecord* target = nullptr;
    };

    void Run();
    void RunJob(SwitchJob& job);
    void Look();
    // One poll of the open device into the record; false (and the switch lost) when it did
    // not answer in time.
    bool PollInto(PollRecord* record);
    void Lose();
    void Adopt(std::unique_ptr<VekDevice> dev);
    // Runs one step of transfers with the busy clock set; whether it ended within the bound.
    template <class Step>
    bool InTime(Step step);
    void Post(WorkerNews news);

    const uint64_t key;
    const std::string path;
    const int32_t listed_id;
    const Timing timing;
    WorkerOutbox* const outbox;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<SwitchJob> jobs;               // guarded by mutex
    bool stop = false;                        // guarded by mutex
    std::chrono::milliseconds poll_interval;  // guarded by mutex

    std::atomic<int64_t> busy_since{0};  // steady clock ticks; 0: no transfer runs
    std::atomic<bool> finished{false};

    // The worker thread's own.
    Recorder recorder;
    std::unique_ptr<VekDevice> device;
    int32_t id;
    uint32_t info_word = 0;
    uint32_t hw_word = 0;
    std::chrono::steady_clock::time_point next_poll{};
    std::chrono::steady_clock::time_point next_look{};

    std::thread thread;  // last: started once everything above is set up
};
