// The switch worker: its thread, its looks, polls and jobs, and the outbox it reports to.
#include "switch_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

int64_t ticks_of(Clock::time_point t) { return t.time_since_epoch().count(); }

// The first point after `after` of a grid of the interval that every worker shares
// (multiples of it on the steady clock). Workers whose polls fall on the same points are woken
// by the kernel together, which costs a fraction of waking each on its own time (a third, on
// a virtual machine).
Clock::time_point next_grid_point(Clock::time_point after, std::chrono::milliseconds interval) {
    const Clock::duration step = interval;
    if (step <= Clock::duration::zero()) return after;
    return Clock::time_point((after.time_since_epoch() / step + 1) * step);
}

}  // namespace

// ---- Outbox -------------------------------------------------------------------------------

WorkerOutbox::WorkerOutbox() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WorkerOutbox::~WorkerOutbox() {
    if (fd >= 0) close(fd);
}

void WorkerOutbox::Post(WorkerNews item) {
    {
        const std::lock_guard lock(mutex);
        news.push_back(std::move(item));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

std::deque<WorkerNews> WorkerOutbox::TakeAll() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
    const std::lock_guard lock(mutex);
    std::deque<WorkerNews> out = std::move(news);
    news.clear();
    return out;
}

// ---- Recorder -----------------------------------------------------------------------------

void SwitchWorker::Recorder::SetInputState(int index, bool on) {
    if (target != nullptr) target->calls.push_back({PollCall::Kind::Input, index, on ? 1 : 0});
}

void SwitchWorker::Recorder::SetOutputState(int index, bool on) {
    if (target != nullptr) target->calls.push_back({PollCall::Kind::Output, index, on ? 1 : 0});
}

void SwitchWorker::Recorder::SetCounterValue(int index, int value) {
    if (target != nullptr) target->calls.push_back({PollCall::Kind::Counter, index, value});
}

// ---- Worker -------------------------------------------------------------------------------

SwitchWorker::SwitchWorker(uint64_t worker_key, std::string device_path, int32_t device_id,
                           Timing worker_timing, WorkerOutbox* news)
    : key(worker_key),
      path(std::move(device_path)),
      listed_id(device_id),
      timing(worker_timing),
      outbox(news),
      poll_interval(worker_timing.poll_interval),
      id(device_id),
      thread([this] { Run(); }) {}

SwitchWorker::~SwitchWorker() {
    Stop();
    thread.join();
}

void SwitchWorker::Submit(SwitchJob job) {
    {
        const std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void SwitchWorker::SetPollInterval(std::chrono::milliseconds interval) {
    {
        const std::lock_guard lock(mutex);
        poll_interval = interval;
    }
    wake.notify_one();
}

void SwitchWorker::Stop() {
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
}

std::optional<Clock::time_point> SwitchWorker::BusySince() const {
    const int64_t since = busy_since.load();
    if (since == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(since));
}

void SwitchWorker::Post(WorkerNews news) {
    news.worker = key;
    news.id = id;
    outbox->Post(std::move(news));
}

template <class Step>
bool SwitchWorker::InTime(Step step) {
    const Clock::time_point start = Clock::now();
    busy_since.store(ticks_of(start));
    step();
    busy_since.store(0);
    return Clock::now() - start <= timing.answer_bound;
}

void SwitchWorker::Run() {
    next_look = Clock::now();
    for (;;) {
        std::optional<SwitchJob> job;
        std::chrono::milliseconds interval{};
        {
            std::unique_lock lock(mutex);
            const Clock::time_point due = device ? next_poll : next_look;
            wake.wait_until(lock, due, [this] { return stop || !jobs.empty(); });
            if (stop) break;
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            interval = poll_interval;
        }
        if (job) {
            RunJob(*job);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (device && now >= next_poll) {
            // On the shared grid; a late poll does not bunch up.
            next_poll = next_grid_point(now, interval);
            PollRecord record;
            if (PollInto(&record) && (record.full || !record.calls.empty())) {
                WorkerNews news;
                news.kind = WorkerNews::Kind::Polled;
                news.poll = std::move(record);
                Post(std::move(news));
            }
        } else if (!device && now >= next_look) {
            Look();
        }
    }
    // Jobs still queued never run: the switch left the bus or the program ends.
    std::deque<SwitchJob> left;
    {
        const std::lock_guard lock(mutex);
        left.swap(jobs);
    }
    for (SwitchJob& job : left) {
        WorkerNews news;
        news.kind = WorkerNews::Kind::Done;
        news.status = SwitchOutcome::Status::NotAnswering;
        news.done = std::move(job.done);
        Post(std::move(news));
    }
    device.reset();  // closes the handle: no transfer runs now
    finished.store(true);
}

void SwitchWorker::Look() {
    VekSwitchLook look = vek_look_at_switch(path, id, timing.answer_bound,
                                            [this] { busy_since.store(ticks_of(Clock::now())); });
    busy_since.store(0);
    if (look.outcome != VekSwitchLook::Outcome::Answered) {
        next_look = Clock::now() + timing.look_interval;
        WorkerNews news;
        news.kind = WorkerNews::Kind::LookFailed;
        news.look = look.outcome;
        news.error = std::move(look.error);
        Post(std::move(news));
        return;
    }
    info_word = look.device->InfoWord();
    hw_word = look.hw_word;
    Adopt(std::move(look.device));
    next_poll = Clock::now();  // its first poll at once
}

// A device object of this switch, answering: paired with the recorder, its first poll to
// report everything, and the loop told.
void SwitchWorker::Adopt(std::unique_ptr<VekDevice> dev) {
    device = std::move(dev);
    id = device->GetId();
    recorder.SetDevice(device.get());
    device->SetCtrlset(&recorder);
    device->ReportEverythingAtNextPoll();
    WorkerNews news;
    news.kind = WorkerNews::Kind::Answering;
    news.info_word = info_word;
    news.hw_word = hw_word;
    Post(std::move(news));
}

bool SwitchWorker::PollInto(PollRecord* record) {
    record->full = device->ReportsEverythingAtNextPoll();
    recorder.target = record;
    const bool in_time = InTime([this] { device->PollChanges(); });
    recorder.target = nullptr;
    if (in_time && device->IsConnected()) return true;
    Lose();
    return false;
}

void SwitchWorker::Lose() {
    device.reset();  // closes the handle: the transfer is over
    next_look = Clock::now() + timing.retry;
    WorkerNews news;
    news.kind = WorkerNews::Kind::NotAnswering;
    Post(std::move(news));
}

void SwitchWorker::RunJob(SwitchJob& job) {
    WorkerNews news;
    news.kind = WorkerNews::Kind::Done;
    news.done = std::move(job.done);
    if (Clock::now() > job.deadline) {
        news.status = SwitchOutcome::Status::Expired;
    } else if (!device) {
        news.status = SwitchOutcome::Status::NotAnswering;
    } else {
        news.status = SwitchOutcome::Status::Done;
        const bool in_time = InTime([&] { job.operation(*device); });
        // An operation that gave the switch another Id: it answers under that Id now, its
        // next poll reporting everything to the set of that Id.
        if (device->GetId() != id) Adopt(std::move(device));
        if (!in_time) {
            Lose();
        } else if (job.poll_after) {
            news.polled = PollInto(&news.poll);
            std::chrono::milliseconds interval{};
            {
                const std::lock_guard lock(mutex);
                interval = poll_interval;
            }
            next_poll = next_grid_point(Clock::now(), interval);  // that was this one's poll
        }
    }
    Post(std::move(news));
}
