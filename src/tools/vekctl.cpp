// vekctl: list, read, switch and watch the switches from the command line, on the same
// link, device model and settings code as the windowed program.
#include "vekctl.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

#include "config_store.h"
#include "device_settings.h"
#include "json_text.h"
#include "number_rules.h"
#include "option_tables.h"
#include "vek_device.h"
#include "vek_interfaces.h"
#include "vek_link.h"

namespace vekctl {
namespace {

constexpr int kLineCount = 12;
constexpr int kInputCount = 8;
// Polls with a watched device disconnected before the bus is scanned again (as the
// program's device list does).
constexpr int kRescanPolls = 20;

// ---- Formatting -----------------------------------------------------------------------

std::string hex_id(int32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
    return buf;
}

std::string hex_word(uint32_t word, int digits = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*" PRIx32, digits, word);
    return buf;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

std::string time_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[48];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(millis));
    return buf;
}

// Module codes as the settings file names them, and as the hardware dialog labels them.
const char* module_word(int code) {
    switch (code) {
        case kModuleInput:
            return "input";
        case kModuleOutput:
            return "output";
        case kModuleNone:
            return "none";
        default:
            return "unknown";
    }
}

std::string module_label(int code) {
    switch (code) {
        case kModuleNone:
            return "None";
        case kModuleInput:
            return "Input";
        case kModuleOutput:
            return "Output";
        default:
            return "Unknown (" + std::to_string(code) + ")";
    }
}

const char* show_word(ShowMode mode) {
    switch (mode) {
        case ShowMode::Always:
            return "always";
        case ShowMode::Never:
            return "never";
        case ShowMode::Ignore:
            return "ignore";
        case ShowMode::Default:
            break;
    }
    return "default";
}

// The option rows of the user configuration word and of a reaction register, labelled as
// in the hardware configuration and reaction register dialogs.
std::span<const OptionBit> option_rows(const OptionBit* table) {
    size_t count = 0;
    while (table[count].label != nullptr) ++count;
    return {table, count};
}
const std::span<const OptionBit> kUserOptions = option_rows(user_config_options);
const std::span<const OptionBit> kReactionOptions = option_rows(reaction_options);

// ---- Device side ----------------------------------------------------------------------

// The devices of one run: scanned as the program's device list scans (a device needs an
// info word and an open handle, devices set to Ignore are left out), keeping the info word
// that the scan read. Devices set to Never are listed too: the tool shows every device it
// may act on.
class ToolDeviceList : public VekDeviceCollection {
  public:
    void Rescan(bool /*user_request*/) override {
        Clear();
        info_words.clear();
        link_init();
        link_prepare_scan();
        ScanList found(link_scan(0));
        for (found_device* rec = found.get(); rec != nullptr; rec = rec->next) {
            if (rec->info_word == 0 || rec->handle == nullptr) continue;
            if (show_mode(device_settings(rec->id)) == ShowMode::Ignore) continue;
            auto dev = std::make_unique<VekDevice>(rec->id, rec->handle);
            rec->handle = nullptr;
            dev->SyncModuleTypes();  // line kinds follow the device; nothing is saved
            Append(std::move(dev));
            info_words.push_back(rec->info_word);
        }
    }

    void Poll() override {
        for (const auto& dev : devices) static_cast<VekDevice*>(dev.get())->PollChanges();
    }

    VekDeviceInterface* FindDevice(int id) override { return Find(id); }

    VekDevice* Find(int id) const {
        for (const auto& dev : devices) {
            auto* device = static_cast<VekDevice*>(dev.get());
            if (device->GetId() == id) return device;
        }
        return nullptr;
    }

    VekDevice* At(size_t i) const { return static_cast<VekDevice*>(devices[i].get()); }
    uint32_t InfoWord(size_t i) const { return info_words[i]; }
    size_t Count() const { return devices.size(); }

  private:
    std::vector<uint32_t> info_words;  // parallel to devices
};

// One change reported by a device's poll.
struct Change {
    enum Kind { Output, Input, Counter, Connected, Disconnected } kind;
    int index = 0;  // output: line; input and counter: input number
    bool on = false;
    int value = 0;
};

// The control set of one Id: keeps the state that the device's change reports build up
// and hands every change to a sink (the watch printer), if any.
class ToolCtrlset : public VekCtrlsetInterface {
  public:
    ToolCtrlset(VekCtrlsetCollection* sets, int id) : VekCtrlsetInterface(sets, id) {}

    void SetInputState(int index, bool on) override {
        if (index < 0 || index >= kInputCount) return;
        inputs[index] = on;
        Emit({Change::Input, index, on, 0});
    }
    void SetOutputState(int index, bool on) override {
        if (index < 0 || index >= kLineCount) return;
        outputs[index] = on;
        Emit({Change::Output, index, on, 0});
    }
    void SetCounterValue(int index, int value) override {
        if (index < 0 || index >= kInputCount) return;
        counters[index] = value;
        Emit({Change::Counter, index, false, value});
    }
    void RefreshTitle() override {
        const bool now = device != nullptr;
        if (now != paired) {
            paired = now;
            Emit({now ? Change::Connected : Change::Disconnected, 0, now, 0});
        }
    }
    void RebuildControls() override {}

    // A newly paired device object starts from the rest state, and its first poll reports
    // what is on. While that first poll runs, the changes are collected silently; then only
    // the differences from what was reported before are passed on, so that a device that
    // comes back is reported by what changed while it was away.
    void BeginPairing() {
        shown_outputs = outputs;
        shown_inputs = inputs;
        shown_counters = counters;
        outputs.fill(false);
        inputs.fill(false);
        counters.fill(0);
        collecting = true;
    }
    void EndFirstPoll() {
        if (!collecting) return;
        collecting = false;
        if (device == nullptr) {  // the poll failed: nothing is known
            outputs = shown_outputs;
            inputs = shown_inputs;
            counters = shown_counters;
            return;
        }
        for (int line = 0; line < kLineCount; ++line) {
            if (outputs[line] != shown_outputs[line])
                Emit({Change::Output, line, outputs[line], 0});
            const int n = line - 4;
            if (n >= 0 && inputs[n] != shown_inputs[n]) Emit({Change::Input, n, inputs[n], 0});
        }
        for (int n = 0; n < kInputCount; ++n) {
            if (counters[n] != shown_counters[n]) Emit({Change::Counter, n, false, counters[n]});
        }
    }

    std::array<bool, kLineCount> outputs{};
    std::array<bool, kInputCount> inputs{};
    std::array<int, kInputCount> counters{};
    std::function<void(int id, const Change&)> sink;

  private:
    void Emit(const Change& change) {
        const bool state_change =
            change.kind != Change::Connected && change.kind != Change::Disconnected;
        if (sink && !(collecting && state_change)) sink(id, change);
    }
    bool paired = false;
    bool collecting = false;
    std::array<bool, kLineCount> shown_outputs{};
    std::array<bool, kInputCount> shown_inputs{};
    std::array<int, kInputCount> shown_counters{};
};

class ToolCtrlsetCollection : public VekCtrlsetCollection {
  public:
    using VekCtrlsetCollection::VekCtrlsetCollection;

    VekCtrlsetInterface* ControlSetFor(int id) override { return Get(id); }

    ToolCtrlset* Get(int id) {
        for (VekCtrlsetInterface* set : ctrlsets) {
            if (set->GetId() == id) return static_cast<ToolCtrlset*>(set);
        }
        // Registers itself; the collection destroys it.
        return new ToolCtrlset(this, id);
    }
};

void pair(VekDevice* dev, ToolCtrlset* set) {
    set->BeginPairing();
    set->SetDevice(dev);
    dev->SetCtrlset(set);
    set->RefreshTitle();
}

// ---- Command line ---------------------------------------------------------------------

struct Options {
    bool help = false;
    bool json = false;
    std::string settings = "vekmonitor.conf";
    std::vector<std::string> words;  // command and its arguments
};

struct UsageError {
    std::string message;
};

// Returns false and sets the message on a bad option.
bool parse_options(const std::vector<std::string>& args, Options* opt, std::string* message) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
            opt->words.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            opt->help = true;
        } else if (a == "--json") {
            opt->json = true;
        } else if (a == "--settings") {
            if (i + 1 >= args.size()) {
                *message = "option --settings needs a file path";
                return false;
            }
            opt->settings = args[++i];
        } else if (a.rfind("--settings=", 0) == 0) {
            opt->settings = a.substr(11);
        } else {
            *message = "unknown option " + a;
            return false;
        }
        if (opt->settings.empty()) {
            *message = "option --settings needs a file path";
            return false;
        }
    }
    return true;
}

bool parse_line(const std::string& text, int* line) {
    int32_t value = 0;
    if (!parse_whole_signed(text, 10, &value) || value < 0 || value >= kLineCount) return false;
    *line = value;
    return true;
}

bool parse_state(const std::string& text, bool* on) {
    if (text == "on") {
        *on = true;
        return true;
    }
    if (text == "off") {
        *on = false;
        return true;
    }
    return false;
}

// ---- Commands -------------------------------------------------------------------------

class Tool {
  public:
    Tool(const Options& options, std::ostream& out_stream, std::ostream& err_stream,
         const Runtime& rt)
        : opt(options), out(out_stream), err(err_stream), runtime(rt), sets(&devices) {
        devices.SetCtrlsetCollection(&sets);
    }

    int Run() {
        const std::string& cmd = opt.words[0];
        const std::vector<std::string> rest(opt.words.begin() + 1, opt.words.end());
        if (cmd == "list") return List(rest);
        if (cmd == "get") return Get(rest);
        if (cmd == "set") return Set(rest);
        if (cmd == "reset-counters") return ResetCounters(rest);
        if (cmd == "config") return Config(rest);
        if (cmd == "watch") return Watch(rest);
        return Usage("unknown command \"" + cmd + "\" (try --help)");
    }

  private:
    int Usage(const std::string& message) {
        err << runtime.program << ": " << message << "\n";
        return kExitUsage;
    }
    int DeviceError(const std::string& message) {
        err << runtime.program << ": " << message << "\n";
        return kExitDevice;
    }

    bool ParseId(const std::string& text, int32_t* id, int* status) {
        if (parse_device_id(text, id)) return true;
        *status = Usage("bad device Id \"" + text + "\" (hexadecimal, as \"" + runtime.program +
                        " list\" shows it)");
        return false;
    }

    // Scans the bus and finds the device of the Id; on failure reports and sets the status.
    VekDevice* Open(int32_t id, int* status) {
        devices.Rescan(false);
        VekDevice* dev = devices.Find(id);
        if (dev == nullptr) *status = DeviceError("device " + hex_id(id) + " not found");
        return dev;
    }

    // One poll of a device paired with the control set of its Id: the set then holds the
    // device's line state and counters.
    ToolCtrlset* ReadState(VekDevice* dev, int* status) {
        ToolCtrlset* set = sets.Get(dev->GetId());
        pair(dev, set);
        dev->PollChanges();
        if (!dev->IsConnected()) {
            *status = DeviceError("device " + hex_id(dev->GetId()) + " is not answering");
            return nullptr;
        }
        return set;
    }

    int List(const std::vector<std::string>& args) {
        if (!args.empty()) return Usage("list takes no arguments");
        devices.Rescan(false);

        struct Row {
            int32_t id;
            bool connected;
            bool has_info;
            uint32_t info;
        };
        std::vector<Row> rows;
        for (size_t i = 0; i < devices.Count(); ++i) {
            VekDevice* dev = devices.At(i);
            dev->PollChanges();  // a device that does not answer shows as not connected
            rows.push_back({dev->GetId(), dev->IsConnected(), true, devices.InfoWord(i)});
        }
        // Ids kept on screen by the settings although no such device is connected.
        for (int32_t id : always_shown_ids()) {
            if (devices.Find(id) == nullptr) rows.push_back({id, false, false, 0});
        }

        if (opt.json) {
            out << "[";
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row& r = rows[i];
                const DeviceSettings* s = device_settings(r.id);
                out << (i ? ",\n " : "\n ") << "{\"id\":" << json_string(hex_id(r.id))
                    << ",\"name\":" << json_string(device_name(s))
                    << ",\"connected\":" << json_bool(r.connected) << ",\"slots\":["
                    << json_string(module_word(module_type(s, 0))) << ","
                    << json_string(module_word(module_type(s, 1)))
                    << "],\"info_word\":" << (r.has_info ? json_string(hex_word(r.info)) : "null")
                    << ",\"show\":" << json_string(show_word(show_mode(s))) << "}";
            }
            out << (rows.empty() ? "]\n" : "\n]\n");
            return kExitOk;
        }

        char line[128];
        std::snprintf(line, sizeof line, "%-8s  %-9s  %-6s  %-6s  %-8s  %-7s  %s\n", "ID",
                      "CONNECTED", "SLOT0", "SLOT1", "INFO", "SHOW", "NAME");
        out << line;
        for (const Row& r : rows) {
            const DeviceSettings* s = device_settings(r.id);
            std::snprintf(line, sizeof line, "%-8s  %-9s  %-6s  %-6s  %-8s  %-7s  ",
                          hex_id(r.id).c_str(), r.connected ? "yes" : "no",
                          module_word(module_type(s, 0)), module_word(module_type(s, 1)),
                          r.has_info ? hex_word(r.info).c_str() : "-", show_word(show_mode(s)));
            out << line << device_name(s) << "\n";
        }
        return kExitOk;
    }

    int Get(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: get ID");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        ToolCtrlset* set = ReadState(dev, &status);
        if (set == nullptr) return status;

        const DeviceSettings* s = device_settings(id);
        if (opt.json) {
            out << "{\"id\":" << json_string(hex_id(id))
                << ",\"name\":" << json_string(device_name(s))
                << ",\"connected\":true,\"outputs\":[";
            bool first = true;
            for (int line = 0; line < kLineCount; ++line) {
                if (line_kind(s, line) != kModuleOutput) continue;
                out << (first ? "" : ",") << "{\"line\":" << line
                    << ",\"on\":" << json_bool(set->outputs[line])
                    << ",\"name\":" << json_string(line_name(s, line)) << "}";
                first = false;
            }
            out << "],\"inputs\":[";
            first = true;
            for (int line = 4; line < kLineCount; ++line) {
                if (line_kind(s, line) != kModuleInput) continue;
                const int n = line - 4;
                out << (first ? "" : ",") << "{\"input\":" << n << ",\"line\":" << line
                    << ",\"on\":" << json_bool(set->inputs[n])
                    << ",\"counter\":" << set->counters[n]
                    << ",\"name\":" << json_string(line_name(s, line)) << "}";
                first = false;
            }
            out << "]}\n";
            return kExitOk;
        }

        out << "[" << hex_id(id) << "] " << device_name(s) << "\n";
        char row[96];
        std::snprintf(row, sizeof row, "%-4s  %-6s  %-5s  %-5s  %-7s  %s\n", "LINE", "KIND",
                      "INPUT", "STATE", "COUNTER", "NAME");
        out << row;
        for (int line = 0; line < kLineCount; ++line) {
            const int kind = line_kind(s, line);
            if (kind == kModuleOutput) {
                std::snprintf(row, sizeof row, "%-4d  %-6s  %-5s  %-5s  %-7s  ", line, "output",
                              "-", on_off(set->outputs[line]), "-");
            } else if (kind == kModuleInput) {
                const int n = line - 4;
                std::snprintf(row, sizeof row, "%-4d  %-6s  %-5d  %-5s  %-7d  ", line, "input", n,
                              on_off(set->inputs[n]), set->counters[n]);
            } else {
                continue;
            }
            out << row << line_name(s, line) << "\n";
        }
        return kExitOk;
    }

    int Set(const std::vector<std::string>& args) {
        if (args.size() < 2) return Usage("usage: set ID LINE on|off, or set ID LINE=on|off...");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;

        // Every pair is checked before anything is sent.
        std::vector<std::pair<int, bool>> switches;
        for (size_t i = 1; i < args.size(); ++i) {
            std::string line_text;
            std::string state_text;
            const size_t eq = args[i].find('=');
            if (eq != std::string::npos) {
                line_text = args[i].substr(0, eq);
                state_text = args[i].substr(eq + 1);
            } else if (i + 1 < args.size()) {
                line_text = args[i];
                state_text = args[++i];
            } else {
                return Usage("line " + args[i] + " needs a state: on or off");
            }
            int line = 0;
            bool on = false;
            if (!parse_line(line_text, &line))
                return Usage("bad line \"" + line_text + "\" (a number from 0 to 11)");
            if (!parse_state(state_text, &on))
                return Usage("bad state \"" + state_text + "\" for line " + line_text +
                             " (on or off)");
            switches.emplace_back(line, on);
        }

        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        const DeviceSettings* s = device_settings(id);
        for (const auto& [line, on] : switches) {
            if (line_kind(s, line) != kModuleOutput)
                return Usage("line " + std::to_string(line) + " of device " + hex_id(id) +
                             " is not an output");
        }
        for (const auto& [line, on] : switches) {
            if (!dev->SetOutput(line, on))
                return DeviceError("device " + hex_id(id) + " is not answering (switching line " +
                                   std::to_string(line) + " " + on_off(on) + ")");
        }
        return kExitOk;
    }

    int ResetCounters(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: reset-counters ID");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        if (dev->ResetCounters() < 0)
            return DeviceError("device " + hex_id(id) + " is not answering");
        return kExitOk;
    }

    int Config(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: config ID");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        uint32_t info = 0;
        for (size_t i = 0; i < devices.Count(); ++i) {
            if (devices.At(i) == dev) info = devices.InfoWord(i);
        }
        uint32_t hw = 0;
        uint32_t user = 0;
        std::array<uint32_t, 8> regs{};
        if (!dev->ReadConfig(&hw, &user, regs.data()))
            return DeviceError("device " + hex_id(id) + " is not answering");

        const int slot_code[2] = {static_cast<int>(hw & 0xF), static_cast<int>((hw >> 4) & 0xF)};
        const uint32_t tact = hw >> 16;
        const uint32_t delay = user & 0xFF;
        const auto on_code = [](uint32_t r) { return ((r >> 16) & 0xFF) << 8 | (r & 0xFF); };
        const auto off_code = [](uint32_t r) { return (r >> 8) & 0xFFFF; };
        const DeviceSettings* s = device_settings(id);

        if (opt.json) {
            out << "{\"id\":" << json_string(hex_id(id))
                << ",\"name\":" << json_string(device_name(s))
                << ",\"info_word\":" << json_string(hex_word(info))
                << ",\"hardware_word\":" << json_string(hex_word(hw))
                << ",\"user_word\":" << json_string(hex_word(user)) << ",\"slots\":[";
            for (int slot = 0; slot < 2; ++slot)
                out << (slot ? "," : "") << "{\"slot\":" << slot << ",\"code\":" << slot_code[slot]
                    << ",\"module\":" << json_string(module_word(slot_code[slot])) << "}";
            out << "],\"tact_length\":" << tact << ",\"input_line_delay\":" << delay
                << ",\"options\":{";
            for (size_t i = 0; i < kUserOptions.size(); ++i)
                out << (i ? "," : "") << json_string(kUserOptions[i].label) << ":"
                    << json_bool(user & kUserOptions[i].mask);
            out << "},\"registers\":[";
            for (int n = 0; n < 8; ++n) {
                out << (n ? "," : "") << "{\"register\":" << n
                    << ",\"value\":" << json_string(hex_word(regs[n]))
                    << ",\"on_action\":" << json_string(hex_word(on_code(regs[n]), 4))
                    << ",\"off_action\":" << json_string(hex_word(off_code(regs[n]), 4))
                    << ",\"options\":{";
                for (size_t i = 0; i < kReactionOptions.size(); ++i)
                    out << (i ? "," : "") << json_string(kReactionOptions[i].label) << ":"
                        << json_bool(regs[n] & kReactionOptions[i].mask);
                out << "}}";
            }
            out << "]}\n";
            return kExitOk;
        }

        out << "[" << hex_id(id) << "] " << device_name(s) << "\n";
        out << "Info word: " << hex_word(info) << "\n";
        out << "Hardware config: " << hex_word(hw) << "\n";
        for (int slot = 0; slot < 2; ++slot)
            out << "  Slot " << slot << ": " << module_label(slot_code[slot]) << "\n";
        out << "  Tact length: " << tact << "\n";
        out << "User configuration: " << hex_word(user) << "\n";
        for (const OptionBit& o : kUserOptions)
            out << "  [" << ((user & o.mask) ? 'x' : ' ') << "] " << o.label << "\n";
        out << "  Input line delay: " << delay << "\n";
        out << "Reaction registers:\n";
        for (int n = 0; n < 8; ++n) {
            out << "  R" << n << ": " << hex_word(regs[n]) << "  <<ON>> "
                << hex_word(on_code(regs[n]), 4) << "  <<OFF>> " << hex_word(off_code(regs[n]), 4);
            std::string opts;
            for (const OptionBit& o : kReactionOptions) {
                if (regs[n] & o.mask) opts += (opts.empty() ? "" : ", ") + std::string(o.label);
            }
            if (!opts.empty()) out << "  " << opts;
            out << "\n";
        }
        return kExitOk;
    }

    void PrintChange(int id, const Change& c) {
        const DeviceSettings* s = device_settings(id);
        std::string kind;
        std::string name;
        int line = -1;
        switch (c.kind) {
            case Change::Output:
                kind = "output";
                line = c.index;
                break;
            case Change::Input:
                kind = "input";
                line = c.index + 4;
                break;
            case Change::Counter:
                kind = "counter";
                line = c.index + 4;
                break;
            case Change::Connected:
                kind = "connected";
                break;
            case Change::Disconnected:
                kind = "disconnected";
                break;
        }
        if (line >= 0) name = line_name(s, line);
        const std::string when = time_stamp();

        if (opt.json) {
            out << "{\"time\":" << json_string(when) << ",\"id\":" << json_string(hex_id(id))
                << ",\"event\":" << json_string(kind);
            if (c.kind == Change::Output)
                out << ",\"line\":" << line << ",\"on\":" << json_bool(c.on);
            else if (c.kind == Change::Input)
                out << ",\"input\":" << c.index << ",\"line\":" << line
                    << ",\"on\":" << json_bool(c.on);
            else if (c.kind == Change::Counter)
                out << ",\"input\":" << c.index << ",\"line\":" << line << ",\"value\":" << c.value;
            if (line >= 0) out << ",\"name\":" << json_string(name);
            out << "}" << std::endl;
            return;
        }
        out << when << " " << hex_id(id) << " " << kind;
        if (c.kind == Change::Output || c.kind == Change::Input)
            out << " " << c.index << " " << on_off(c.on);
        else if (c.kind == Change::Counter)
            out << " " << c.index << " " << c.value;
        if (line >= 0) out << " " << name;
        out << std::endl;
    }

    int Watch(const std::vector<std::string>& args) {
        if (args.empty()) return Usage("usage: watch ID...");
        int status = kExitOk;
        std::vector<int32_t> ids;
        for (const std::string& a : args) {
            int32_t id = 0;
            if (!ParseId(a, &id, &status)) return status;
            ids.push_back(id);
        }
        devices.Rescan(false);
        for (int32_t id : ids) {
            if (devices.Find(id) == nullptr)
                return DeviceError("device " + hex_id(id) + " not found");
        }
        // One control set per watched Id, paired with the device of that Id. The pairing
        // is silent; the first poll then reports what is on, as in the program's panels.
        std::vector<ToolCtrlset*> watched;
        for (int32_t id : ids) {
            ToolCtrlset* set = sets.Get(id);
            if (std::find(watched.begin(), watched.end(), set) != watched.end()) continue;
            pair(devices.Find(id), set);
            watched.push_back(set);
        }
        for (ToolCtrlset* set : watched)
            set->sink = [this](int dev_id, const Change& c) { PrintChange(dev_id, c); };

        static const std::atomic<bool> never{false};
        const std::atomic<bool>& stop = runtime.stop ? *runtime.stop : never;
        int countdown = kRescanPolls;
        while (!stop.load()) {
            if (runtime.on_tick) runtime.on_tick();
            bool all_connected = true;
            for (ToolCtrlset* set : watched) {
                auto* dev = static_cast<VekDevice*>(set->GetDevice());
                if (dev == nullptr) {
                    all_connected = false;
                    continue;
                }
                dev->PollChanges();
                set->EndFirstPoll();
                all_connected = all_connected && dev->IsConnected();
            }
            if (!all_connected && --countdown <= 0) {
                countdown = kRescanPolls;
                // The rescan unpairs every set; a device found again is paired anew (and
                // reported as connected), one still missing stays unpaired.
                devices.Rescan(false);
                for (ToolCtrlset* set : watched) {
                    if (VekDevice* dev = devices.Find(set->GetId()))
                        pair(dev, set);
                    else
                        set->RefreshTitle();
                }
            }
            // Sleep in short steps so that a stop request ends the watch promptly.
            const auto until = std::chrono::steady_clock::now() + runtime.poll_interval;
            while (!stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
                    runtime.poll_interval, std::chrono::milliseconds(10)));
        }
        return kExitOk;
    }

    const Options& opt;
    std::ostream& out;
    std::ostream& err;
    const Runtime& runtime;
    // The sets are declared after the devices: they are destroyed first, unpairing them.
    ToolDeviceList devices;
    ToolCtrlsetCollection sets;
};

}  // namespace

bool parse_device_id(const std::string& text, int32_t* id) {
    if (parse_whole_signed(text, 16, id)) return true;
    uint32_t bits = 0;
    if (text.find('-') == std::string::npos && parse_whole_unsigned(text, 16, &bits)) {
        *id = static_cast<int32_t>(bits);
        return true;
    }
    return false;
}

std::string help_text(const std::string& program) {
    std::ostringstream h;
    h << "Usage: " << program << " [--settings PATH] [--json] COMMAND [ARGUMENTS]\n"
      << "List, read, switch and watch VEK0xx managed electric switches.\n"
      << "\n"
      << "Commands:\n"
      << "  list                      devices: Id, connected, slot modules, info word, name\n"
      << "  get ID                    output lines, input lines and counters\n"
      << "  set ID LINE on|off        switch one output line\n"
      << "  set ID LINE=on|off...     switch several output lines, in the order given\n"
      << "  reset-counters ID         reset the input counters\n"
      << "  config ID                 configuration words and reaction registers, decoded\n"
      << "  watch ID...               print one line per change until interrupted\n"
      << "\n"
      << "Options:\n"
      << "  --settings PATH  settings file with device and line names (default vekmonitor.conf)\n"
      << "  --json           print list, get, config and watch output as JSON\n"
      << "  --help           print this help and exit\n"
      << "\n"
      << "ID is the device Id in hexadecimal, as \"list\" shows it (for example 1e61).\n"
      << "LINE is a line number: 0..3 the device's own outputs, 4..7 slot 0, 8..11 slot 1.\n"
      << "\n"
      << "Exit status: 0 success, 1 device not found or not answering, 2 bad usage.\n";
    return h.str();
}

int vekctl_run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Runtime& runtime) {
    Options opt;
    std::string message;
    if (!parse_options(args, &opt, &message)) {
        err << runtime.program << ": " << message << " (try --help)\n";
        return kExitUsage;
    }
    if (opt.help) {
        out << help_text(runtime.program);
        return kExitOk;
    }
    if (opt.words.empty()) {
        err << runtime.program << ": no command given (try --help)\n";
        return kExitUsage;
    }

    // A missing settings file is normal (no names given yet); one that is there but could
    // not be read (a bad line, no permission, a folder) is worth a word, since names and
    // manufacturer strings from it are not used.
    load_settings(opt.settings.c_str());
    if (const std::string& problem = settings_load_problem(); !problem.empty())
        err << runtime.program << ": warning: " << problem << "\n";
    // The settings file's [Link] section replaces the built-in manufacturer strings; an
    // empty or missing section keeps them.
    link_set_manufacturer_names(settings_manufacturer_names());

    Tool tool(opt, out, err, runtime);
    return tool.Run();
}

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { stop_requested.store(true); }

}  // namespace

const std::atomic<bool>* install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return &stop_requested;
}

}  // namespace vekctl
