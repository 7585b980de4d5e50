// Discovery: finding the switches among the HID devices, telling them apart by the Id in
// their serial numbers, opening them; plus the string conversion and the last-error text.
#include <cstring>
#include <memory>

#include "link_internal.h"
#include "vek_build_config.h"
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

const char* g_last_error = nullptr;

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

uint32_t read_le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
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

found_device* link_scan(int32_t id_filter) {
    EnumerationGuard devices{hid_enumerate(0, 0)};
    ScanList result;

    for (hid_device_info* info = devices.head; info != nullptr; info = info->next) {
        if (info->vendor_id != kVekVendorId || info->product_id != kVekProductId) continue;

        // A missing string never matches, even against an empty list entry.
        if (info->manufacturer_string == nullptr || info->product_string == nullptr) continue;
        if (!in_list(link_wide_to_ascii(info->manufacturer_string), manufacturer_names())) continue;

        const std::string product = link_wide_to_ascii(info->product_string);
        bool accepted = in_list(product, product_names);
        const bool restricted = in_list(product, restricted_product_names);
        if (restricted) accepted = true;
        if (!accepted) continue;

        auto record = std::make_unique<found_device>();
        const std::string serial = link_wide_to_ascii(info->serial_number);
        link_parse_serial(serial.c_str(), &record->serial_a, &record->serial_b, &record->id);
        if (id_filter != 0 && record->id != id_filter) continue;

        if (info->path == nullptr) continue;
        OwnedHandle handle(hid_open_path(info->path));
        if (!handle) continue;

        // From here the record owns the handle and the list owns the record.
        record->handle = handle.release();
        record->next = result.release();
        result.reset(record.release());
        found_device* added = result.get();

        if (restricted) {
            link_close(added->handle);
            added->handle = nullptr;
            added->info_word = 0;
        } else {
            unsigned char config[kReportLen] = {};
            added->info_word =
                link_read_config(added->handle, config) == 0 ? read_le32(config + 4) : 0;
        }
    }
    return result.release();
}

const char* link_last_error() { return g_last_error; }
