// The device list: rebuilds the device objects from the bus, pairs them with control sets
// by Id, polls them every tick and rescans on its own some time after a device stopped
// answering.
#pragma once

#include <cstdint>

#include "vek_device.h"
#include "vek_interfaces.h"

class VekDevList : public VekDeviceCollection {
  public:
    VekDevList() = default;
    ~VekDevList() override;

    void Rescan(bool user_request) override;
    void Poll() override;
    VekDeviceInterface* FindDevice(int id) override;

    static constexpr uint8_t kRescanCountdown = 20;
    uint8_t Countdown() const { return rescan_countdown; }

  private:
    bool link_initialised = false;
    uint8_t rescan_countdown = kRescanCountdown;
};
