// The device side of a long-running program without a window (the MQTT bridge, "vekctl
// watch"), where a switch that stops answering must hold up nothing but its own lines.
// Each switch on the bus gets a SwitchWorker: a thread that owns the switch's device object
// and makes all its transfers (its looks, its polls every poll interval, and the operations
// it is given, in order). The loop thread owns everything else: the sets (one per Id, as
// HeadlessDevices has them), the sink, the settings and the look at the bus, which lists
// the switches by their USB strings without opening any (so without a transfer).
//
// The loop never waits for a transfer. It calls, from its own event loop:
//
//     LiveDevices devices(timing);
//     devices.SetSink([](const SwitchChange& c) { ... });  // every change, on the loop
//     devices.SetBusWatcher(VekBusWatcher::Create());
//     devices.Rescan();
//     loop: wait for Fd() (readable when workers have news), with a timeout of kTick:
//           devices.Dispatch();   // replays the workers' polls into the sets; completions
//           devices.Tick();       // every kTick: hung transfers, the bus watcher, retired threads
//     a command: devices.Run(id, [line, on](VekDevice& d) { d.SetOutput(line, on); },
//                            [](const SwitchOutcome& o) { ... }, {deadline, poll_after});
//
// A switch whose transfer has not ended within the answer bound is told "disconnected" at
// once by Tick, while the transfer still runs; its worker closes it when the transfer ends
// and looks at it again on its own until it answers in time, and it is "connected" again
// from that answer on (its first poll then reports what changed meanwhile, as HeadlessCtrlset
// tells it). A switch that leaves the bus ends its worker: the thread ends after the
// transfer it may be waiting for, and Tick waits for it only once it has ended.
//
// Two switches of one Id: the set follows the first that answers; the other takes over when
// that one stops answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless_ctrlset.h"
#include "switch_worker.h"
#include "vek_bus_watcher.h"
#include "vek_link.h"

struct SwitchJobOptions {
    // Not run when its turn comes later than this (a relay must not switch long after
    // someone asked).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Poll right after the operation: the sink hears the switch as it is now (a line the
    // operation switched is reported whether or not it changed; see SwitchOutcome).
    bool poll_after = false;
};

class LiveDevices {
  public:
    using Timing = SwitchWorker::Timing;
    // How often Tick wants to be called: hung transfers are told within the answer bound and
    // this.
    static constexpr std::chrono::milliseconds kTick{100};

    explicit LiveDevices(Timing timing = {});
    // Stops every worker and waits for their threads (for a transfer that runs: hidraw ends
    // each within 5 s). Completions still to come are dropped without a call.
    ~LiveDevices();
    LiveDevices(const LiveDevices&) = delete;
    LiveDevices& operator=(const LiveDevices&) = delete;

    // Every change of every switch, on the loop thread, from Dispatch, Tick and Rescan. The
    // sink may read the sets and call Run; it must not destroy this object.
    void SetSink(SwitchChangeSink sink);
    // Tick asks it whether a switch arrived or left, and looks at the bus when one did.
    void SetBusWatcher(std::unique_ptr<VekBusWatcher> watcher);
    // Without a bus watcher: which Ids Tick looks at the bus for, every look interval, while
    // no switch of theirs is on it. Unset: every Id that has a set.
    void LookFor(std::optional<std::vector<int32_t>> ids);
    // Every worker polls its switch at this interval from now on.
    void SetPollInterval(std::chrono::milliseconds interval);

    // Looks at the bus now: a worker for each usable switch that has none (it opens the
    // switch on its own thread), none for a switch that left; and a set for every Id the
    // settings show always. Also after a reload of the settings (manufacturer strings,
    // "Show = Ignore").
    void Rescan();
    // The family's devices as the last rescan listed them (with their USB strings).
    const std::vector<LinkCandidate>& Listing() const { return last_listing; }
    // Every kTick: the bus watcher, transfers that have not ended within the answer bound,
    // the look for missing Ids, the threads of switches that left.
    void Tick();
    // Readable while news from the workers waits for Dispatch.
    int Fd() const { return outbox.Fd(); }
    // Takes in what the workers did: pairs switches that answer, replays their polls into the
    // sets (so the sink hears of every change), and runs the completions.
    void Dispatch();

    // Runs the operation on the worker of the Id's switch, after what is queued there, then
    // done (may be empty) on the loop thread from a later Dispatch, exactly once (unless this
    // object goes first). False when no switch of the Id answers now: done then comes with
    // NotAnswering or NoSwitch, also from a later Dispatch.
    bool Run(int32_t id, SwitchOperation operation, SwitchCompletion done,
             SwitchJobOptions options = {});

    // The set of the Id, or null.
    HeadlessCtrlset* Set(int32_t id) const { return sets.Find(id); }
    // Every set in the order of creation: each switch found, and each Id shown always.
    std::vector<HeadlessCtrlset*> Sets() const;
    // The switches of the last look at the bus, in bus order, with why each is or is not
    // used (the workers' looks add CannotOpen, NoInfoWord and NotAnswering).
    std::vector<LinkCandidate> BusDevices() const;
    // Worker threads that run or have not been waited for yet.
    size_t Threads() const { return workers.size() + retiring.size(); }

  private:
    struct Worker {
        std::unique_ptr<SwitchWorker> thread;
        int32_t id = 0;  // the Id its device answers to now
        bool answering = false;
        // What its last look found, when it did not open the switch.
        std::optional<VekSwitchLook::Outcome> look;
        std::string look_error;
    };

    void Start(const LinkCandidate& candidate);
    void Retire(uint64_t key);
    // The worker stopped answering: its set, if it fed one, is told, and another answering
    // worker of the Id takes the set over.
    void Unfeed(uint64_t key);
    void Feed(uint64_t key);
    void Replay(HeadlessCtrlset* set, const PollRecord& record);
    void Handle(WorkerNews& news);
    void LookForMissing();
    HeadlessCtrlset* FedSet(uint64_t key) const;

    Timing timing;
    WorkerOutbox outbox;  // before the workers: they post to it until they are gone
    HeadlessCtrlsetCollection sets{nullptr};
    SwitchChangeSink sink;
    std::unique_ptr<VekBusWatcher> bus_watcher;
    std::optional<std::vector<int32_t>> look_for;

    uint64_t next_key = 1;
    std::map<uint64_t, Worker> workers;
    std::map<int32_t, uint64_t> feeding;  // Id -> the worker whose device the set follows
    std::vector<std::unique_ptr<SwitchWorker>> retiring;
    std::vector<LinkCandidate> last_listing;
    bool scanned = false;
    std::chrono::steady_clock::time_point next_missing_look{};

    // While a completion's poll is replayed: the Id, and what the sink heard of it.
    int32_t tracked_id = -1;
    uint16_t tracked_outputs = 0;
    uint16_t tracked_counts = 0;
};
