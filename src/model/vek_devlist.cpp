// The device list: scanning, pairing by Id, polling and the automatic rescans.
#include "vek_devlist.h"

#include <algorithm>
#include <memory>

#include "device_settings.h"
#include "vek_link.h"

// The prober goes first (waiting for a look's transfer that still runs), then the base
// closes the devices.
VekDevList::~VekDevList() = default;

void VekDevList::SetAnswerBound(std::chrono::milliseconds bound) { answer_bound = bound; }

bool VekDevList::TooSlow(std::chrono::steady_clock::time_point start) const {
    return answer_bound.count() > 0 && std::chrono::steady_clock::now() - start > answer_bound;
}

void VekDevList::LeaveOut(const std::string& path, int32_t id) {
    if (path.empty()) return;
    not_answering.insert(path);
    if (!prober) prober = std::make_unique<VekProber>(answer_bound, kProbeInterval);
    prober->Probe(path, id);
}

bool VekDevList::TakeBackAnswered() {
    if (!prober) return false;
    const std::vector<std::string> back = prober->TakeAnswered();
    for (const std::string& path : back) not_answering.erase(path);
    return !back.empty();
}

void VekDevList::SetBusWatcher(std::unique_ptr<VekBusWatcher> watcher) {
    bus_watcher = std::move(watcher);
}

std::vector<VekCtrlsetInterface*> VekDevList::PairedControlSets() const {
    std::vector<VekCtrlsetInterface*> sets;
    for (const auto& dev : devices) {
        VekCtrlsetInterface* set = dev ? dev->GetCtrlset() : nullptr;
        // Two devices of one Id share a control set, which points at one of them.
        if (set != nullptr && set->GetDevice() == dev.get()) sets.push_back(set);
    }
    return sets;
}

void VekDevList::Rescan(bool user_request) {
    if (!link_initialised) {
        link_initialised = true;
        link_init();
    }

    // Control sets may be created, rebuilt and retitled by the dozen below: a collection
    // that lays them out does so once, at the end.
    const VekCtrlsetBatch batch(ctrlset_collection);
    // Each of these that the scan does not pair again must show that it is not connected.
    // (No control set is destroyed during a scan, so the pointers stay good.)
    const std::vector<VekCtrlsetInterface*> were_paired = PairedControlSets();

    // Every old device is closed before the bus is scanned.
    Clear();

    if (bus_watcher != nullptr) bus_watcher->ScanStarting();
    link_prepare_scan();
    const auto left_out = [this](const std::string& path) { return not_answering.contains(path); };
    ScanList found(link_scan(0, not_answering.empty() ? LinkPathFilter() : left_out));

    for (found_device* rec = found.get(); rec != nullptr; rec = rec->next) {
        // A device whose identification took too long: its handle is closed with the scan
        // list, and it is looked at apart.
        if (answer_bound.count() > 0 && rec->answer_time > answer_bound) {
            LeaveOut(rec->path, rec->id);
            continue;
        }
        if (rec->info_word == 0 || rec->handle == nullptr) continue;
        DeviceSettings* settings = device_settings(rec->id);
        const ShowMode mode = show_mode(settings);
        if (mode == ShowMode::Ignore) continue;  // its handle is closed with the scan list

        const auto made = std::chrono::steady_clock::now();
        auto owned = std::make_unique<VekDevice>(rec->id, rec->handle, rec->info_word, rec->path);
        rec->handle = nullptr;
        if (TooSlow(made)) {  // its counter range took too long: closed with the object
            LeaveOut(rec->path, rec->id);
            continue;
        }
        VekDevice* dev = owned.get();
        Append(std::move(owned));

        if (mode == ShowMode::Never && !pair_never_shown) {
            if (!user_request)
                continue;  // listed and open, but without a control set and so never polled
            set_show_mode(settings, ShowMode::Default);
            save_settings();
        }

        const auto synced = std::chrono::steady_clock::now();
        const bool modules_changed = dev->SyncModuleTypes();
        if (TooSlow(synced)) {  // listed, closed and unpaired, until the next scan drops it
            dev->Disconnect();
            LeaveOut(dev->Path(), dev->GetId());
            continue;
        }

        if (ctrlset_collection != nullptr) {
            VekCtrlsetInterface* set = ctrlset_collection->ControlSetFor(dev->GetId());
            if (set != nullptr) {
                set->SetDevice(dev);
                dev->SetCtrlset(set);
                // Line controls built for other slot modules than the device has just
                // reported are built again; any others stay as they are (no blink, no lost
                // focus). Either way they may still show what an earlier device object of
                // this Id reported before it went away, so the first poll reports every line
                // and counter, and the control set then shows exactly what the device holds.
                if (modules_changed) set->RebuildControls();
                dev->ReportEverythingAtNextPoll();
                set->RefreshTitle();
            }
        }
    }

    found.reset();

    // A device left out that is no longer on the bus is not looked for any more.
    for (auto it = not_answering.begin(); it != not_answering.end();) {
        const std::vector<LinkCandidate>& seen = link_last_scan();
        const std::string& path = *it;
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const LinkCandidate& c) { return c.path == path; })) {
            ++it;
            continue;
        }
        if (prober) prober->Forget(path);
        it = not_answering.erase(it);
    }

    if (ctrlset_collection != nullptr) {
        for (int32_t id : always_shown_ids()) {
            if (VekCtrlsetInterface* set = ctrlset_collection->ControlSetFor(id))
                set->RefreshTitle();
        }
        // Unpaired by Clear and not paired again: the device is gone, did not answer the
        // scan, or has another Id now.
        for (VekCtrlsetInterface* set : were_paired) {
            if (set->GetDevice() == nullptr) set->RefreshTitle();
        }
    }
}

void VekDevList::Poll() {
    // A switch arrived or left, or one that did not answer in time answers again: rescan
    // first, so that the devices found are polled at once.
    const bool answered = TakeBackAnswered();
    if (link_initialised && (answered || (bus_watcher != nullptr && bus_watcher->BusChanged()))) {
        Rescan(false);
        rescan_countdown = kRescanCountdown;
    }

    bool all_connected = true;
    // By index: a control set's callbacks must not be able to invalidate the walk.
    for (size_t i = 0; i < devices.size(); ++i) {
        VekDeviceInterface* dev = devices[i].get();
        if (dev == nullptr) continue;
        if (dev->HasCtrlset()) {
            if (auto* device = dynamic_cast<VekDevice*>(dev)) {
                const auto start = std::chrono::steady_clock::now();
                const bool was_open = device->IsConnected();
                device->PollChanges();
                // Waited for once (failing or answering late): not again on this thread.
                if (was_open && TooSlow(start)) {
                    device->Disconnect();
                    LeaveOut(device->Path(), device->GetId());
                }
            }
        }
        if (all_connected) all_connected = dev->IsConnected();
    }

    if (!all_connected) {
        --rescan_countdown;
        if (rescan_countdown == 0) {
            Rescan(false);
            rescan_countdown = kRescanCountdown;
        }
    }
}

VekDeviceInterface* VekDevList::FindDevice(int id) {
    for (const auto& dev : devices) {
        auto* device = dynamic_cast<VekDevice*>(dev.get());
        if (device != nullptr && device->GetId() == id) return device;
    }
    return nullptr;
}
