// The simulated bus and the switch firmware model.
//
// What the firmware does on each report (byte layouts as the link layer expects them):
//   get 1  (128 bytes): byte 0 = 1, byte i = i for i = 1..127.
//   get 2  (64): info word at 4..7, hardware word at 16..19, user word at 20..23,
//          register i at 32 + 4i; all little-endian, other bytes 0.
//   get 3  (64): counter k at 4 + 2k, line state word at 20..21 (bits 0..3 the own outputs,
//          8..11 slot 0, 12..15 slot 1; the lines of a slot without module read 0).
//   send 4 (8): code at 1, parameter at 2, value at 4..7. 21 hardware word, 22 user word,
//          23 Id, 24 register[parameter] (parameter > 7 refused), 25 save the hardware word,
//          user word and registers to EEPROM, 26 restore them from it, 27 factory defaults
//          (the same three items; EEPROM and Id untouched), 28 switch lines (below),
//          29 and 32 accepted and ignored; any other code refused.
//          28: value bits 8.. are the group g (0 own outputs, 1 slot 0, 2 slot 1; above 2
//          refused), field j in bits 2j..2j+1 is line 4g + j: 01 on, 10 off, 00 and 11 leave
//          it. Lines of a slot that holds no output module are left alone (the send still
//          succeeds: the firmware ignores them).
//   send 5 (16): byte 1 = 30 appends bytes 2..15 (up to a zero) to text_received;
//          31 memory request (byte 2 = address * 2 + direction, byte 3 = count: at most 12
//          for a write, 7 for a read; a write stores the bytes in a 128-byte memory);
//          33 stores bytes 3..10 as block [byte 2]; any other sub-command refused.
//   get 5  (16): text_to_send in chunks of 15 bytes at 1..15, then a chunk whose byte 1 is 0
//          (after which the text is served again from its start).
//   get 6  (17): counter k at 1 + 2k; the get resets every counter to 0.
//   get 7  (64): byte 0 = 7, the serial fields a, b and the Id at 4, 8 and 12.
//   input report (8): byte 0 = 0, line state word at 1..2, counter 0 at 3..4.
// A changed hardware word clears the line bits of a slot whose module changed. A report id
// the device does not have, or a length other than the report's, is refused (-1).
#include <algorithm>
#include <cstdio>

#include "sim_bus.h"
#include "vek_build_config.h"

namespace vek_sim {
namespace detail {

namespace {

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int slot_module(uint32_t hw_word, int slot) {
    return static_cast<int>((hw_word >> (4 * slot)) & 0xF);
}

// The hardware word changed: lines of a slot whose module changed start off.
void set_hw_word(FirmwareState& fw, uint32_t word) {
    for (int slot = 0; slot < 2; ++slot) {
        if (slot_module(fw.hw_word, slot) != slot_module(word, slot))
            fw.lines = static_cast<uint16_t>(fw.lines & ~(0xF << (8 + 4 * slot)));
    }
    fw.hw_word = word;
}

int switch_lines(FirmwareState& fw, uint32_t value) {
    const uint32_t group = value >> 8;
    if (group > 2) return -1;
    if (group > 0 && slot_module(fw.hw_word, static_cast<int>(group) - 1) != kModuleOutput)
        return 0;  // not an output module: nothing to switch
    const int base = group == 0 ? 0 : static_cast<int>(4 + 4 * group);  // bit of field 0
    for (int j = 0; j < 4; ++j) {
        const uint32_t field = (value >> (2 * j)) & 3;
        const auto bit = static_cast<uint16_t>(1u << (base + j));
        if (field == 1) fw.lines = static_cast<uint16_t>(fw.lines | bit);
        if (field == 2) fw.lines = static_cast<uint16_t>(fw.lines & ~bit);
    }
    return 0;
}

int command(FirmwareState& fw, int code, int param, uint32_t value) {
    switch (code) {
        case 21:
            set_hw_word(fw, value);
            return 0;
        case 22:
            fw.user_word = value;
            return 0;
        case 23:
            fw.id = static_cast<int32_t>(value);
            return 0;
        case 24:
            if (param < 0 || param > 7) return -1;
            fw.registers[static_cast<size_t>(param)] = value;
            return 0;
        case 25:
            fw.eeprom_hw_word = fw.hw_word;
            fw.eeprom_user_word = fw.user_word;
            fw.eeprom_registers = fw.registers;
            return 0;
        case 26:
            set_hw_word(fw, fw.eeprom_hw_word);
            fw.user_word = fw.eeprom_user_word;
            fw.registers = fw.eeprom_registers;
            return 0;
        case 27: {
            const FirmwareState f = factory_defaults();
            set_hw_word(fw, f.hw_word);
            fw.user_word = f.user_word;
            fw.registers = f.registers;
            return 0;
        }
        case 28:
            return switch_lines(fw, value);
        case 29:
        case 32:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

Bus& bus() {
    static Bus instance;
    return instance;
}

Device* find_device(Bus& b, int dev) {
    if (dev < 1 || static_cast<size_t>(dev) > b.devices.size()) return nullptr;
    return b.devices[static_cast<size_t>(dev) - 1].get();
}

std::wstring default_manufacturer() {
    static const char* const names[] = VEK_MANUFACTURER_NAMES_INIT;
    return names[0] ? utf8_to_wide(names[0]) : std::wstring();
}

std::optional<std::wstring> manufacturer_of(const Device& d) {
    if (d.spec.manufacturer_missing) return std::nullopt;
    if (d.spec.manufacturer) return *d.spec.manufacturer;
    return default_manufacturer();
}

std::optional<std::wstring> serial_of(const Device& d) {
    if (d.spec.serial_missing) return std::nullopt;
    if (d.spec.serial) return *d.spec.serial;
    const FirmwareState& fw = d.spec.firmware;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%x:%x:%x", static_cast<unsigned>(fw.serial_a),
                  static_cast<unsigned>(fw.serial_b), static_cast<unsigned>(fw.id));
    return utf8_to_wide(buf);
}

uint16_t visible_lines(const FirmwareState& fw) {
    uint16_t lines = fw.lines & 0x000F;
    for (int slot = 0; slot < 2; ++slot) {
        const int m = slot_module(fw.hw_word, slot);
        if (m == kModuleInput || m == kModuleOutput)
            lines = static_cast<uint16_t>(lines | (fw.lines & (0xF << (8 + 4 * slot))));
    }
    return lines;
}

int firmware_get(Device& d, unsigned char* data, size_t length) {
    FirmwareState& fw = d.spec.firmware;
    const int report = data[0];
    const auto expect = [&](size_t n) {
        if (length != n) return false;
        std::fill(data + 1, data + n, 0);
        return true;
    };
    switch (report) {
        case 1:
            if (!expect(kReport1Length)) return -1;
            for (size_t i = 1; i < kReport1Length; ++i) data[i] = static_cast<unsigned char>(i);
            return static_cast<int>(kReport1Length);
        case 2:
            if (!expect(kConfigLength)) return -1;
            put32(data + 4, fw.info_word);
            put32(data + 16, fw.hw_word);
            put32(data + 20, fw.user_word);
            for (size_t i = 0; i < 8; ++i) put32(data + 32 + 4 * i, fw.registers[i]);
            return static_cast<int>(kConfigLength);
        case 3:
            if (!expect(kConfigLength)) return -1;
            for (size_t k = 0; k < 8; ++k) put16(data + 4 + 2 * k, fw.counters[k]);
            put16(data + 20, visible_lines(fw));
            return static_cast<int>(kConfigLength);
        case 5: {
            if (!expect(kTextLength)) return -1;
            const std::string& text = fw.text_to_send;
            if (d.text_position >= text.size()) {
                d.text_position = 0;  // end chunk; the next read starts over
                return static_cast<int>(kTextLength);
            }
            const size_t n = std::min<size_t>(15, text.size() - d.text_position);
            std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(d.text_position), n, data + 1);
            d.text_position += n;
            return static_cast<int>(kTextLength);
        }
        case 6:
            if (!expect(kCountersLength)) return -1;
            for (size_t k = 0; k < 8; ++k) put16(data + 1 + 2 * k, fw.counters[k]);
            fw.counters.fill(0);
            return static_cast<int>(kCountersLength);
        case 7:
            if (!expect(kConfigLength)) return -1;
            put32(data + 4, static_cast<uint32_t>(fw.serial_a));
            put32(data + 8, static_cast<uint32_t>(fw.serial_b));
            put32(data + 12, static_cast<uint32_t>(fw.id));
            return static_cast<int>(kConfigLength);
        default:
            return -1;
    }
}

int firmware_send(Device& d, const unsigned char* data, size_t length) {
    FirmwareState& fw = d.spec.firmware;
    if (data[0] == 4) {
        if (length != kCommandLength) return -1;
        if (command(fw, data[1], data[2], get32(data + 4)) < 0) return -1;
        return static_cast<int>(length);
    }
    if (data[0] == 5) {
        if (length != kTextLength) return -1;
        switch (data[1]) {
            case 30:
                for (size_t i = 2; i < kTextLength && data[i] != 0; ++i)
                    fw.text_received.push_back(static_cast<char>(data[i]));
                return static_cast<int>(length);
            case 31: {
                const int address = data[2] >> 1;
                const bool read = (data[2] & 1) != 0;
                const int count = data[3];
                if (count > (read ? 7 : 12)) return -1;
                if (!read) {
                    for (int i = 0; i < count; ++i)
                        d.memory[static_cast<size_t>((address + i) % 128)] = data[4 + i];
                }
                return static_cast<int>(length);
            }
            case 33:
                std::copy_n(data + 3, 8, d.blocks[data[2]].begin());
                return static_cast<int>(length);
            default:
                return -1;
        }
    }
    return -1;
}

void firmware_input_report(const Device& d, unsigned char* data) {
    std::fill(data, data + kInputLength, 0);
    put16(data + 1, visible_lines(d.spec.firmware));
    put16(data + 3, d.spec.firmware.counters[0]);
}

void append_log(Device& d, TransferKind kind, const unsigned char* data, size_t length,
                int result) {
    Transfer t{kind, length > 0 ? data[0] : -1, std::vector<uint8_t>(data, data + length), result};
    d.log.push_back(std::move(t));
    while (d.log.size() > kLogLimit) d.log.pop_front();
    if (const TransferObserver& observer = bus().observer) observer(d.number, d.log.back());
}

int plug_locked(Bus& b, const DeviceSpec& spec) {
    auto d = std::make_unique<Device>();
    d->number = static_cast<int>(b.devices.size()) + 1;
    d->spec = spec;
    d->delay = std::chrono::milliseconds(std::max(0, spec.delay_ms));
    d->hang = spec.hang_ms < 0 ? kHangForever : std::chrono::milliseconds(spec.hang_ms);
    d->path = spec.path.empty() ? "sim/" + std::to_string(d->number) : spec.path;
    b.devices.push_back(std::move(d));
    b.plug_order.push_back(static_cast<int>(b.devices.size()));
    return static_cast<int>(b.devices.size());
}

bool set_input_locked(Bus& b, int dev, int input, bool on) {
    Device* d = find_device(b, dev);
    if (!d || input < 0 || input > 7) return false;
    FirmwareState& fw = d->spec.firmware;
    if (slot_module(fw.hw_word, input / 4) != kModuleInput) return false;
    const auto bit = static_cast<uint16_t>(1u << (8 + input));
    const bool was_on = (fw.lines & bit) != 0;
    if (on && !was_on) {
        fw.lines = static_cast<uint16_t>(fw.lines | bit);
        ++fw.counters[static_cast<size_t>(input)];  // uint16_t: wraps 65535 -> 0
    } else if (!on && was_on) {
        fw.lines = static_cast<uint16_t>(fw.lines & ~bit);
    }
    return true;
}

std::wstring utf8_to_wide(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string wide_to_utf8(const std::wstring& s) {
    std::string out;
    for (wchar_t wc : s) {
        auto cp = static_cast<uint32_t>(wc);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace detail

using namespace detail;

FirmwareState factory_defaults() { return FirmwareState{}; }

void reset() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    ++b.generation;
    b.devices.clear();
    b.plug_order.clear();
    b.device_names.clear();
    b.scenario_specs.clear();
    b.activities.clear();
    b.activity_clock_ms = 0;
    b.control_socket.clear();
    b.enumerations = 0;
    b.opens = 0;
    b.observer = nullptr;
    b.changed.notify_all();
}

int plug(const DeviceSpec& spec) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    return plug_locked(b, spec);
}

bool unplug(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->plugged = false;
    std::erase(b.plug_order, dev);
    b.changed.notify_all();
    return true;
}

bool replug(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    if (d->plugged) return true;
    d->plugged = true;
    ++d->plug_epoch;
    b.plug_order.push_back(dev);
    return true;
}

bool is_plugged(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    return d && d->plugged;
}

bool set_input(int dev, int input, bool on) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    return set_input_locked(b, dev, input, on);
}

std::optional<FirmwareState> state(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return std::nullopt;
    return d->spec.firmware;
}

int plug_switch(int32_t id, uint32_t hw_word, uint16_t lines, std::array<uint16_t, 8> counters) {
    DeviceSpec spec;
    spec.firmware.id = id;
    spec.firmware.hw_word = hw_word;
    spec.firmware.lines = lines;
    spec.firmware.counters = counters;
    return plug(spec);
}

bool set_lines(int dev, uint16_t lines) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->spec.firmware.lines = lines;
    return true;
}

bool set_state(int dev, const FirmwareState& fw) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->spec.firmware = fw;
    d->text_position = 0;
    return true;
}

bool fail_next(int dev, int transfers) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->fail_transfers = std::max(0, transfers);
    return true;
}

bool reply_count(int dev, int count, int transfers) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->count_value = count;
    d->count_transfers = std::max(0, transfers);
    return true;
}

bool set_delay(int dev, std::chrono::milliseconds delay) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->delay = std::max(std::chrono::milliseconds(0), delay);
    return true;
}

bool set_hang(int dev, std::chrono::milliseconds time) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return false;
    d->hang = time == kHangForever ? kHangForever : std::max(std::chrono::milliseconds(0), time);
    ++d->hang_epoch;
    b.changed.notify_all();
    return true;
}

void set_transfer_observer(TransferObserver observer) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    b.observer = std::move(observer);
}

int blocked_transfers(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    const Device* d = find_device(b, dev);
    return d != nullptr ? d->blocked : 0;
}

std::vector<Transfer> transfer_log(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    Device* d = find_device(b, dev);
    if (!d) return {};
    return {d->log.begin(), d->log.end()};
}

std::vector<uint32_t> switch_words(int dev) {
    std::vector<uint32_t> values;
    for (const Transfer& t : transfer_log(dev)) {
        if (t.kind == TransferKind::SendFeature && t.report_id == 4 && t.data.size() >= 8 &&
            t.data[1] == 28)
            values.push_back(uint32_t(t.data[4]) | uint32_t(t.data[5]) << 8 |
                             uint32_t(t.data[6]) << 16 | uint32_t(t.data[7]) << 24);
    }
    return values;
}

void clear_log(int dev) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    if (Device* d = find_device(b, dev)) d->log.clear();
}

int open_handle_count() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    return static_cast<int>(b.handles.size());
}

int enumeration_count() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    return b.enumerations;
}

int open_count() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    return b.opens;
}

std::wstring default_manufacturer_name() { return default_manufacturer(); }

}  // namespace vek_sim
