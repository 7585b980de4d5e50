// One connected switch device: the device operations on the wire, the poll with its change
// reports, and the copy of the slot modules into the settings.
#include "vek_device.h"

#include <algorithm>
#include <utility>

#include "device_settings.h"
#include "vek_link.h"

namespace {

uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int read_u16(const unsigned char* p) { return int(p[0]) | int(p[1]) << 8; }

// The bit of the line state word that carries a line: the fixed outputs 0..3 in bits 0..3,
// the lines of slot 0 (4..7) in bits 8..11 and those of slot 1 (8..11) in bits 12..15.
int state_bit_of_line(int line) { return line < 4 ? line : line + 4; }

}  // namespace

VekDevice::VekDevice(int device_id, hid_device* device_handle, uint32_t scan_info_word,
                     std::string device_path)
    : id(device_id),
      handle(device_handle),
      path(std::move(device_path)),
      info_word(scan_info_word) {
    if (handle != nullptr) {
        int first = 0;
        int last = 0;
        if (link_counter_range(handle, &first, &last) == 0) {
            first_counter = first;
            last_counter = last;
            counter_range_read = true;
        }
    }
}

VekDevice::~VekDevice() {
    if (handle != nullptr) {
        link_close(handle);
        handle = nullptr;
    }
}

// Command 28 for one line 0..11; a line the device does not have sends nothing.
bool VekDevice::SetOutput(int line, bool on) {
    const uint32_t word = link_switch_word(line, on);
    if (handle == nullptr || word == 0) return false;
    if (link_switch_outputs(handle, word) != 0) return false;
    switched_lines = uint16_t(switched_lines | 1u << line);
    return true;
}

int VekDevice::ResetCounters() {
    if (handle == nullptr) return 0;
    uint32_t scratch[8] = {};
    return link_read_counters(handle, scratch, 8);
}

bool VekDevice::IsConnected() { return handle != nullptr; }

bool VekDevice::ReadConfig(uint32_t* hw_word, uint32_t* user_word, uint32_t* registers8) {
    if (handle == nullptr) return false;
    unsigned char buf[kReportLen] = {};
    if (link_read_config(handle, buf) != 0) return false;
    if (hw_word != nullptr) *hw_word = read_u32(buf + 16);
    if (user_word != nullptr) *user_word = read_u32(buf + 20);
    if (registers8 != nullptr) {
        for (int i = 0; i < 8; ++i) registers8[i] = read_u32(buf + 32 + 4 * i);
    }
    return true;
}

bool VekDevice::WriteUserConfig(uint32_t word) {
    return handle != nullptr && link_write_user_config(handle, word) == 0;
}

bool VekDevice::WriteHardwareConfig(uint32_t word) {
    return handle != nullptr && link_write_hw_config(handle, word) == 0;
}

bool VekDevice::WriteReactionRegister(int index, uint32_t value) {
    return handle != nullptr && link_write_reaction_register(handle, index, value) == 0;
}

bool VekDevice::SaveToEeprom() { return handle != nullptr && link_save_eeprom(handle) == 0; }

bool VekDevice::RestoreFromEeprom() {
    return handle != nullptr && link_restore_eeprom(handle) == 0;
}

bool VekDevice::RestoreFactoryDefaults() {
    return handle != nullptr && link_factory_defaults(handle) == 0;
}

// A device with a new Id belongs to another control set: it leaves its own (which then shows
// the device as not connected) and is paired again by the next rescan.
bool VekDevice::ChangeId(int new_id) {
    if (handle == nullptr) return false;
    if (link_set_id(handle, new_id) != 0) return false;
    id = new_id;
    if (ctrlset != nullptr) {
        VekCtrlsetInterface* set = ctrlset;
        if (set->GetDevice() == this) set->ClearDevice();
        set->RefreshTitle();
        ctrlset = nullptr;
    }
    return true;
}

void VekDevice::PollChanges() {
    if (handle == nullptr) return;

    unsigned char buf[kReportLen] = {};
    if (link_read_state(handle, buf) != 0) {
        Disconnect();
        return;
    }

    ++poll_count;
    const int state = read_u16(buf + 20);

    // Lines switched since the last poll are reported at their actual state whether or not
    // they changed, so that a command the device did not carry out is shown as such.
    uint16_t switched_bits = 0;
    for (int line = 0; line < 12; ++line) {
        if (switched_lines & (1u << line))
            switched_bits = uint16_t(switched_bits | 1u << state_bit_of_line(line));
    }
    switched_lines = 0;
    const bool everything = report_everything;
    report_everything = false;

    const bool slot0_input = first_counter == 0 && last_counter > 0;
    const bool slot1_input = last_counter > 3;

    // Bits 4..7 carry no line, so "everything" is the other twelve.
    const int changed = everything ? 0xFF0F : state ^ last_state;
    if (changed != 0 || switched_bits != 0) {
        if (ctrlset != nullptr) {
            for (int i = 0; i < 16; ++i) {
                const int mask = 1 << i;
                const bool on = (state & mask) != 0;
                const bool bit_changed = (changed & mask) != 0;
                const bool bit_switched = (switched_bits & mask) != 0;
                if (!bit_changed && !bit_switched) continue;
                if (i >= 4 && i < 8) continue;  // not carried by the device
                // Lines of slot 0 in bits 8..11, lines of slot 1 in bits 12..15; an input's
                // index is its line number - 4, an output's its line number.
                const bool input = (i >= 8 && i < 12) ? slot0_input : (i >= 12 && slot1_input);
                const int out_index = i < 4 ? i : i - 4;
                if (input) {
                    if (bit_changed) ctrlset->SetInputState(i - 8, on);
                    if (bit_switched && ctrlset != nullptr) ctrlset->SetOutputState(out_index, on);
                } else {
                    ctrlset->SetOutputState(out_index, on);
                }
                if (ctrlset == nullptr) break;
            }
        }
        last_state = state;
    }

    // Counters 0..3 belong to slot 0, 4..7 to slot 1; each is reported under its position.
    const int first = std::max(first_counter, 0);
    const int last = std::min(last_counter, 7);
    for (int p = first; p <= last; ++p) {
        const int value = read_u16(buf + 4 + 2 * p);
        if (value == counters[p] && !everything) continue;
        counters[p] = value;
        if (ctrlset != nullptr) ctrlset->SetCounterValue(p, value);
    }
}

// The device stopped answering: close it for good. The control set learns that it is no
// longer connected; this device keeps pointing at it until it is replaced.
void VekDevice::Disconnect() {
    if (handle == nullptr) return;
    link_close(handle);
    handle = nullptr;
    switched_lines = 0;
    if (ctrlset != nullptr) {
        VekCtrlsetInterface* set = ctrlset;
        if (set->GetDevice() == this) set->ClearDevice();
        set->RefreshTitle();
    }
}

bool VekDevice::SyncModuleTypes() {
    if (handle == nullptr) return false;
    unsigned char buf[kReportLen] = {};
    if (link_read_config(handle, buf) != 0) return false;
    return SyncModuleTypes(id, read_u32(buf + 16));
}

bool VekDevice::SyncModuleTypes(int device_id, uint32_t hw_word) {
    const int modules[2] = {link_hw_slot_module(hw_word, 0), link_hw_slot_module(hw_word, 1)};
    DeviceSettings* settings = device_settings(device_id);
    bool changed = false;
    for (int slot = 0; slot < 2; ++slot) {
        const int before = module_type(settings, slot);
        if (before == modules[slot]) continue;
        // A code other than input or output is kept as no module, which it may already be.
        set_module_type(settings, slot, modules[slot], true);
        if (module_type(settings, slot) != before) changed = true;
    }
    return changed;
}
