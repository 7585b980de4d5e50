// Scenario files: a bus of emulated devices and the activity of their inputs.
//
// Format (UTF-8 text, one item per line; blank lines and lines starting with '#' or ';'
// are ignored; spaces around keys and values are trimmed; keys are case-sensitive):
//
//   [Bus]
//   control = /tmp/vek-demo.sock     control socket path the demo opens (optional)
//
//   [Device NAME]                    one section per device, plugged in file order and
//                                    numbered from 1; NAME is any text, unique
//   vendor = 16c0                    USB vendor id (hex), default 16c0
//   product_id = 05df                USB product id (hex), default 05df
//   manufacturer = TEXT              default: the build's first manufacturer name
//   product = TEXT                   default: Electric circuit switch VEK0xx
//   serial = TEXT                    verbatim serial number; default "a:b:id" in hex
//   (for the three strings, the value <missing> makes the string missing (null), an empty
//   value an empty string)
//   path = TEXT                      default sim/<number>
//   serial_a = 1, serial_b = 2       first two serial fields (hex)
//   id = 1a2b                        device Id (hex)
//   hw = 460000f4                    hardware configuration word (hex)
//   slot0 = input|output|none|HEX    module of slot 0 (bits 0..3 of the hardware word)
//   slot1 = input|output|none|HEX    module of slot 1 (bits 4..7)
//   tact = 4600                      bits 16..31 of the hardware word (hex)
//   info = 0102                      info word (hex); 0 makes the device unusable
//   user = 0                         user configuration word (hex)
//   register0 .. register7 = HEX     reaction registers
//   lines = 0101                     initial line state word (hex); alias: outputs
//   counters = 0 12 65535            initial counters 0.. (decimal, up to 8 values)
//   text = TEXT                      text the device serves through report 5
//   delay = 0                        delay of every transfer, in milliseconds
//   hang = 0                         every transfer blocks this many milliseconds and then
//                                    fails, as a switch that does not answer does on hidraw
//                                    (5000: the kernel's timeout); forever: every transfer
//                                    blocks until the device is unplugged; 0: answers
//   open_error = EACCES              hid_open_path fails with this error, as the hidraw
//                                    backend does (EACCES, EPERM, EBUSY, ENOENT, ENODEV,
//                                    ENXIO, EIO); none (the default) opens
//   Keys apply in order, so a later slot0 overrides the module bits of an earlier hw. The
//   device's EEPROM starts with the section's hardware word, user word and registers.
//
//   [Activity]
//   toggle = DEVICE INPUT PERIOD     input INPUT (0..7) flips every PERIOD ms
//   pulse = DEVICE INPUT PERIOD      input goes on every PERIOD ms, off min(100, PERIOD/2)
//                                    ms later
//   DEVICE is a section NAME or a device number; the input must be on an input module.
//
// A malformed file is rejected whole, with a message naming the line, e.g.
//   scenario line 7: unknown key 'slott0'
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "sim_bus.h"

namespace vek_sim {
namespace detail {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool parse_hex(const std::string& text, uint32_t* out) {
    std::string s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v << 4 | static_cast<uint32_t>(digit);
    }
    *out = v;
    return true;
}

bool parse_dec(const std::string& s, int64_t max, int64_t* out) {
    if (s.empty() || s.size() > 12) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

std::vector<std::string> split_words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::optional<std::wstring> string_value(const std::string& value) {
    if (value == "<missing>") return std::nullopt;
    return utf8_to_wide(value);
}

}  // namespace

bool apply_device_key(DeviceSpec& spec, const std::string& key, const std::string& value,
                      std::string* error) {
    FirmwareState& fw = spec.firmware;
    uint32_t hex = 0;
    const auto bad = [&] {
        *error = "bad value '" + value + "' for '" + key + "'";
        return false;
    };
    const auto need_hex = [&](uint32_t max) { return parse_hex(value, &hex) && hex <= max; };

    if (key == "manufacturer") {
        spec.manufacturer = string_value(value);
        spec.manufacturer_missing = !spec.manufacturer;
    } else if (key == "product") {
        spec.product = string_value(value);
    } else if (key == "serial") {
        spec.serial = string_value(value);
        spec.serial_missing = !spec.serial;
    } else if (key == "path") {
        if (value.empty()) return bad();
        spec.path = value;
    } else if (key == "vendor" || key == "product_id") {
        if (!need_hex(0xFFFF)) return bad();
        (key == "vendor" ? spec.vendor_id : spec.product_id) = static_cast<unsigned short>(hex);
    } else if (key == "serial_a" || key == "serial_b" || key == "id") {
        if (!need_hex(0xFFFFFFFF)) return bad();
        const auto v = static_cast<int32_t>(hex);
        (key == "serial_a" ? fw.serial_a : key == "serial_b" ? fw.serial_b : fw.id) = v;
    } else if (key == "hw" || key == "info" || key == "user") {
        if (!need_hex(0xFFFFFFFF)) return bad();
        (key == "hw" ? fw.hw_word : key == "info" ? fw.info_word : fw.user_word) = hex;
    } else if (key == "slot0" || key == "slot1") {
        if (value == "input")
            hex = kModuleInput;
        else if (value == "output")
            hex = kModuleOutput;
        else if (value == "none")
            hex = 0;
        else if (!need_hex(0xF))
            return bad();
        const int shift = key == "slot0" ? 0 : 4;
        fw.hw_word = (fw.hw_word & ~(0xFu << shift)) | hex << shift;
    } else if (key == "tact") {
        if (!need_hex(0xFFFF)) return bad();
        fw.hw_word = (fw.hw_word & 0xFFFF) | hex << 16;
    } else if (key.size() == 9 && key.starts_with("register") && key[8] >= '0' && key[8] <= '7') {
        if (!need_hex(0xFFFFFFFF)) return bad();
        fw.registers[static_cast<size_t>(key[8] - '0')] = hex;
    } else if (key == "lines" || key == "outputs") {
        if (!need_hex(0xFFFF)) return bad();
        fw.lines = static_cast<uint16_t>(hex);
    } else if (key == "counters") {
        const auto words = split_words(value);
        if (words.size() > 8) return bad();
        for (size_t k = 0; k < words.size(); ++k) {
            int64_t v = 0;
            if (!parse_dec(words[k], 0xFFFF, &v)) return bad();
            fw.counters[k] = static_cast<uint16_t>(v);
        }
    } else if (key == "text") {
        fw.text_to_send = value;
    } else if (key == "delay") {
        int64_t v = 0;
        if (!parse_dec(value, 600000, &v)) return bad();
        spec.delay_ms = static_cast<int>(v);
    } else if (key == "hang") {
        int64_t v = 0;
        if (value == "forever")
            v = -1;
        else if (!parse_dec(value, 600000, &v))
            return bad();
        spec.hang_ms = static_cast<int>(v);
    } else if (key == "open_error") {
        static const std::pair<const char*, int> kErrors[] = {
            {"none", 0},        {"EACCES", EACCES}, {"EPERM", EPERM}, {"EBUSY", EBUSY},
            {"ENOENT", ENOENT}, {"ENODEV", ENODEV}, {"ENXIO", ENXIO}, {"EIO", EIO}};
        const auto* found = std::find_if(std::begin(kErrors), std::end(kErrors),
                                         [&](const auto& e) { return value == e.first; });
        if (found == std::end(kErrors)) return bad();
        spec.open_error = found->second;
    } else {
        *error = "unknown key '" + key + "'";
        return false;
    }
    return true;
}

// The device's EEPROM holds what it was configured with.
void seal_spec(DeviceSpec& spec) {
    FirmwareState& fw = spec.firmware;
    fw.eeprom_hw_word = fw.hw_word;
    fw.eeprom_user_word = fw.user_word;
    fw.eeprom_registers = fw.registers;
}

namespace {

struct ParsedScenario {
    std::vector<std::pair<std::string, DeviceSpec>> devices;
    std::vector<Activity> activities;
    std::string control;
};

int find_named(const std::vector<std::pair<std::string, DeviceSpec>>& devices,
               const std::string& name) {
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].first == name) return static_cast<int>(i) + 1;
    int64_t n = 0;
    if (parse_dec(name, 1000000, &n) && n >= 1 && n <= static_cast<int64_t>(devices.size()))
        return static_cast<int>(n);
    return 0;
}

bool parse_scenario(const std::string& text, ParsedScenario* out, std::string* error) {
    enum class Section { None, Bus, Device, Activity } section = Section::None;
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    const auto fail = [&](const std::string& msg) {
        if (error) *error = "scenario line " + std::to_string(line_no) + ": " + msg;
        return false;
    };
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return fail("section header without ']'");
            const std::string name = trim(line.substr(1, line.size() - 2));
            if (name == "Bus") {
                section = Section::Bus;
            } else if (name == "Activity") {
                section = Section::Activity;
            } else if (name.starts_with("Device ") && !trim(name.substr(7)).empty()) {
                const std::string dev = trim(name.substr(7));
                for (const auto& d : out->devices)
                    if (d.first == dev) return fail("device '" + dev + "' defined twice");
                DeviceSpec spec;
                out->devices.emplace_back(dev, spec);
                section = Section::Device;
            } else {
                return fail("unknown section '" + name + "'");
            }
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) return fail("expected 'key = value'");
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key.empty()) return fail("expected 'key = value'");
        switch (section) {
            case Section::None:
                return fail("key '" + key + "' outside a section");
            case Section::Bus:
                if (key != "control") return fail("unknown key '" + key + "'");
                if (value.empty()) return fail("bad value '' for 'control'");
                out->control = value;
                break;
            case Section::Device: {
                std::string msg;
                if (!apply_device_key(out->devices.back().second, key, value, &msg))
                    return fail(msg);
                break;
            }
            case Section::Activity: {
                Activity a;
                if (key == "toggle")
                    a.kind = Activity::Kind::Toggle;
                else if (key == "pulse")
                    a.kind = Activity::Kind::Pulse;
                else
                    return fail("unknown key '" + key + "'");
                const auto words = split_words(value);
                if (words.size() != 3) return fail("expected '" + key + " = DEVICE INPUT PERIOD'");
                a.device = find_named(out->devices, words[0]);
                if (a.device == 0) return fail("unknown device '" + words[0] + "'");
                int64_t input = 0, period = 0;
                if (!parse_dec(words[1], 7, &input))
                    return fail("bad input '" + words[1] + "' (0..7)");
                if (!parse_dec(words[2], 86400000, &period) || period == 0)
                    return fail("bad period '" + words[2] + "' (milliseconds, at least 1)");
                const uint32_t hw =
                    out->devices[static_cast<size_t>(a.device) - 1].second.firmware.hw_word;
                if (((hw >> (4 * (input / 4))) & 0xF) != static_cast<uint32_t>(kModuleInput))
                    return fail("input " + words[1] + " of device '" + words[0] +
                                "' is not on an input module");
                a.input = static_cast<int>(input);
                a.period_ms = period;
                a.next_ms = period;
                out->activities.push_back(a);
                break;
            }
        }
    }
    return true;
}

// Activity thread.
struct ActivityRunner {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    // A program that exits with the activity running still stops it cleanly.
    ~ActivityRunner() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};

ActivityRunner& runner() {
    bus();  // built first, so that it outlives the activity thread at exit
    static ActivityRunner r;
    return r;
}

}  // namespace

void advance_locked(Bus& b, int64_t elapsed_ms) {
    const int64_t target = b.activity_clock_ms + std::max<int64_t>(0, elapsed_ms);
    for (;;) {
        Activity* next = nullptr;
        for (Activity& a : b.activities)
            if (a.next_ms <= target && (!next || a.next_ms < next->next_ms)) next = &a;
        if (!next) break;
        b.activity_clock_ms = next->next_ms;
        Device* d = find_device(b, next->device);
        if (next->kind == Activity::Kind::Toggle) {
            if (d) {
                const bool on = (d->spec.firmware.lines >> (8 + next->input) & 1) != 0;
                set_input_locked(b, next->device, next->input, !on);
            }
            next->next_ms += next->period_ms;
        } else {
            const int64_t width = std::max<int64_t>(1, std::min<int64_t>(100, next->period_ms / 2));
            if (d) set_input_locked(b, next->device, next->input, !next->high);
            if (next->high)
                next->next_ms += next->period_ms - width;
            else
                next->next_ms += width;
            next->high = !next->high;
        }
    }
    b.activity_clock_ms = target;
}

}  // namespace detail

using namespace detail;

bool load_scenario_text(const std::string& text, std::string* error) {
    ParsedScenario parsed;
    if (!parse_scenario(text, &parsed, error)) return false;
    reset();
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    for (auto& [name, spec] : parsed.devices) {
        seal_spec(spec);
        const int n = plug_locked(b, spec);
        b.device_names.emplace_back(name, n);
        b.scenario_specs.push_back(spec);
    }
    b.activities = parsed.activities;
    b.activity_clock_ms = 0;
    b.control_socket = parsed.control;
    return true;
}

bool load_scenario(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open scenario file '" + path + "'";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return load_scenario_text(text.str(), error);
}

std::string scenario_control_socket() {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    return b.control_socket;
}

void advance(std::chrono::milliseconds elapsed) {
    Bus& b = bus();
    std::lock_guard lock(b.mutex);
    advance_locked(b, elapsed.count());
}

void start_activity() {
    ActivityRunner& r = runner();
    std::lock_guard lock(r.mutex);
    if (r.thread.joinable()) return;
    r.stop = false;
    r.thread = std::thread([&r] {
        auto last = std::chrono::steady_clock::now();
        std::unique_lock lk(r.mutex);
        while (!r.stop) {
            // A bus without activity is looked at once a second (a scenario loaded later
            // starts within that), so that an idle demo costs next to nothing.
            bool active = false;
            {
                Bus& b = bus();
                std::lock_guard bus_lock(b.mutex);
                active = !b.activities.empty();
            }
            r.wake.wait_for(lk, std::chrono::milliseconds(active ? 20 : 1000));
            const auto now = std::chrono::steady_clock::now();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            if (ms.count() <= 0) continue;
            last += ms;
            lk.unlock();
            advance(ms);
            lk.lock();
        }
    });
}

void stop_activity() {
    ActivityRunner& r = runner();
    std::thread t;
    {
        std::lock_guard lock(r.mutex);
        if (!r.thread.joinable()) return;
        r.stop = true;
        t = std::move(r.thread);
    }
    r.wake.notify_all();
    t.join();
}

}  // namespace vek_sim
