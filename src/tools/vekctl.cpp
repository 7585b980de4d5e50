// vekctl: carries out the commands on the headless device layer (the window's device list
// with headless control sets), and prints what it found through vekctl_format.
#include "vekctl.h"

#include <algorithm>
#include <csignal>
#include <ostream>
#include <thread>

#include "device_settings.h"
#include "headless_devices.h"
#include "program_settings.h"
#include "switch_json.h"
#include "vek_build_config.h"
#include "vek_link.h"
#include "vekctl_format.h"
#include "vekctl_parse.h"

namespace vekctl {
namespace {

class Tool {
  public:
    Tool(const Options& options, std::ostream& out_stream, std::ostream& err_stream,
         const Runtime& rt)
        : opt(options), out(out_stream), err(err_stream), runtime(rt) {}

    int Run() {
        const std::string& cmd = opt.words[0];
        const std::vector<std::string> rest(opt.words.begin() + 1, opt.words.end());
        if (cmd == "list") return List(rest);
        if (cmd == "get") return Get(rest);
        if (cmd == "set") return Set(rest);
        if (cmd == "reset-counters") return ResetCounters(rest);
        if (cmd == "config") return Config(rest);
        if (cmd == "watch") return Watch(rest);
        if (cmd == "accept") return Accept(rest);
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
    int NotAnswering(int32_t id) {
        return DeviceError("device " + switch_id_text(id) + " is not answering");
    }

    bool ParseId(const std::string& text, int32_t* id, int* status) {
        if (parse_device_id(text, id)) return true;
        *status = Usage("bad device Id \"" + text + "\" (hexadecimal, as \"" + runtime.program +
                        " list\" shows it)");
        return false;
    }

    // A device of the Id that the scan did not list: why, when the bus holds one.
    int NotFound(int32_t id) {
        for (const LinkCandidate& d : devices.BusDevices()) {
            if (d.id == id && d.verdict != LinkVerdict::Usable &&
                d.verdict != LinkVerdict::OtherProduct)
                return DeviceError("device " + switch_id_text(id) +
                                   " is not used: " + not_used_reason(d, runtime.program));
        }
        return DeviceError("device " + switch_id_text(id) + " not found");
    }

    // Scans the bus and finds the device of the Id; on failure reports and sets the status.
    VekDevice* Open(int32_t id, int* status) {
        devices.Rescan();
        VekDevice* dev = devices.Find(id);
        if (dev == nullptr) *status = NotFound(id);
        return dev;
    }

    // The switches the scan found but cannot use because of something the user can change:
    // one line each on standard error, so that an empty list is never silent about them.
    void TellUnused() {
        for (const LinkCandidate& d : devices.BusDevices()) {
            if (d.verdict != LinkVerdict::CannotOpen && d.verdict != LinkVerdict::MakerNotAccepted)
                continue;
            // An Id the settings leave out is not talked about ("list --all" still shows it).
            if (d.id != -1 && show_mode(device_settings(d.id)) == ShowMode::Ignore) continue;
            err << runtime.program << ": switch " << link_candidate_place(d)
                << " is not used: " << not_used_reason(d, runtime.program) << "\n";
        }
    }

    int List(const std::vector<std::string>& args) {
        if (!args.empty()) return Usage("list takes no arguments");
        devices.Rescan();
        // Nothing found is said on standard error, so that the output stays the list alone.
        if (opt.all) {
            if (devices.BusDevices().empty())
                err << runtime.program << ": No USB HID device 16c0:05df found.\n";
            print_bus_devices(out, devices.BusDevices(), runtime.program, opt.json);
            return kExitOk;
        }
        TellUnused();
        if (devices.Devices().empty())
            err << runtime.program << ": No switch found. \"" << runtime.program
                << " list --all\" says for every device 16c0:05df why it is not used; "
                << kLinkPermissionsHint << "\n";
        devices.Tick();  // a device that does not answer shows as not connected
        std::vector<ListRow> rows;
        for (VekDevice* dev : devices.Devices())
            rows.push_back({dev->GetId(), dev->IsConnected(), true, dev->InfoWord()});
        // Ids kept on screen by the settings although no such device is connected.
        for (int32_t id : always_shown_ids()) {
            if (devices.Find(id) == nullptr) rows.push_back({id, false, false, 0});
        }
        print_list(out, rows, opt.json);
        return kExitOk;
    }

    int Get(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: get ID");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        if (Open(id, &status) == nullptr) return status;
        if (!devices.PollNow(id)) return NotAnswering(id);
        print_get(out, id, devices.Set(id)->State(), opt.json);
        return kExitOk;
    }

    int Set(const std::vector<std::string>& args) {
        if (args.size() < 2) return Usage("usage: set ID LINE on|off, or set ID LINE=on|off...");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        std::vector<Switch> switches;
        std::string message;
        if (!parse_switches({args.begin() + 1, args.end()}, &switches, &message))
            return Usage(message);

        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        const DeviceSettings* s = device_settings(id);
        for (const Switch& sw : switches) {
            if (line_kind(s, sw.line) != kModuleOutput)
                return Usage("line " + std::to_string(sw.line) + " of device " +
                             switch_id_text(id) + " is not an output");
        }
        for (const Switch& sw : switches) {
            if (!dev->SetOutput(sw.line, sw.on))
                return DeviceError("device " + switch_id_text(id) +
                                   " is not answering (switching line " + std::to_string(sw.line) +
                                   (sw.on ? " on)" : " off)"));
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
        if (dev->ResetCounters() < 0) return NotAnswering(id);
        return kExitOk;
    }

    int Config(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: config ID");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        ConfigWords words;
        words.info = dev->InfoWord();
        if (!dev->ReadConfig(&words.hardware, &words.user, words.registers.data()))
            return NotAnswering(id);
        print_config(out, id, words, opt.json);
        return kExitOk;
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
        devices.Rescan();
        for (int32_t id : ids) {
            if (devices.Find(id) == nullptr) return NotFound(id);
        }
        // The pairing was silent; from the first poll on every change of a watched switch
        // is printed, so the first lines are what is on, as a panel shows it.
        devices.LookFor(ids);
        // A watched switch pulled out and plugged back is followed from the next tick on.
        devices.SetBusWatcher(VekBusWatcher::Create());
        devices.SetSink([&](const SwitchChange& c) {
            if (std::find(ids.begin(), ids.end(), c.id) != ids.end())
                print_change(out, c, std::chrono::system_clock::now(), opt.json);
        });

        static const std::atomic<bool> never{false};
        const std::atomic<bool>& stop = runtime.stop ? *runtime.stop : never;
        while (!stop.load()) {
            if (runtime.on_tick) runtime.on_tick();
            devices.Tick();
            // Sleep in short steps so that a stop request ends the watch promptly.
            const auto until = std::chrono::steady_clock::now() + runtime.poll_interval;
            while (!stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
                    runtime.poll_interval, std::chrono::milliseconds(10)));
        }
        devices.SetSink(nullptr);
        return kExitOk;
    }

    // Records a manufacturer string as the window's "Accept" does, in the settings file or
    // (--system) in the system-wide file. Saying it is accepted already is no failure.
    int Accept(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: accept [--system] STRING");
        const std::string& maker = args[0];
        if (!manufacturer_name_recordable(maker))
            return Usage("\"" + maker +
                         "\" cannot be a manufacturer string: the switches' strings are "
                         "compared as 7-bit printable text, as \"" +
                         runtime.program + " list --all\" shows them");
        const auto listed = [&maker](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), maker) != list.end();
        };
        const auto already = [&](const std::string& where) {
            out << "\"" << maker << "\" is accepted already (" << where << ")\n";
            return kExitOk;
        };
        if (listed(link_builtin_manufacturer_names())) return already("built into the program");
        if (listed(system_manufacturer_names())) return already("in " + system_settings_path());
        if (opt.system) {
            std::string problem;
            if (!accept_manufacturer_name_system_wide(maker, &problem)) return DeviceError(problem);
            out << "accepted \"" << maker << "\" for every user (in " << system_settings_path()
                << ")\n";
            return kExitOk;
        }
        if (listed(settings_manufacturer_names())) return already("in " + settings_path());
        // The failed save says why on standard error.
        if (!accept_manufacturer_name(maker) || !save_settings()) return kExitDevice;
        out << "accepted \"" << maker << "\" (in " << settings_path() << ")\n";
        return kExitOk;
    }

    const Options& opt;
    std::ostream& out;
    std::ostream& err;
    const Runtime& runtime;
    HeadlessDevices devices;
};

}  // namespace

std::string version_text(const std::string& program) {
    return program + " " + VEK_VERSION_STRING + "\n";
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
    if (opt.version) {
        out << version_text(runtime.program);
        return kExitOk;
    }
    if (opt.words.empty()) {
        err << runtime.program << ": no command given (try --help)\n";
        return kExitUsage;
    }
    if (opt.all && opt.words[0] != "list") {
        err << runtime.program << ": --all goes with list only (try --help)\n";
        return kExitUsage;
    }
    if (opt.system && opt.words[0] != "accept") {
        err << runtime.program << ": --system goes with accept only (try --help)\n";
        return kExitUsage;
    }

    // A missing settings file is normal (no names given yet). A failed save ("accept")
    // speaks with the tool's name.
    for (const std::string& warning :
         load_program_settings(runtime.program, opt.settings).Problems())
        err << runtime.program << ": warning: " << warning << "\n";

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
