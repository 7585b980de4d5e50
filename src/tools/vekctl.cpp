// vekctl: carries out the commands on the headless device layer (the window's device list
// with headless control sets), and prints what it found through vekctl_format.
#include "vekctl.h"

#include <poll.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include "device_settings.h"
#include "headless_devices.h"
#include "live_devices.h"
#include "program_settings.h"
#include "switch_json.h"
#include "vek_build_config.h"
#include "vek_link.h"
#include "vekctl_format.h"
#include "vekctl_parse.h"
#include "vekctl_remote.h"

namespace vekctl {
namespace {

// Whether the path names the system-wide settings file (itself or through a link).
bool names_system_file(const std::string& path) {
    std::error_code ec;
    return !system_settings_path().empty() &&
           (path == system_settings_path() ||
            std::filesystem::equivalent(path, system_settings_path(), ec));
}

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
    int NotFound(int32_t id) { return NotFound(id, devices.BusDevices()); }
    int NotFound(int32_t id, const std::vector<LinkCandidate>& bus) {
        for (const LinkCandidate& d : bus) {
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
        const auto row = [](int32_t id, bool connected, bool has_info, uint32_t info) {
            return ListRow{description_from_settings(id), connected, has_info, info,
                           show_mode(device_settings(id))};
        };
        for (VekDevice* dev : devices.Devices())
            rows.push_back(row(dev->GetId(), dev->IsConnected(), true, dev->InfoWord()));
        // Ids kept on screen by the settings although no such device is connected.
        for (int32_t id : always_shown_ids()) {
            if (devices.Find(id) == nullptr) rows.push_back(row(id, false, false, 0));
        }
        print_list(out, rows, opt.json, false);
        return kExitOk;
    }

    int Get(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: get ID");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        if (Open(id, &status) == nullptr) return status;
        if (!devices.PollNow(id)) return NotAnswering(id);
        print_get(out, description_from_settings(id), devices.Set(id)->State(), opt.json);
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
        if (args.size() != 1) return Usage("usage: config ID [--set KEY=VALUE...]");
        int status = kExitOk;
        int32_t id = 0;
        if (!ParseId(args[0], &id, &status)) return status;
        ConfigEdit edit;
        std::string message;
        if (!parse_config_sets(opt, &edit, &message)) return Usage(message);
        VekDevice* dev = Open(id, &status);
        if (dev == nullptr) return status;
        ConfigWords words;
        words.info = dev->InfoWord();
        if (!dev->ReadConfig(&words.hardware, &words.user, words.registers.data()))
            return NotAnswering(id);
        if (!opt.sets.empty()) {
            // Each word once, applied to what the device holds, in the dialogs' order.
            bool ok = true;
            if (edit.user.Any()) ok = dev->WriteUserConfig(apply_user_edit(edit.user, words.user));
            if (ok && edit.hardware.Any())
                ok = dev->WriteHardwareConfig(apply_hardware_edit(edit.hardware, words.hardware));
            for (size_t n = 0; ok && n < edit.registers.size(); ++n) {
                if (edit.registers[n].Any())
                    ok = dev->WriteReactionRegister(
                        static_cast<int>(n),
                        apply_register_edit(edit.registers[n], words.registers[n]));
            }
            // What the device holds now.
            if (!ok || !dev->ReadConfig(&words.hardware, &words.user, words.registers.data()))
                return NotAnswering(id);
        }
        print_config(out, description_from_settings(id), words, opt.json);
        return kExitOk;
    }

    // Each watched switch's transfers run on a thread of their own (LiveDevices): one that
    // stops answering is told "disconnected" within a second and holds up no other.
    int Watch(const std::vector<std::string>& args) {
        if (args.empty()) return Usage("usage: watch ID...");
        int status = kExitOk;
        std::vector<int32_t> ids;
        for (const std::string& a : args) {
            int32_t id = 0;
            if (!ParseId(a, &id, &status)) return status;
            ids.push_back(id);
        }
        const auto watched = [&ids](int32_t id) {
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        LiveDevices::Timing timing;
        timing.poll_interval = runtime.poll_interval;
        LiveDevices live(timing);
        // The first lines are what is on, as a panel shows it; until every watched switch has
        // been found they wait here (a switch that turns out unusable prints nothing).
        bool started = false;
        std::vector<std::pair<SwitchChange, std::chrono::system_clock::time_point>> early;
        live.SetSink([&](const SwitchChange& c) {
            if (!watched(c.id)) return;
            if (started) {
                print_change(out, description_from_settings(c.id), c,
                             std::chrono::system_clock::now(), opt.json);
            } else if (c.kind != SwitchChange::Kind::Connected) {
                early.emplace_back(c, std::chrono::system_clock::now());
            }
        });
        live.LookFor(ids);
        live.Rescan();
        for (int32_t id : ids) {
            const std::vector<LinkCandidate> bus = live.BusDevices();
            const bool listed = std::any_of(bus.begin(), bus.end(), [id](const LinkCandidate& c) {
                return c.id == id && c.verdict == LinkVerdict::Usable;
            });
            if (!listed) return NotFound(id, bus);
        }

        static const std::atomic<bool> never{false};
        const std::atomic<bool>& stop = runtime.stop ? *runtime.stop : never;
        auto next_tick = std::chrono::steady_clock::now() + LiveDevices::kTick;
        const auto turn = [&] {
            // Short waits, so that a stop request ends the watch promptly.
            pollfd fd{live.Fd(), POLLIN, 0};
            poll(&fd, 1, 10);
            live.Dispatch();
            if (std::chrono::steady_clock::now() >= next_tick) {
                live.Tick();
                next_tick = std::chrono::steady_clock::now() + LiveDevices::kTick;
            }
        };
        // Each watched switch's first look: it answers, or none of its kind can be used.
        for (int32_t id : ids) {
            for (;;) {
                const HeadlessCtrlset* set = live.Set(id);
                if (set != nullptr && set->Connected() && !set->AwaitingFirstPoll()) break;
                const std::vector<LinkCandidate> bus = live.BusDevices();
                const bool may_answer =
                    std::any_of(bus.begin(), bus.end(), [id](const LinkCandidate& c) {
                        return c.id == id && c.verdict == LinkVerdict::Usable;
                    });
                if (!may_answer) return NotFound(id, bus);
                if (stop.load()) return kExitOk;
                turn();
            }
        }
        started = true;
        for (const auto& [change, at] : early)
            print_change(out, description_from_settings(change.id), change, at, opt.json);
        // A watched switch pulled out and plugged back is followed from the next tick on.
        live.SetBusWatcher(VekBusWatcher::Create());
        while (!stop.load()) {
            if (runtime.on_tick) runtime.on_tick();
            turn();
        }
        live.SetSink(nullptr);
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
        // The system-wide file given as the settings file (as the service reads it) is the
        // administrator's hand-edited file all the same: only its [Link] section changes.
        if (opt.system || names_system_file(settings_path())) {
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
    if (!opt.sets.empty() && opt.words[0] != "config") {
        err << runtime.program << ": --set goes with config only (try --help)\n";
        return kExitUsage;
    }
    if (opt.confirm_given && opt.sets.empty()) {
        err << runtime.program << ": --confirm goes with config --set (try --help)\n";
        return kExitUsage;
    }

    // A missing settings file is normal (no names given yet). A failed save ("accept")
    // speaks with the tool's name.
    for (const std::string& warning :
         load_program_settings(runtime.program, opt.settings).Problems())
        err << runtime.program << ": warning: " << warning << "\n";

    // A broker option, --remote or a switch named NODE/ID: the switches of other computers.
    static const char* const kSwitchCommands[] = {"get", "set", "reset-counters", "config",
                                                  "watch"};
    bool remote_switch = false;
    for (const char* command : kSwitchCommands) {
        if (opt.words[0] != command) continue;
        const size_t last =
            opt.words[0] == "watch" ? opt.words.size() : std::min<size_t>(2, opt.words.size());
        for (size_t i = 1; i < last; ++i)
            remote_switch = remote_switch || opt.words[i].find('/') != std::string::npos;
    }
    if (!opt.remote.empty() || opt.remote_from_settings || remote_switch) {
        RemoteOptions remote;
        if (!remote_resolve_options(settings_store(), opt.remote, &remote, &message)) {
            err << runtime.program << ": " << message << "\n";
            return kExitUsage;
        }
        if (!remote.HasBroker()) {
            err << runtime.program
                << ": no broker: give --broker URL, or Broker in the [Remote] section of "
                << settings_path() << "\n";
            return kExitUsage;
        }
        return run_remote(opt, remote, out, err, runtime);
    }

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
