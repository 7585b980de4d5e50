// The VEK0xx device emulator: implements the hidapi calls (hid_enumerate, hid_open_path,
// feature-report transfers, ...) over a simulated USB bus of switch devices, so that the
// link layer, the model and the whole program run without hardware. Link this library in
// place of libhidapi-hidraw.
//
// This header is the emulator's control side. Every function is thread-safe: the bus is
// guarded by one mutex, so a control channel thread may act while the program's GUI thread
// calls hidapi.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vek_sim {

// What the switch's firmware keeps. Words are as reports 2 and 3 carry them.
struct FirmwareState {
    int32_t serial_a = 1;
    int32_t serial_b = 2;
    int32_t id = 0x1e61;            // third field of the serial number
    uint32_t info_word = 0x0102;    // bytes 4..7 of report 2; 0 makes the device unusable
    uint32_t hw_word = 0x460000F4;  // tact 0x4600, slot 1 output (bits 4..7), slot 0 input
    uint32_t user_word = 0;
    std::array<uint32_t, 8> registers{};
    uint16_t lines = 0;  // line state word of report 3
    std::array<uint16_t, 8> counters{};
    // EEPROM copy of the three configuration items (command 25 saves, 26 restores).
    uint32_t eeprom_hw_word = 0x460000F4;
    uint32_t eeprom_user_word = 0;
    std::array<uint32_t, 8> eeprom_registers{};
    // Last text received through report 5 (sub-command 30), chunks appended.
    std::string text_received;
    // Text served by report 5 gets.
    std::string text_to_send;
};

// Factory defaults restored by command 27.
FirmwareState factory_defaults();

struct DeviceSpec {
    unsigned short vendor_id = 0x16C0;
    unsigned short product_id = 0x05DF;
    // Unset: the first built-in manufacturer name. nullopt-vs-empty matters: a missing
    // string is reported as a null pointer by hid_enumerate.
    std::optional<std::wstring> manufacturer;
    bool manufacturer_missing = false;
    std::optional<std::wstring> product = std::wstring(L"Electric circuit switch VEK0xx");
    // Unset: "%x:%x:%x" of serial_a, serial_b and the current id (so an Id change shows at
    // the next enumeration). Set: reported verbatim.
    std::optional<std::wstring> serial;
    std::string path;  // empty: "sim/<number>"
    FirmwareState firmware;
    // The serial number string is missing (null) rather than "a:b:id".
    bool serial_missing = false;
    // Initial delay of every transfer (see set_delay).
    int delay_ms = 0;
    // Not 0: the device hangs from the start (see set_hang); kHangForever: until unplugged.
    int hang_ms = 0;
    // Not 0: hid_open_path fails with this errno value, as the hidraw backend does when
    // open(2) of the node fails (EACCES without a udev rule): null, and hid_error(NULL) says
    // "Failed to open a device with path '<path>': <strerror text>".
    int open_error = 0;
};

enum class TransferKind { GetFeature, SendFeature, Write, Read };

struct Transfer {
    TransferKind kind;
    int report_id;              // byte 0 of the buffer
    std::vector<uint8_t> data;  // bytes sent, or bytes returned for a get
    int result;                 // what the hidapi call returned
};

// Forget every device (open handles then fail on every call except hid_close).
void reset();

// Adds a device to the bus; returns its number (1, 2, ...), used by the calls below.
int plug(const DeviceSpec& spec);
// A switch of the family with the Id, hardware configuration word, line state word and
// counters, everything else as DeviceSpec has it.
int plug_switch(int32_t id, uint32_t hw_word, uint16_t lines = 0,
                std::array<uint16_t, 8> counters = {});
// Takes a device off the bus (open handles fail from now on) / puts it back. A replugged
// device comes last in hid_enumerate, and handles opened before the unplug stay dead.
bool unplug(int dev);
bool replug(int dev);
bool is_plugged(int dev);

// Input line 0..7 of an input module (lines 4..7 are slot 0, 8..11 slot 1). A rising
// edge increments the input's 16-bit counter. Ignored for a slot without input module.
// Returns false when ignored or when the device is unknown.
bool set_input(int dev, int input, bool on);

std::optional<FirmwareState> state(int dev);
bool set_state(int dev, const FirmwareState& fw);
// Sets the line state word only (outputs and inputs as the switch reports them).
bool set_lines(int dev, uint16_t lines);

// Faults, per device.
bool fail_next(int dev, int transfers);  // next N transfers return -1
// Next N transfers that the firmware accepts return count (a get fills the buffer as
// usual; a command is carried out).
bool reply_count(int dev, int count, int transfers = 1);
bool set_delay(int dev, std::chrono::milliseconds delay);  // every transfer sleeps this long
// The hidraw picture of a switch that does not answer: every transfer blocks for `time` and
// then fails (-1), as the kernel's timeout ends it (5 s on Linux). A blocked transfer fails
// at once when its device is unplugged, the bus is reset or the hang is changed or lifted.
// A time of 0 lifts the hang; kHangForever blocks every transfer until one of those.
// A hung transfer is logged with the result -1. Other devices and the control calls are
// not held up meanwhile.
constexpr std::chrono::milliseconds kHangForever{-1};
bool set_hang(int dev, std::chrono::milliseconds time);

// Transfers of the device that are blocked right now (delayed or hung), for a test that
// must act while one is: wait until this is above 0.
int blocked_transfers(int dev);

std::vector<Transfer> transfer_log(int dev);
// Told of every transfer as it is logged, on the thread that made it and with the bus
// locked (so it must be quick and must not call the emulator): for a benchmark that times
// when a report reaches the wire. Null removes it; reset() too.
using TransferObserver = std::function<void(int dev, const Transfer& transfer)>;
void set_transfer_observer(TransferObserver observer);
void clear_log(int dev);
// The 32-bit values of the command-28 reports (outputs switched) in the log, oldest first.
std::vector<uint32_t> switch_words(int dev);

// Handles opened and not yet closed (for leak checks).
int open_handle_count();
// hid_enumerate calls since the last reset: how often a program looked at the bus.
int enumeration_count();
// Devices opened (hid_open_path or hid_open succeeded) since the last reset: a scan opens
// every switch it lists.
int open_count();

// Loads a scenario file (devices, strings, modules, initial state, input activity; format in
// sim_scenario.cpp and data/README.md). On success the bus is reset and holds the file's
// devices, numbered from 1 in file order. On failure returns false, sets *error (if not
// null) to a message naming the line, and leaves the bus as it was.
bool load_scenario(const std::string& path, std::string* error);
bool load_scenario_text(const std::string& text, std::string* error);

// Advances the scenario's input activity by the given time (used by the activity thread,
// and by tests for determinism).
void advance(std::chrono::milliseconds elapsed);
// Runs the activity on a background thread in real time until stop_activity().
void start_activity();
void stop_activity();

// Control channel: a Unix domain socket, one text command per line, one reply line ("help"
// answers its usage lines and then "ok"). The commands: data/README.md.
bool start_control_channel(const std::string& socket_path, std::string* error);
void stop_control_channel();

// The manufacturer string of a device whose spec leaves it unset: the first entry of the
// build's manufacturer names.
std::wstring default_manufacturer_name();

// Runs one control-channel command (without the newline) and returns its reply line
// ("ok ..." or "error ..."; for "help" several lines, the last "ok"), as the socket would.
std::string run_control_command(const std::string& line);

// The control socket path named by the loaded scenario ("control" key of its [Bus]
// section); empty when none.
std::string scenario_control_socket();

}  // namespace vek_sim
