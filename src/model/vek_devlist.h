// The device list: rebuilds the device objects from the bus, pairs them with control sets
// by Id, polls them every tick and rescans on its own some time after a device stopped
// answering.
#pragma once

#include <cstdint>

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

    static constexpr uint8_t kRescanCountdown = 20;
    uint8_t Countdown() const { return rescan_countdown; }

  private:
    const bool pair_never_shown;
    bool link_initialised = false;
    uint8_t rescan_countdown = kRescanCountdown;
};
