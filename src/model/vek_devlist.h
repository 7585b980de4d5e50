// The device list: rebuilds the device objects from the bus, pairs them with control sets
// by Id, polls them every tick and rescans on its own: as soon as its bus watcher (when it
// has one) sees a switch arrive or leave, and some time after a device stopped answering.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vek_bus_watcher.h"
#include "vek_device.h"
#include "vek_interfaces.h"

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

  private:
    // The control sets that a device of the list is paired with now.
    std::vector<VekCtrlsetInterface*> PairedControlSets() const;

    const bool pair_never_shown;
    bool link_initialised = false;  // also: the list has scanned
    uint8_t rescan_countdown = kRescanCountdown;
    std::unique_ptr<VekBusWatcher> bus_watcher;
};
