// Internal state of the device emulator: the simulated bus, its devices and the open
// handles. Everything here is guarded by Bus::mutex; the functions that take a Bus& or a
// Device& expect the caller to hold it.
#pragma once

#include <hidapi/hidapi.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vek_sim.h"

// The opaque hidapi handle: refers to its device by number, never by pointer, so that it
// stays safe (and fails) after the device was unplugged or the bus was reset.
struct hid_device_ {
    uint64_t generation = 0;
    int device = 0;
    uint64_t plug_epoch = 0;
    bool nonblocking = false;
    bool input_seen = false;  // an input report was read on this handle
    uint16_t last_input_lines = 0;
    uint16_t last_input_counter = 0;
    std::wstring error;
    // Backing store of hid_get_device_info.
    std::string info_path;
    std::wstring info_manufacturer, info_product, info_serial;
    hid_device_info info{};
};

namespace vek_sim::detail {

// Feature report lengths (report id byte included).
constexpr size_t kReport1Length = 128;
constexpr size_t kConfigLength = 64;    // reports 2, 3 and 7
constexpr size_t kCommandLength = 8;    // report 4
constexpr size_t kTextLength = 16;      // report 5, both directions
constexpr size_t kCountersLength = 17;  // report 6
constexpr size_t kInputLength = 8;      // the input report

constexpr int kModuleInput = 4;
constexpr int kModuleOutput = 15;

// The transfer log keeps at most this many entries per device (oldest dropped first).
constexpr size_t kLogLimit = 4096;

struct Device {
    int number = 0;
    DeviceSpec spec;  // spec.firmware is the live firmware state
    std::string path;
    bool plugged = true;
    // Raised at every replug: handles opened before it stay dead.
    uint64_t plug_epoch = 0;

    // Faults.
    int fail_transfers = 0;
    int count_value = 0;
    int count_transfers = 0;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds hang{0};  // 0: answers; kHangForever: until unplugged
    // Raised whenever the hang changes: a transfer blocked by the old one ends.
    uint64_t hang_epoch = 0;
    int blocked = 0;  // transfers waiting on a delay or a hang now

    std::deque<Transfer> log;
    size_t text_position = 0;           // next byte of text_to_send served by report 5
    std::array<uint8_t, 128> memory{};  // target of report 5 memory writes
    std::array<std::array<uint8_t, 8>, 256> blocks{};  // report 5 sub-command 33
};

struct Activity {
    enum class Kind { Toggle, Pulse };
    Kind kind = Kind::Toggle;
    int device = 0;
    int input = 0;
    int64_t period_ms = 1000;
    int64_t next_ms = 0;  // activity clock time of the next change
    bool high = false;    // pulse: currently on
};

struct Bus {
    std::mutex mutex;
    // Told whenever a device is unplugged, its hang changes or the bus is reset: wakes the
    // transfers that are blocked (delayed or hung) on a device.
    std::condition_variable changed;
    TransferObserver observer;
    // Raised by reset(): handles opened before it are dead.
    uint64_t generation = 1;
    std::vector<std::unique_ptr<Device>> devices;  // device n at index n - 1
    std::vector<int> plug_order;                   // plugged devices, oldest first
    std::unordered_map<const hid_device*, std::unique_ptr<hid_device>> handles;
    std::wstring global_error;
    int enumerations = 0;  // hid_enumerate calls since the last reset
    int opens = 0;         // devices opened since the last reset

    // Scenario: device names (section names) and input activity.
    std::vector<std::pair<std::string, int>> device_names;
    std::vector<DeviceSpec> scenario_specs;  // by name, for the control channel's plug
    std::vector<Activity> activities;
    int64_t activity_clock_ms = 0;
    std::string control_socket;
};

Bus& bus();

// nullptr when the number is unknown.
Device* find_device(Bus& b, int dev);

// Plugs a device; the caller holds the mutex.
int plug_locked(Bus& b, const DeviceSpec& spec);
bool set_input_locked(Bus& b, int dev, int input, bool on);

// Strings as enumerated right now (nullopt: missing).
std::optional<std::wstring> manufacturer_of(const Device& d);
std::optional<std::wstring> serial_of(const Device& d);
std::wstring default_manufacturer();

// Firmware model: answers a feature get / send. Returns the byte count or -1.
int firmware_get(Device& d, unsigned char* data, size_t length);
int firmware_send(Device& d, const unsigned char* data, size_t length);
// The 8-byte input report.
void firmware_input_report(const Device& d, unsigned char* data);
// The line state word as report 3 shows it (lines of absent modules read 0).
uint16_t visible_lines(const FirmwareState& fw);

void append_log(Device& d, TransferKind kind, const unsigned char* data, size_t length, int result);

// Sets a scenario key of a device spec; false with a message when the key or value is bad.
bool apply_device_key(DeviceSpec& spec, const std::string& key, const std::string& value,
                      std::string* error);

// A scenario device's EEPROM starts with its configured words and registers.
void seal_spec(DeviceSpec& spec);
// Moves the activity clock; the caller holds the mutex.
void advance_locked(Bus& b, int64_t elapsed_ms);

std::wstring utf8_to_wide(const std::string& s);
std::string wide_to_utf8(const std::wstring& s);

}  // namespace vek_sim::detail
