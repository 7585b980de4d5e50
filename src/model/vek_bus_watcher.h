// The bus watcher: tells the device list that a switch arrived on the USB bus or left it, so
// that the list rescans without being asked. Where the udev daemon runs, a libudev monitor
// on the hidraw subsystem hears every switch plugged in or pulled out; where it does not
// (containers, build machines), the switches are enumerated through hidapi at most every
// kEnumerationInterval and compared with what the last look found. No toolkit and no thread
// of its own: it is asked by whoever polls the devices, on that thread.
#pragma once

#include <chrono>
#include <memory>

class VekBusWatcher {
  public:
    // How often the enumerating watcher looks at the bus. A switch plugged in is seen within
    // this time plus one poll of the device list.
    static constexpr std::chrono::milliseconds kEnumerationInterval{1000};

    VekBusWatcher() = default;
    VekBusWatcher(const VekBusWatcher&) = delete;
    VekBusWatcher& operator=(const VekBusWatcher&) = delete;
    virtual ~VekBusWatcher();

    // The watcher this machine supports: the udev monitor where the udev daemon runs, else
    // the enumerating watcher. Never null.
    static std::unique_ptr<VekBusWatcher> Create();
    // The libudev monitor on the hidraw subsystem; null when libudev cannot make one. Where
    // the udev daemon does not run, the monitor is made but never hears anything.
    static std::unique_ptr<VekBusWatcher> CreateUdev();
    // The enumerating watcher. An interval of 0 enumerates at every BusChanged.
    static std::unique_ptr<VekBusWatcher> CreateEnumerating(
        std::chrono::milliseconds interval = kEnumerationInterval);
    // Whether the udev daemon runs on this machine (its control socket is there).
    static bool UdevRuns();

    // The device list is about to scan the bus: whatever is on it now counts as seen.
    virtual void ScanStarting() = 0;
    // True when a switch arrived or left since the last BusChanged or ScanStarting. Does
    // nothing before the first ScanStarting or BusChanged but note what is on the bus.
    virtual bool BusChanged() = 0;
    // "udev" or "enumeration".
    virtual const char* Kind() const = 0;

    // Whether a udev event on the hidraw subsystem, given its action and device path, is a
    // switch arriving or leaving: "add" or "remove" of a hidraw node whose HID device is of
    // the switches' vendor and product (".../0003:16C0:05DF.0007/hidraw/hidraw3").
    static bool IsSwitchEvent(const char* action, const char* devpath);
};
