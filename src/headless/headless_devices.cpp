// Scanning and polling for the programs without a window, on the window's device list.
#include "headless_devices.h"

#include <algorithm>

#include "device_settings.h"
#include "program_settings.h"
#include "vek_link.h"

std::string headless_load_settings(const std::string& path, const std::string& program) {
    // A bad line is worth a word, since nothing after it is read; so is a file that is
    // there but cannot be read at all (no permission, a folder, a symbolic link loop).
    std::string problems;
    for (const std::string& problem : load_program_settings(program, path).Problems())
        problems += (problems.empty() ? "" : "\n") + problem;
    return problems;
}

std::vector<LinkCandidate> HeadlessDevices::BusDevices() const {
    std::vector<LinkCandidate> seen = link_last_scan();
    for (LinkCandidate& c : seen) {
        if (c.verdict == LinkVerdict::Usable &&
            show_mode(device_settings(c.id)) == ShowMode::Ignore)
            c.verdict = LinkVerdict::ShowIgnore;
    }
    return seen;
}

void HeadlessDevices::Rescan() {
    list.Rescan(false);
    sets.Settle();
}

void HeadlessDevices::Tick() {
    list.Poll();
    sets.Settle();
    LookForMissing();
}

bool HeadlessDevices::PollNow(int32_t id) {
    for (VekDevice* dev : Devices()) {
        if (dev->GetId() == id && dev->HasCtrlset()) dev->PollChanges();
    }
    sets.Settle();
    const HeadlessCtrlset* set = sets.Find(id);
    return set != nullptr && set->Connected();
}

// The device list rescans by itself 20 polls after one of its devices stopped answering, and
// once that rescan has dropped a switch that is gone, nothing would look for it again but a
// bus watcher, which hears only of switches arriving and leaving (and not of one pulled out
// and put back between two of its looks). So a long-running program rescans kRetryPolls
// polls after a listed device stopped answering, and every kRescanPolls polls while a
// looked-for Id is missing (with a watcher: only while the last scan saw a device it could
// not use, such as a switch that stalled on the bus). Either way a switch that answers
// again is back within 2 s.
void HeadlessDevices::LookForMissing() {
    const std::vector<VekDevice*> listed = Devices();
    const auto present = [&](int32_t id) {
        return std::any_of(listed.begin(), listed.end(),
                           [id](const VekDevice* dev) { return dev->GetId() == id; });
    };
    const bool not_answering = !std::all_of(listed.begin(), listed.end(),
                                            [](VekDevice* dev) { return dev->IsConnected(); });
    bool look = not_answering;
    if (!look) {
        if (look_for.has_value()) {
            look = !std::all_of(look_for->begin(), look_for->end(), present);
        } else {
            for (const HeadlessCtrlset* set : Sets()) look = look || !present(set->GetId());
        }
        if (look && list.BusWatcher() != nullptr) {
            const std::vector<LinkCandidate> seen = link_last_scan();
            look = std::any_of(seen.begin(), seen.end(), [](const LinkCandidate& c) {
                return c.verdict == LinkVerdict::CannotOpen || c.verdict == LinkVerdict::NoInfoWord;
            });
        }
    }
    if (!look) {
        missing_countdown = kRescanPolls;
        return;
    }
    if (not_answering) missing_countdown = std::min(missing_countdown, kRetryPolls);
    if (--missing_countdown > 0) return;
    missing_countdown = kRescanPolls;
    Rescan();
}

VekDevice* HeadlessDevices::Find(int32_t id) const {
    for (VekDevice* dev : Devices()) {
        if (dev->GetId() == id) return dev;
    }
    return nullptr;
}

std::vector<VekDevice*> HeadlessDevices::Devices() const {
    std::vector<VekDevice*> out;
    for (const auto& dev : list.Devices()) {
        if (auto* device = dynamic_cast<VekDevice*>(dev.get())) out.push_back(device);
    }
    return out;
}

std::vector<HeadlessCtrlset*> HeadlessDevices::Sets() const {
    std::vector<HeadlessCtrlset*> out;
    for (VekCtrlsetInterface* set : sets.ControlSets()) {
        if (auto* headless = dynamic_cast<HeadlessCtrlset*>(set)) out.push_back(headless);
    }
    return out;
}
