#include "vek_app.h"
#include "vek_interfaces.h"

PollingTimer::PollingTimer(VekDeviceCollection* devices_, int interval_)
    : devices(devices_), interval(interval_) {}

bool PollingTimer::StartPolling() { return Start(interval, wxTIMER_CONTINUOUS); }

void PollingTimer::Notify() {
    if (devices != nullptr) devices->Poll();
}
