// Discovery: finding the switches among the HID devices, telling them apart by the Id in
// their serial numbers, opening them; plus the string conversion and the last-error text.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link_internal.h"
#include "vek_build_config.h"
#include "vek_lines.h"
#include "vek_link.h"

namespace {

constexpr const char* kBuiltinManufacturerNames[] = VEK_MANUFACTURER_NAMES_INIT;

// The list that replaces the built-in one at run time; empty while the built-in list is
// in force. `pointers` is the null-terminated view over `names`.
struct ManufacturerOverride {
    std::vector<std::string> names;
    std::vector<const char*> pointers;
};

ManufacturerOverride& manufacturer_override() {
    static ManufacturerOverride list;
    return list;
}

// Set by whichever thread's transfer failed last.
std::atomic<const char*> g_last_error{nullptr};

std::mutex& bus_mutex() {
    static std::mutex mutex;
    return mutex;
}

// What the last whole-bus scan made of each device, and who is told after each one.
struct ScanRecord {
    std::vector<LinkCandidate> last;
    LinkScanObserver observer;
};

ScanRecord& scan_record() {
    static ScanRecord record;
    return record;
}

bool in_list(const std::string& text, const char* const* list) {
    bool found = false;
    for (; *list != nullptr; ++list) {  // walked to its end, match or not
        if (text == *list) found = true;
    }
    return found;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Closes the enumeration once, also when it is empty.
struct EnumerationGuard {
    hid_device_info* head;
    ~EnumerationGuard() { hid_free_enumeration(head); }
};

struct HandleCloser {
    void operator()(hid_device* dev) const { link_close(dev); }
};
using OwnedHandle = std::unique_ptr<hid_device, HandleCloser>;

std::optional<std::string> usb_text(const wchar_t* text) {
    if (text == nullptr) return std::nullopt;
    return link_wide_to_ascii(text);
}

// hidapi's messages are wide text of any language: as UTF-8, a code point that cannot be
// one as '?'.
std::string wide_to_utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

// Why hid_open_path failed, from hidapi's last error without a device. The hidraw backend
// says "Failed to open a device with path '<path>': <strerror text>"; the reason alone is
// kept. Any other wording is kept whole.
std::string open_failure(const char* path) {
    std::string message = wide_to_utf8(hid_error(nullptr));
    const std::string prefix = std::string("Failed to open a device with path '") + path + "': ";
    if (message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0)
        message.erase(0, prefix.size());
    if (message.empty() || message == "Success") message = "no reason given";
    return message;
}

// The verdict of a device's strings alone: the product decides whether it is a switch of
// this family at all, then the manufacturer string whether it may be used. A missing string
// never matches, even an empty list entry.
LinkVerdict string_verdict(const LinkCandidate& c, bool* restricted) {
    *restricted = false;
    if (!c.product) return LinkVerdict::OtherProduct;
    const bool listed = in_list(*c.product, product_names);
    *restricted = in_list(*c.product, restricted_product_names);
    if (!listed && !*restricted) return LinkVerdict::OtherProduct;
    if (!c.manufacturer || !in_list(*c.manufacturer, manufacturer_names()))
        return LinkVerdict::MakerNotAccepted;
    return LinkVerdict::Usable;
}

// A device of the switches' USB ids as its enumeration entry and strings tell it, with the
// record that a scan would make of it (its Id parsed from the serial number).
LinkCandidate candidate_of(const hid_device_info* info, found_device* record, bool* restricted) {
    LinkCandidate candidate;
    candidate.path = info->path != nullptr ? info->path : "";
    candidate.manufacturer = usb_text(info->manufacturer_string);
    candidate.product = usb_text(info->product_string);
    candidate.serial = usb_text(info->serial_number);
    link_parse_serial(candidate.serial.value_or("").c_str(), &record->serial_a, &record->serial_b,
                      &record->id);
    candidate.id = record->id;
    candidate.verdict = string_verdict(candidate, restricted);
    return candidate;
}

bool is_switch_usb_id(const hid_device_info* info) {
    return info->vendor_id == kVekVendorId && info->product_id == kVekProductId;
}

}  // namespace

namespace vek_link_detail {

void set_last_error(const char* text) { g_last_error = text; }

}  // namespace vek_link_detail

// ---- Identification -------------------------------------------------------------------

const char* const product_names[] = {
    "Electric circuit switch VEK0xx",
    "Electric circuit switch VEK001",
    nullptr,
};

const char* const restricted_product_names[] = {
    "Electric circuit switch VEK001 '1",
    nullptr,
};

const char* const* manufacturer_names() {
    const ManufacturerOverride& list = manufacturer_override();
    if (list.pointers.empty()) return kBuiltinManufacturerNames;
    return list.pointers.data();
}

void link_set_manufacturer_names(const std::vector<std::string>& names) {
    ManufacturerOverride& list = manufacturer_override();
    list.pointers.clear();
    list.names = names;
    if (list.names.empty()) return;
    list.pointers.reserve(list.names.size() + 1);
    for (const std::string& name : list.names) list.pointers.push_back(name.c_str());
    list.pointers.push_back(nullptr);
}

std::vector<std::string> link_builtin_manufacturer_names() {
    std::vector<std::string> names;
    for (const char* const* p = kBuiltinManufacturerNames; *p != nullptr; ++p)
        names.emplace_back(*p);
    return names;
}

// ---- Scan ---------------------------------------------------------------------------------

void link_init() {}

void link_prepare_scan() {}

void link_close(hid_device* handle) {
    if (handle != nullptr) hid_close(handle);
}

void link_free_scan(found_device* head) {
    while (head != nullptr) {
        found_device* next = head->next;
        link_close(head->handle);
        head->handle = nullptr;
        delete head;
        head = next;
    }
}

std::string link_wide_to_ascii(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) {
        // wchar_t is signed here: compare as unsigned so that nothing negative slips by.
        const auto unit = static_cast<uint32_t>(*text);
        out.push_back(unit <= 127 ? static_cast<char>(unit) : '?');
    }
    return out;
}

void link_parse_serial(const char* text, int32_t* serial_a, int32_t* serial_b, int32_t* id) {
    int32_t* const fields[3] = {serial_a, serial_b, id};
    auto store = [&fields](int k, uint32_t value) {
        // Two's-complement conversion: 0xFFFFFFFF is stored as -1.
        if (k >= 0 && k <= 2 && fields[k] != nullptr) fields[k][0] = static_cast<int32_t>(value);
    };

    if (text == nullptr || *text == '\0') {
        store(0, 0);
        return;
    }
    uint32_t acc = 0;  // wraps at 32 bits by design
    int k = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const int digit = hex_value(*p);
        if (digit >= 0) {
            acc = acc * 16u + static_cast<uint32_t>(digit);
        } else if (*p == ':') {
            store(k, acc);
            ++k;
            acc = 0;
        } else {
            return;  // the field being read is dropped
        }
        if (p[1] == '\0') {
            store(k, acc);
            return;
        }
        if (k > 2) return;  // a fourth field is never read
    }
}

std::unique_lock<std::mutex> link_bus_lock() { return std::unique_lock(bus_mutex()); }

hid_device* link_open_path(const std::string& path, std::string* error) {
    const std::unique_lock lock = link_bus_lock();
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr && error != nullptr) *error = open_failure(path.c_str());
    return handle;
}

std::vector<LinkCandidate> link_list_switches() {
    hid_device_info* head = nullptr;
    {
        const std::unique_lock lock = link_bus_lock();
        head = hid_enumerate(0, 0);
    }
    const EnumerationGuard devices{head};
    std::vector<LinkCandidate> listed;
    for (const hid_device_info* info = devices.head; info != nullptr; info = info->next) {
        if (!is_switch_usb_id(info)) continue;
        found_device record;
        bool restricted = false;
        LinkCandidate candidate = candidate_of(info, &record, &restricted);
        if (candidate.verdict == LinkVerdict::Usable && restricted)
            candidate.verdict = LinkVerdict::Restricted;
        listed.push_back(std::move(candidate));
    }
    return listed;
}

found_device* link_scan(int32_t id_filter, const LinkPathFilter& leave_out) {
    hid_device_info* head = nullptr;
    {
        const std::unique_lock lock = link_bus_lock();
        head = hid_enumerate(0, 0);
    }
    const EnumerationGuard devices{head};
    ScanList result;
    std::vector<LinkCandidate> seen;

    for (hid_device_info* info = devices.head; info != nullptr; info = info->next) {
        if (!is_switch_usb_id(info)) continue;

        auto record = std::make_unique<found_device>();
        bool restricted = false;
        LinkCandidate candidate = candidate_of(info, record.get(), &restricted);
        if (id_filter != 0 && record->id != id_filter) continue;
        if (candidate.verdict != LinkVerdict::Usable) {
            seen.push_back(std::move(candidate));
            continue;
        }
        if (leave_out && leave_out(candidate.path)) {
            candidate.verdict = LinkVerdict::NotAnswering;
            seen.push_back(std::move(candidate));
            continue;
        }

        OwnedHandle handle(info->path != nullptr ? link_open_path(info->path, &candidate.open_error)
                                                 : nullptr);
        if (!handle) {
            candidate.verdict = LinkVerdict::CannotOpen;
            if (info->path == nullptr) candidate.open_error = "the device has no path";
            seen.push_back(std::move(candidate));
            continue;
        }

        // From here the record owns the handle and the list owns the record.
        record->handle = handle.release();
        record->path = candidate.path;
        record->next = result.release();
        result.reset(record.release());
        found_device* added = result.get();

        if (restricted) {
            link_close(added->handle);
            added->handle = nullptr;
            added->info_word = 0;
            candidate.verdict = LinkVerdict::Restricted;
        } else {
            LinkConfig config;
            const auto start = std::chrono::steady_clock::now();
            const int read = link_get_config(added->handle, &config);
            added->answer_time = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            added->info_word = read == 0 ? config.info : 0;
            if (added->info_word == 0) candidate.verdict = LinkVerdict::NoInfoWord;
        }
        seen.push_back(std::move(candidate));
    }

    if (id_filter == 0) {
        ScanRecord& record = scan_record();
        record.last = std::move(seen);
        // A copy: the observer may replace itself.
        const LinkScanObserver observer = record.observer;
        if (observer) observer(record.last);
    }
    return result.release();
}

const std::vector<LinkCandidate>& link_last_scan() { return scan_record().last; }

void link_set_scan_observer(LinkScanObserver observer) {
    scan_record().observer = std::move(observer);
}

const char* const kLinkPermissionsHint =
    "see \"Permissions\" in the README, or PERMISSIONS in man vekmonitor";

std::string link_candidate_place(const LinkCandidate& candidate) {
    return (candidate.id != -1 ? device_id_text(candidate.id) + " " : std::string()) + "at " +
           candidate.path;
}

const char* link_verdict_text(LinkVerdict verdict) {
    switch (verdict) {
        case LinkVerdict::OtherProduct:
            return "other product";
        case LinkVerdict::MakerNotAccepted:
            return "maker not accepted";
        case LinkVerdict::CannotOpen:
            return "cannot be opened";
        case LinkVerdict::Restricted:
            return "restricted product";
        case LinkVerdict::NoInfoWord:
            return "no info word";
        case LinkVerdict::Usable:
            return "used";
        case LinkVerdict::ShowIgnore:
            return "Show = Ignore";
        case LinkVerdict::NotAnswering:
            return "not answering";
    }
    return "?";
}

const char* link_verdict_key(LinkVerdict verdict) {
    switch (verdict) {
        case LinkVerdict::OtherProduct:
            return "other_product";
        case LinkVerdict::MakerNotAccepted:
            return "maker_not_accepted";
        case LinkVerdict::CannotOpen:
            return "cannot_open";
        case LinkVerdict::Restricted:
            return "restricted";
        case LinkVerdict::NoInfoWord:
            return "no_info_word";
        case LinkVerdict::Usable:
            return "used";
        case LinkVerdict::ShowIgnore:
            return "show_ignore";
        case LinkVerdict::NotAnswering:
            return "not_answering";
    }
    return "unknown";
}

const char* link_last_error() { return g_last_error; }
