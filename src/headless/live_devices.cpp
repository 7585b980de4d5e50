// The loop side of the switch workers: the look at the bus, the sets, the news of the
// workers, and the watch over transfers that do not end in time.
#include "live_devices.h"

#include <algorithm>
#include <utility>

#include "device_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

bool usable(const LinkCandidate& c) {
    return c.verdict == LinkVerdict::Usable && show_mode(device_settings(c.id)) != ShowMode::Ignore;
}

}  // namespace

LiveDevices::LiveDevices(Timing worker_timing) : timing(worker_timing) {
    sets.SetSink([this](const SwitchChange& change) {
        if (change.id == tracked_id && change.line >= 0 && change.line < 12) {
            if (change.kind == SwitchChange::Kind::Output)
                tracked_outputs = uint16_t(tracked_outputs | 1u << change.line);
            if (change.kind == SwitchChange::Kind::Count)
                tracked_counts = uint16_t(tracked_counts | 1u << change.line);
        }
        if (sink) sink(change);
    });
}

LiveDevices::~LiveDevices() {
    // Every thread is asked first, so that they all end together.
    for (auto& [key, worker] : workers) worker.thread->Stop();
    workers.clear();
    retiring.clear();
}

void LiveDevices::SetSink(SwitchChangeSink change_sink) { sink = std::move(change_sink); }

void LiveDevices::SetBusWatcher(std::unique_ptr<VekBusWatcher> watcher) {
    bus_watcher = std::move(watcher);
}

void LiveDevices::LookFor(std::optional<std::vector<int32_t>> ids) { look_for = std::move(ids); }

void LiveDevices::SetPollInterval(std::chrono::milliseconds interval) {
    timing.poll_interval = interval;
    for (auto& [key, worker] : workers) worker.thread->SetPollInterval(interval);
}

std::vector<HeadlessCtrlset*> LiveDevices::Sets() const {
    std::vector<HeadlessCtrlset*> out;
    for (VekCtrlsetInterface* set : sets.ControlSets()) {
        if (auto* headless = dynamic_cast<HeadlessCtrlset*>(set)) out.push_back(headless);
    }
    return out;
}

// ---- The bus --------------------------------------------------------------------------------

void LiveDevices::Rescan() {
    if (!scanned) link_init();
    scanned = true;
    if (bus_watcher != nullptr) bus_watcher->ScanStarting();
    last_listing = link_list_switches();

    // A worker stays while its switch is listed under the Id it answers to (an Id changed
    // through it is listed so from then on) and is still to be used.
    std::vector<uint64_t> gone;
    // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
    for (const auto& entry : workers) {
        const Worker& worker = entry.second;
        const bool listed =
            std::any_of(last_listing.begin(), last_listing.end(), [&](const LinkCandidate& c) {
                return c.path == worker.thread->Path() && c.id == worker.id && usable(c);
            });
        if (!listed) gone.push_back(entry.first);
    }
    for (uint64_t key : gone) Retire(key);
    for (const LinkCandidate& c : last_listing) {
        if (!usable(c)) continue;
        const bool has_worker = std::any_of(workers.begin(), workers.end(), [&](const auto& entry) {
            return entry.second.thread->Path() == c.path;
        });
        if (!has_worker) Start(c);
    }
    for (int32_t id : always_shown_ids()) sets.ControlSetFor(id);
}

void LiveDevices::Start(const LinkCandidate& candidate) {
    const uint64_t key = next_key++;
    Worker& worker = workers[key];
    worker.id = candidate.id;
    worker.thread =
        std::make_unique<SwitchWorker>(key, candidate.path, candidate.id, timing, &outbox);
}

void LiveDevices::Retire(uint64_t key) {
    auto it = workers.find(key);
    if (it == workers.end()) return;
    if (it->second.answering) {
        it->second.answering = false;
        Unfeed(key);
    }
    it->second.thread->Stop();
    retiring.push_back(std::move(it->second.thread));
    workers.erase(it);
}

std::vector<LinkCandidate> LiveDevices::BusDevices() const {
    std::vector<LinkCandidate> seen = last_listing;
    for (LinkCandidate& c : seen) {
        if (c.verdict == LinkVerdict::Usable &&
            show_mode(device_settings(c.id)) == ShowMode::Ignore) {
            c.verdict = LinkVerdict::ShowIgnore;
            continue;
        }
        for (const auto& [key, worker] : workers) {
            if (worker.thread->Path() != c.path || worker.answering || !worker.look) continue;
            switch (*worker.look) {
                case VekSwitchLook::Outcome::CannotOpen:
                    c.verdict = LinkVerdict::CannotOpen;
                    c.open_error = worker.look_error;
                    break;
                case VekSwitchLook::Outcome::NoInfoWord:
                    c.verdict = LinkVerdict::NoInfoWord;
                    break;
                case VekSwitchLook::Outcome::NotAnswering:
                    c.verdict = LinkVerdict::NotAnswering;
                    break;
                case VekSwitchLook::Outcome::Answered:
                    break;
            }
        }
    }
    return seen;
}

// ---- Ticks ----------------------------------------------------------------------------------

void LiveDevices::Tick() {
    // Threads of switches that left, once they have ended: waiting for them costs nothing.
    std::erase_if(retiring, [](const std::unique_ptr<SwitchWorker>& w) { return w->Finished(); });

    // A transfer that has run longer than the bound: its switch is not answering from now on,
    // while the transfer still runs. The worker closes it once the transfer is over.
    const Clock::time_point now = Clock::now();
    std::vector<uint64_t> late;
    for (const auto& [key, worker] : workers) {
        const auto since = worker.thread->BusySince();
        if (worker.answering && since && now - *since > timing.answer_bound) late.push_back(key);
    }
    for (uint64_t key : late) {
        workers[key].answering = false;
        Unfeed(key);
    }

    if (bus_watcher != nullptr && scanned && bus_watcher->BusChanged()) Rescan();
    LookForMissing();
}

// With a bus watcher a switch that arrives is heard of, and a switch on the bus that does not
// answer has a worker that looks at it. Without one, the bus is looked at every look interval
// while a looked-for Id has no switch on it.
void LiveDevices::LookForMissing() {
    if (bus_watcher != nullptr || !scanned) return;
    const auto present = [this](int32_t id) {
        return std::any_of(workers.begin(), workers.end(),
                           [id](const auto& entry) { return entry.second.id == id; });
    };
    bool missing = false;
    if (look_for.has_value()) {
        missing = !std::all_of(look_for->begin(), look_for->end(), present);
    } else {
        for (const HeadlessCtrlset* set : Sets()) missing = missing || !present(set->GetId());
    }
    const Clock::time_point now = Clock::now();
    if (!missing) {
        next_missing_look = now + timing.look_interval;
        return;
    }
    if (now < next_missing_look) return;
    next_missing_look = now + timing.look_interval;
    Rescan();
}

// ---- The workers' news --------------------------------------------------------------------

void LiveDevices::Dispatch() {
    std::deque<WorkerNews> all = outbox.TakeAll();
    for (WorkerNews& news : all) Handle(news);
}

HeadlessCtrlset* LiveDevices::FedSet(uint64_t key) const {
    const auto it = workers.find(key);
    if (it == workers.end() || !it->second.answering) return nullptr;
    const auto fed = feeding.find(it->second.id);
    if (fed == feeding.end() || fed->second != key) return nullptr;
    return sets.Find(it->second.id);
}

void LiveDevices::Handle(WorkerNews& news) {
    const auto it = workers.find(news.worker);
    Worker* worker = it != workers.end() ? &it->second : nullptr;
    switch (news.kind) {
        case WorkerNews::Kind::Answering:
            if (worker == nullptr) return;
            if (worker->answering && worker->id != news.id) {  // its Id changed
                worker->answering = false;
                Unfeed(news.worker);
            }
            worker->id = news.id;
            worker->answering = true;
            worker->look.reset();
            VekDevice::SyncModuleTypes(news.id, news.hw_word);
            Feed(news.worker);
            return;
        case WorkerNews::Kind::Polled:
            if (HeadlessCtrlset* set = FedSet(news.worker)) {
                Replay(set, news.poll);
                if (news.poll.full) set->FirstPollDone();
            }
            return;
        case WorkerNews::Kind::NotAnswering:
            if (worker == nullptr || !worker->answering) return;
            worker->answering = false;
            Unfeed(news.worker);
            return;
        case WorkerNews::Kind::LookFailed:
            if (worker == nullptr) return;
            worker->look = news.look;
            worker->look_error = news.error;
            return;
        case WorkerNews::Kind::Done: {
            SwitchOutcome outcome;
            outcome.status = news.status;
            if (news.polled) {
                if (HeadlessCtrlset* set = FedSet(news.worker)) {
                    tracked_id = news.id;
                    tracked_outputs = 0;
                    tracked_counts = 0;
                    Replay(set, news.poll);
                    if (news.poll.full) set->FirstPollDone();
                    outcome.outputs_reported = tracked_outputs;
                    outcome.counts_reported = tracked_counts;
                    tracked_id = -1;
                }
            }
            if (news.done) news.done(outcome);
            return;
        }
    }
}

void LiveDevices::Replay(HeadlessCtrlset* set, const PollRecord& record) {
    for (const PollCall& call : record.calls) {
        switch (call.kind) {
            case PollCall::Kind::Input:
                set->SetInputState(call.index, call.value != 0);
                break;
            case PollCall::Kind::Output:
                set->SetOutputState(call.index, call.value != 0);
                break;
            case PollCall::Kind::Counter:
                set->SetCounterValue(call.index, call.value);
                break;
        }
    }
}

// The set of the worker's Id follows it, unless another answering worker feeds it already.
void LiveDevices::Feed(uint64_t key) {
    const Worker& worker = workers.at(key);
    const auto fed = feeding.find(worker.id);
    if (fed != feeding.end() && fed->second != key) {
        const auto other = workers.find(fed->second);
        if (other != workers.end() && other->second.answering && other->second.id == worker.id)
            return;
    }
    feeding[worker.id] = key;
    auto* set = dynamic_cast<HeadlessCtrlset*>(sets.ControlSetFor(worker.id));
    if (set != nullptr) set->Answering();
}

void LiveDevices::Unfeed(uint64_t key) {
    const Worker& worker = workers.at(key);
    const auto fed = feeding.find(worker.id);
    if (fed == feeding.end() || fed->second != key) return;
    feeding.erase(fed);
    if (HeadlessCtrlset* set = sets.Find(worker.id)) set->NotAnswering();
    // Another switch of the Id that answers takes over, from a poll that reports everything.
    for (auto& [other_key, other] : workers) {
        if (other_key == key || !other.answering || other.id != worker.id) continue;
        Feed(other_key);
        SwitchJob job;
        job.operation = [](VekDevice& device) { device.ReportEverythingAtNextPoll(); };
        job.poll_after = true;
        other.thread->Submit(std::move(job));
        return;
    }
}

bool LiveDevices::Run(int32_t id, SwitchOperation operation, SwitchCompletion done,
                      SwitchJobOptions options) {
    const auto fed = feeding.find(id);
    const auto it = fed != feeding.end() ? workers.find(fed->second) : workers.end();
    if (it == workers.end() || !it->second.answering) {
        const bool on_bus = std::any_of(workers.begin(), workers.end(),
                                        [id](const auto& entry) { return entry.second.id == id; });
        WorkerNews news;
        news.kind = WorkerNews::Kind::Done;
        news.id = id;
        news.status =
            on_bus ? SwitchOutcome::Status::NotAnswering : SwitchOutcome::Status::NoSwitch;
        news.done = std::move(done);
        outbox.Post(std::move(news));
        return false;
    }
    SwitchJob job;
    job.operation = std::move(operation);
    job.done = std::move(done);
    job.deadline = options.deadline;
    job.poll_after = options.poll_after;
    it->second.thread->Submit(std::move(job));
    return true;
}
