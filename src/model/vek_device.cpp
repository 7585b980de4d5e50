// One connected switch device: the device operations on the wire, the poll with its change
// reports, and the copy of the slot modules into the settings.
#include "vek_device.h"

#include <algorithm>
#include <utility>

#include "device_settings.h"
#include "vek_lines.h"
#include "vek_link.h"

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
            counter_range_known = true;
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

// Reading report 6 is the reset. The range only shapes the count returned, and this object
// read it at its start (its polls use no other): report 2 is read again only when that read
// failed.
int VekDevice::ResetCounters() {
    if (handle == nullptr) return 0;
    uint32_t scratch[8] = {};
    if (counter_range_known)
        return link_read_counters_in_range(handle, first_counter, last_counter, scratch, 8);
    return link_read_counters(handle, scratch, 8);
}

bool VekDevice::IsConnected() { return handle != nullptr; }

bool VekDevice::ReadConfig(uint32_t* hw_word, uint32_t* user_word, uint32_t* registers8) {
    if (handle == nullptr) return false;
    LinkConfig config;
    if (link_get_config(handle, &config) != 0) return false;
    if (hw_word != nullptr) *hw_word = config.hardware;
    if (user_word != nullptr) *user_word = config.user;
    if (registers8 != nullptr)
        std::copy(config.registers.begin(), config.registers.end(), registers8);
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

    LinkState state;
    if (link_get_state(handle, &state) != 0) {
        Disconnect();
        return;
    }

    ++poll_count;
    // Lines switched since the last poll are reported at their actual state whether or not
    // they changed, so that a command the device did not carry out is shown as such.
    const uint16_t switched = switched_lines;
    switched_lines = 0;
    const bool everything = report_everything;
    report_everything = false;

    const bool slot0_input = first_counter == 0 && last_counter > 0;
    const bool slot1_input = last_counter > 3;

    const int changed = everything ? 0x0FFF : state.lines ^ last_state;
    if (changed != 0 || switched != 0) {
        if (ctrlset != nullptr) {
            for (int line = 0; line < kLineCount; ++line) {
                const bool line_changed = (changed >> line) & 1;
                const bool line_switched = (switched >> line) & 1;
                if (!line_changed && !line_switched) continue;
                const bool on = state.LineOn(line);
                // An input is reported by its input number, an output by its line.
                const int slot = line_slot(line);
                const bool input = slot == 0 ? slot0_input : slot == 1 && slot1_input;
                if (input) {
                    if (line_changed) ctrlset->SetInputState(input_of_line(line), on);
                    if (line_switched && ctrlset != nullptr) ctrlset->SetOutputState(line, on);
                } else {
                    ctrlset->SetOutputState(line, on);
                }
                if (ctrlset == nullptr) break;
            }
        }
        last_state = state.lines;
    }

    // Counters 0..3 belong to slot 0, 4..7 to slot 1; each is reported under its position.
    const int first = std::max(first_counter, 0);
    const int last = std::min(last_counter, 7);
    for (int p = first; p <= last; ++p) {
        const int value = state.counters[static_cast<size_t>(p)];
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
    LinkConfig config;
    if (link_get_config(handle, &config) != 0) return false;
    return SyncModuleTypes(id, config.hardware);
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
