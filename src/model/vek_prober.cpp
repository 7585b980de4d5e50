// The prober: one thread per switch that did not answer in time, looking at it as a scan
// would until it answers in time again.
#include "vek_prober.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "vek_switch_look.h"

struct VekProber::Look {
    std::string path;
    int32_t id = 0;
    bool stop = false;      // guarded by the prober's mutex
    bool finished = false;  // guarded by the prober's mutex; the thread does nothing more
    std::thread thread;
};

VekProber::VekProber(std::chrono::milliseconds answer_bound, std::chrono::milliseconds every)
    : bound(answer_bound), interval(every) {}

VekProber::~VekProber() {
    {
        const std::lock_guard lock(mutex);
        for (auto& look : looks) {
            look->stop = true;
            retired.push_back(std::move(look));
        }
        looks.clear();
    }
    wake.notify_all();
    for (auto& look : retired) look->thread.join();
}

void VekProber::Probe(const std::string& path, int32_t id) {
    const std::lock_guard lock(mutex);
    Reap();
    const bool looked_at = std::any_of(looks.begin(), looks.end(),
                                       [&](const auto& look) { return look->path == path; });
    if (looked_at) return;
    auto look = std::make_unique<Look>();
    look->path = path;
    look->id = id;
    Look* raw = look.get();
    looks.push_back(std::move(look));
    raw->thread = std::thread([this, raw] { Run(raw); });
}

void VekProber::Forget(const std::string& path) {
    {
        const std::lock_guard lock(mutex);
        for (auto it = looks.begin(); it != looks.end();) {
            if ((*it)->path != path) {
                ++it;
                continue;
            }
            (*it)->stop = true;
            retired.push_back(std::move(*it));
            it = looks.erase(it);
        }
        std::erase(answered, path);
        Reap();
    }
    wake.notify_all();
}

std::vector<std::string> VekProber::TakeAnswered() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out = std::move(answered);
    answered.clear();
    // Their threads have finished (they said so as they handed the path back).
    for (auto it = looks.begin(); it != looks.end();) {
        if (!(*it)->finished) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = looks.erase(it);
    }
    Reap();
    return out;
}

bool VekProber::Probing(const std::string& path) const {
    const std::lock_guard lock(mutex);
    return std::any_of(looks.begin(), looks.end(),
                       [&](const auto& look) { return look->path == path && !look->finished; });
}

size_t VekProber::Threads() const {
    const std::lock_guard lock(mutex);
    return looks.size() + retired.size();
}

// A finished thread no longer takes the mutex, so it is joined with the mutex held.
void VekProber::Reap() {
    for (auto it = retired.begin(); it != retired.end();) {
        if (!(*it)->finished) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = retired.erase(it);
    }
}

void VekProber::Run(Look* look) {
    for (;;) {
        VekSwitchLook seen = vek_look_at_switch(look->path, look->id, bound);
        // Answered in time, usable or not: the next scan can read it without waiting.
        const bool in_time = seen.outcome == VekSwitchLook::Outcome::Answered ||
                             seen.outcome == VekSwitchLook::Outcome::NoInfoWord;
        seen.device.reset();  // closes this look's handle, on the thread that opened it
        std::unique_lock lock(mutex);
        if (!look->stop && in_time) answered.push_back(look->path);
        if (!look->stop && !in_time) wake.wait_for(lock, interval, [look] { return look->stop; });
        if (look->stop || in_time) {
            look->finished = true;
            return;
        }
    }
}
