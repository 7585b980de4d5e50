// The two bus watchers: the libudev monitor and the periodic enumeration through hidapi.
#include "vek_bus_watcher.h"

#include <libudev.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vek_link.h"

VekBusWatcher::~VekBusWatcher() = default;

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_queue* q) const { udev_queue_unref(q); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A libudev monitor of the hidraw subsystem. Events wait in the monitor's socket until they
// are read; the socket does not block.
class UdevWatcher : public VekBusWatcher {
  public:
    UdevWatcher(UdevPtr<udev> context, UdevPtr<udev_monitor> mon)
        : ctx(std::move(context)), monitor(std::move(mon)) {}

    // What arrived before the scan is covered by the scan.
    void ScanStarting() override { Drain(); }
    bool BusChanged() override { return Drain(); }
    const char* Kind() const override { return "udev"; }

  private:
    // Reads every event waiting; true when one of them was a switch arriving or leaving.
    bool Drain() {
        bool changed = false;
        const int fd = udev_monitor_get_fd(monitor.get());
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) break;
            errno = 0;
            UdevPtr<udev_device> dev(udev_monitor_receive_device(monitor.get()));
            if (!dev) {
                // Events were dropped (the socket's buffer overflowed): one of them may have
                // been a switch, so the bus counts as changed.
                if (errno == ENOBUFS) changed = true;
                break;
            }
            if (IsSwitchEvent(udev_device_get_action(dev.get()),
                              udev_device_get_devpath(dev.get())))
                changed = true;
        }
        return changed;
    }

    UdevPtr<udev> ctx;
    UdevPtr<udev_monitor> monitor;
};

// One switch-like device as hid_enumerate lists it. A switch unplugged and another (or the
// same one with another Id) plugged in between two looks differ in one of these.
struct BusEntry {
    std::string path;
    std::wstring serial;
    std::wstring manufacturer;
    std::wstring product;
    auto operator<=>(const BusEntry&) const = default;
};

std::wstring wide_or_empty(const wchar_t* text) { return text != nullptr ? text : L""; }

// The devices of the switches' vendor and product on the bus now, in a stable order.
std::vector<BusEntry> enumerate_switches() {
    std::vector<BusEntry> entries;
    hid_device_info* head = nullptr;
    {
        const std::unique_lock lock = link_bus_lock();
        head = hid_enumerate(kVekVendorId, kVekProductId);
    }
    for (const hid_device_info* info = head; info != nullptr; info = info->next) {
        entries.push_back(
            {info->path != nullptr ? info->path : "", wide_or_empty(info->serial_number),
             wide_or_empty(info->manufacturer_string), wide_or_empty(info->product_string)});
    }
    hid_free_enumeration(head);
    std::sort(entries.begin(), entries.end());
    return entries;
}

class EnumeratingWatcher : public VekBusWatcher {
  public:
    explicit EnumeratingWatcher(std::chrono::milliseconds every) : interval(every) {}

    void ScanStarting() override {
        seen = enumerate_switches();
        last_look = Clock::now();
    }

    bool BusChanged() override {
        const Clock::time_point now = Clock::now();
        if (last_look && now - *last_look < interval) return false;
        last_look = now;
        std::vector<BusEntry> entries = enumerate_switches();
        const bool changed = seen && *seen != entries;
        seen = std::move(entries);
        return changed;
    }

    const char* Kind() const override { return "enumeration"; }

  private:
    using Clock = std::chrono::steady_clock;

    const std::chrono::milliseconds interval;
    std::optional<Clock::time_point> last_look;
    std::optional<std::vector<BusEntry>> seen;
};

bool contains_ignoring_case(const char* text, const char* part) {
    const size_t n = std::strlen(part);
    for (const char* p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, part, n) == 0) return true;
    }
    return false;
}

}  // namespace

bool VekBusWatcher::IsSwitchEvent(const char* action, const char* devpath) {
    if (action == nullptr || devpath == nullptr) return false;
    if (std::strcmp(action, "add") != 0 && std::strcmp(action, "remove") != 0) return false;
    // The HID device's name is BUS:VENDOR:PRODUCT.INSTANCE in upper-case hexadecimal.
    char ids[16];
    std::snprintf(ids, sizeof ids, ":%04X:%04X.", kVekVendorId, kVekProductId);
    return contains_ignoring_case(devpath, ids);
}

bool VekBusWatcher::UdevRuns() {
    UdevPtr<udev> context(udev_new());
    if (!context) return false;
    UdevPtr<udev_queue> queue(udev_queue_new(context.get()));
    return queue && udev_queue_get_udev_is_active(queue.get()) > 0;
}

std::unique_ptr<VekBusWatcher> VekBusWatcher::CreateUdev() {
    UdevPtr<udev> context(udev_new());
    if (!context) return nullptr;
    // The "udev" source: events come once udev has run its rules, so a switch announced as
    // added can be opened by the user the rules gave it to.
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
        return nullptr;
    return std::make_unique<UdevWatcher>(std::move(context), std::move(monitor));
}

std::unique_ptr<VekBusWatcher> VekBusWatcher::CreateEnumerating(
    std::chrono::milliseconds interval) {
    return std::make_unique<EnumeratingWatcher>(interval);
}

std::unique_ptr<VekBusWatcher> VekBusWatcher::Create() {
    if (UdevRuns()) {
        if (auto watcher = CreateUdev()) return watcher;
    }
    return CreateEnumerating();
}
