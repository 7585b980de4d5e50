// The hidapi calls over the simulated bus, with the results of the Linux hidraw backend:
// a feature get returns the report's length with the report id counted, a send the length
// passed. Handles are owned by the bus until hid_close and refer to their device by number,
// so a handle of an unplugged device or of a reset bus fails (-1) instead of dangling.
//
// Input report (hid_read, hid_read_timeout, hid_get_input_report): 8 bytes, byte 0 = 0,
// line state word at 1..2, counter 0 at 3..4. A blocking read (blocking mode, or a timeout
// of -1) always answers at once with the current state; a non-blocking read or one with a
// timeout answers 8 when the line state or counter 0 changed since the handle's last read
// (or on its first read), else 0 at once. The emulator never waits for input.
//
// hid_write: the device has no output report; the write is logged and refused (-1).
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "sim_bus.h"

using namespace vek_sim;
using namespace vek_sim::detail;

namespace {

Device* device_of(Bus& b, hid_device* h) {
    if (!h || !b.handles.contains(h)) return nullptr;
    if (h->generation != b.generation) return nullptr;
    Device* d = find_device(b, h->device);
    if (!d || !d->plugged || d->plug_epoch != h->plug_epoch) return nullptr;
    return d;
}

void set_error(Bus& b, hid_device* h, const wchar_t* text) {
    if (h && b.handles.contains(h))
        h->error = text;
    else
        b.global_error = text;
}

// One transfer with its faults: delay (waited for without the bus lock, ended early by an
// unplug), hang, fail, wrong count, log.
template <class Op>
int transfer(hid_device* h, TransferKind kind, unsigned char* data, size_t length, Op op) {
    Bus& b = bus();
    // Many threads may poll at the same moment, each holding the bus for a microsecond or
    // two: a short spin before sleeping on the lock spares them a wake-up each.
    std::unique_lock lock(b.mutex, std::defer_lock);
    for (int spin = 0; spin < 200 && !lock.owns_lock(); ++spin) {
        if (!lock.try_lock()) std::this_thread::yield();
    }
    if (!lock.owns_lock()) lock.lock();
    Device* d = device_of(b, h);
    if (!d) {
        set_error(b, h, L"device disconnected");
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds hang = d->hang;
    const uint64_t hang_epoch = d->hang_epoch;
    // Waits (the lock released meanwhile) until the time is up, or less when the handle
    // died or the hang changed.
    const auto block_until = [&](std::chrono::steady_clock::time_point until, bool forever) {
        const auto ended = [&] {
            Device* now = device_of(b, h);
            return now == nullptr || now->hang_epoch != hang_epoch;
        };
        const int number = h->device;
        const uint64_t generation = b.generation;
        if (Device* dev = find_device(b, number)) ++dev->blocked;
        if (forever)
            b.changed.wait(lock, ended);
        else
            b.changed.wait_until(lock, until, ended);
        // Counted on the device as it was found, also when it has been unplugged since; a
        // reset drops the devices, and their counts with them.
        if (Device* dev = find_device(b, number); dev != nullptr && b.generation == generation)
            --dev->blocked;
    };
    if (hang.count() != 0) {
        block_until(start + hang, hang == kHangForever);
        d = device_of(b, h);
        if (!d) {
            set_error(b, h, L"device disconnected");
            return -1;
        }
        // Sent (a send logs its bytes), but nothing came back (a get logs its report id).
        const bool is_get = kind == TransferKind::GetFeature || kind == TransferKind::Read;
        if (data && length > 0) append_log(*d, kind, data, is_get ? 1 : length, -1);
        h->error = L"transfer timed out";
        return -1;
    }
    if (d->delay.count() > 0) {
        block_until(start + d->delay, false);
        d = device_of(b, h);
        if (!d) {
            set_error(b, h, L"device disconnected");
            return -1;
        }
    }
    if (!data || length == 0) {
        set_error(b, h, L"invalid buffer");
        return -1;
    }
    int result;
    if (d->fail_transfers > 0) {
        --d->fail_transfers;
        result = -1;
    } else {
        result = op(*d);
        if (result >= 0 && d->count_transfers > 0) {
            --d->count_transfers;
            result = d->count_value;
        }
    }
    const bool is_get = kind == TransferKind::GetFeature || kind == TransferKind::Read;
    // A get logs the bytes it answered (just the report id when it failed), a send all it sent.
    size_t logged = length;
    if (is_get) logged = result > 0 ? std::min(length, static_cast<size_t>(result)) : 1;
    append_log(*d, kind, data, logged, result);
    if (result < 0)
        h->error = L"transfer failed";
    else
        h->error.clear();
    return result;
}

wchar_t* wide_dup(const std::optional<std::wstring>& s) {
    if (!s) return nullptr;
    auto* p = new wchar_t[s->size() + 1];
    std::wmemcpy(p, s->c_str(), s->size() + 1);
    return p;
}

int get_string(hid_device* h, wchar_t* out, size_t maxlen, int which) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = device_of(b, h);
    if (!d) {
        set_error(b, h, L"device disconnected");
        return -1;
    }
    std::optional<std::wstring> s;
    if (which == 0) s = manufacturer_of(*d);
    if (which == 1) s = d->spec.product;
    if (which == 2) s = serial_of(*d);
    if (!s || !out || maxlen == 0) {
        h->error = L"string not available";
        return -1;
    }
    const size_t n = std::min(s->size(), maxlen - 1);
    std::wmemcpy(out, s->c_str(), n);
    out[n] = L'\0';
    return 0;
}

int read_input(hid_device* h, unsigned char* data, size_t length, int milliseconds) {
    bool blocking = false;
    {
        Bus& b = bus();
        std::lock_guard lock(b.mutex);
        if (b.handles.contains(h)) blocking = milliseconds < 0 && !h->nonblocking;
    }
    return transfer(h, TransferKind::Read, data, length, [&](Device& d) {
        unsigned char report[kInputLength];
        firmware_input_report(d, report);
        const uint16_t lines = static_cast<uint16_t>(report[1] | report[2] << 8);
        const uint16_t counter = static_cast<uint16_t>(report[3] | report[4] << 8);
        const bool changed =
            !h->input_seen || lines != h->last_input_lines || counter != h->last_input_counter;
        if (!blocking && !changed) return 0;
        h->input_seen = true;
        h->last_input_lines = lines;
        h->last_input_counter = counter;
        const size_t n = std::min(length, kInputLength);
        std::memcpy(data, report, n);
        return static_cast<int>(n);
    });
}

}  // namespace

extern "C" {

int hid_init(void) { return 0; }

int hid_exit(void) { return 0; }

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    ++b.enumerations;
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (int n : b.plug_order) {
        const Device* d = find_device(b, n);
        if (!d) continue;
        if (vendor_id != 0 && d->spec.vendor_id != vendor_id) continue;
        if (product_id != 0 && d->spec.product_id != product_id) continue;
        auto* info = new hid_device_info{};
        info->path = new char[d->path.size() + 1];
        std::memcpy(info->path, d->path.c_str(), d->path.size() + 1);
        info->vendor_id = d->spec.vendor_id;
        info->product_id = d->spec.product_id;
        info->serial_number = wide_dup(serial_of(*d));
        info->release_number = 0x0100;
        info->manufacturer_string = wide_dup(manufacturer_of(*d));
        info->product_string = wide_dup(d->spec.product);
        info->usage_page = 0xFF00;
        info->usage = 1;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    if (!head) b.global_error = L"No HID devices found in the system.";
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        delete[] devs->path;
        delete[] devs->serial_number;
        delete[] devs->manufacturer_string;
        delete[] devs->product_string;
        delete devs;
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    if (!path) {
        b.global_error = L"invalid path";
        return nullptr;
    }
    // The hidraw backend's words for a failed open(2) of the node.
    const auto refuse = [&](int error) {
        b.global_error = utf8_to_wide(std::string("Failed to open a device with path '") + path +
                                      "': " + std::strerror(error));
        return nullptr;
    };
    for (int n : b.plug_order) {
        const Device* d = find_device(b, n);
        if (!d || d->path != path) continue;
        if (d->spec.open_error != 0) return refuse(d->spec.open_error);
        auto h = std::make_unique<hid_device>();
        h->generation = b.generation;
        h->device = n;
        h->plug_epoch = d->plug_epoch;
        hid_device* raw = h.get();
        b.handles.emplace(raw, std::move(h));
        ++b.opens;
        return raw;
    }
    return refuse(ENOENT);
}

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t* serial_number) {
    std::string path;
    {
        Bus& b = bus();
        std::lock_guard lock(b.mutex);
        for (int n : b.plug_order) {
            const Device* d = find_device(b, n);
            if (!d || d->spec.vendor_id != vendor_id || d->spec.product_id != product_id) continue;
            if (serial_number) {
                const auto s = serial_of(*d);
                if (!s || *s != serial_number) continue;
            }
            path = d->path;
            break;
        }
        if (path.empty()) {
            b.global_error = L"Device with requested VID/PID/(SerialNumber) not found";
            return nullptr;
        }
    }
    return hid_open_path(path.c_str());
}

void hid_close(hid_device* dev) {
    if (!dev) return;
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    b.handles.erase(dev);
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    auto* buf = const_cast<unsigned char*>(data);  // only read
    return transfer(dev, TransferKind::Write, buf, length, [](Device&) { return -1; });
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    return read_input(dev, data, length, milliseconds);
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return read_input(dev, data, length, -1);
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    if (!device_of(b, dev)) return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    auto* buf = const_cast<unsigned char*>(data);  // only read
    return transfer(dev, TransferKind::SendFeature, buf, length,
                    [&](Device& d) { return firmware_send(d, data, length); });
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    return transfer(dev, TransferKind::GetFeature, data, length,
                    [&](Device& d) { return firmware_get(d, data, length); });
}

int hid_get_input_report(hid_device* dev, unsigned char* data, size_t length) {
    return transfer(dev, TransferKind::Read, data, length, [&](Device& d) {
        if (data[0] != 0 || length != kInputLength) return -1;
        firmware_input_report(d, data);
        return static_cast<int>(kInputLength);
    });
}

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return get_string(dev, string, maxlen, 0);
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return get_string(dev, string, maxlen, 1);
}

int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return get_string(dev, string, maxlen, 2);
}

int hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    set_error(b, dev, L"hid_get_indexed_string: not supported by hidraw");
    return -1;
}

struct hid_device_info* hid_get_device_info(hid_device* dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = device_of(b, dev);
    if (!d) {
        set_error(b, dev, L"device disconnected");
        return nullptr;
    }
    dev->info_path = d->path;
    dev->info_manufacturer = manufacturer_of(*d).value_or(L"");
    dev->info_product = d->spec.product.value_or(L"");
    dev->info_serial = serial_of(*d).value_or(L"");
    hid_device_info& info = dev->info;
    info = hid_device_info{};
    info.path = dev->info_path.data();
    info.vendor_id = d->spec.vendor_id;
    info.product_id = d->spec.product_id;
    info.serial_number = dev->info_serial.data();
    info.release_number = 0x0100;
    info.manufacturer_string = dev->info_manufacturer.data();
    info.product_string = dev->info_product.data();
    info.usage_page = 0xFF00;
    info.usage = 1;
    info.bus_type = HID_API_BUS_USB;
    return &info;
}

const wchar_t* hid_error(hid_device* dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    const std::wstring& e = dev && b.handles.contains(dev) ? dev->error : b.global_error;
    return e.empty() ? L"Success" : e.c_str();
}

const struct hid_api_version* hid_version(void) {
    static const hid_api_version version{0, 13, 1};
    return &version;
}

const char* hid_version_str(void) { return "0.13.1"; }

}  // extern "C"
