// The device list: rebuilds the device objects from the bus, pairs them with control sets
// by Id, polls them every tick and rescans on its own: as soon as its bus watcher (when it
// has one) sees a switch arrive or leave, and some time after a device stopped answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vek_bus_watcher.h"
#include "vek_device.h"
#include "vek_interfaces.h"
#include "vek_prober.h"

class VekDevList : public VekDeviceCollection {
  public:
    // Programs without a window pass true: a device whose show mode is Never (which hides
    // only a panel) is then paired and polled like any other, and no rescan changes its
    // show mode or writes the settings file.
    explicit VekDevList(bool pair_never = false) : pair_never_shown(pair_never) {}
    ~VekDevList() override;

    void Rescan(bool user_request) override;
    void Poll() override;
    VekDeviceInterface* FindDevice(int id) override;

    // Once the list has scanned, every Poll asks the watcher whether a switch arrived on the
    // bus or left it and rescans first when one did. The watcher is asked on the thread that
    // calls Poll. Null removes it.
    void SetBusWatcher(std::unique_ptr<VekBusWatcher> watcher);
    VekBusWatcher* BusWatcher() const { return bus_watcher.get(); }

    // Polls with a disconnected device in the list before the automatic rescan. It still
    // matters with a watcher: a device that stops answering without leaving the bus (a
    // stalled or confused switch, or one pulled and plugged back between two looks of the
    // enumerating watcher) is opened again by this rescan.
    static constexpr uint8_t kRescanCountdown = 20;
    uint8_t Countdown() const { return rescan_countdown; }

    // How long one transfer of a device may take (the window: a bound well under its tick);
    // 0, the default, waits as long as every transfer takes. With a bound, a device whose
    // poll, or whose transfers during a scan, take longer (answering or failing) is waited
    // for that once: it is closed (its control set shows it as not connected) and left out
    // of the scans, and a thread of its own (VekProber) looks at it as a scan would until it
    // answers in time again; the next Poll then rescans and it is back. Nothing else
    // changes: devices that answer in time are polled and scanned on the calling thread.
    void SetAnswerBound(std::chrono::milliseconds bound);
    static constexpr std::chrono::milliseconds kProbeInterval{1000};
    // The paths of the devices left out of the scans for now.
    const std::set<std::string>& NotAnswering() const { return not_answering; }
    const VekProber* Prober() const { return prober.get(); }

  private:
    // The control sets that a device of the list is paired with now.
    std::vector<VekCtrlsetInterface*> PairedControlSets() const;
    // Whether a step that started at `start` took longer than the bound (never without one).
    bool TooSlow(std::chrono::steady_clock::time_point start) const;
    // Leaves the device at the path out of the scans until a look finds it answering.
    void LeaveOut(const std::string& path, int32_t id);
    // Takes back the paths that answered in time; true when there were any.
    bool TakeBackAnswered();

    const bool pair_never_shown;
    bool link_initialised = false;  // also: the list has scanned
    uint8_t rescan_countdown = kRescanCountdown;
    std::unique_ptr<VekBusWatcher> bus_watcher;
    std::chrono::milliseconds answer_bound{0};
    std::set<std::string> not_answering;
    std::unique_ptr<VekProber> prober;  // made at the first device that does not answer in time
};
