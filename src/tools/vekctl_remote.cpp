// vekctl through the broker: the switches as their bridges publish them, and requests.
#include "vekctl_remote.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "remote_client.h"
#include "switch_json.h"
#include "vek_lines.h"
#include "vekctl_format.h"

namespace vekctl {
namespace {

using Key = std::pair<std::string, int32_t>;

SwitchDescription describe(const RemoteSwitch& s) {
    SwitchDescription d;
    d.id = s.id;
    d.node = s.node;
    d.slots = s.slots;
    if (s.described) {
        d.name = s.name;
        d.line_names = s.line_names;
    } else {
        d.name = "Device #" + device_id_text(s.id);
    }
    return d;
}

// What the bridge published of the lines; lines not published yet read as off.
SwitchState state_of(const RemoteSwitch& s) {
    SwitchState state;
    state.connected = s.Connected();
    state.outputs = s.outputs;
    state.inputs = s.inputs;
    state.counters = s.counters;
    return state;
}

// "watch": prints every change of the watched switches, as the local watch does: from a
// switch's state at the start (its lines off) to what its bridge publishes.
class WatchPrinter : public RemoteListener {
  public:
    WatchPrinter(std::ostream& out_stream, bool json_output, std::set<Key> keys)
        : out(out_stream), json(json_output), watched(std::move(keys)) {}

    // From now on changes are printed; each switch starts from the rest state, connected
    // as it is now.
    void Begin(const std::vector<RemoteSwitch>& now) {
        std::lock_guard<std::mutex> lock(mutex);
        active = true;
        for (const RemoteSwitch& s : now) {
            const Key key{s.node, s.id};
            if (watched.count(key) == 0) continue;
            SwitchState rest;
            rest.connected = s.Connected();
            shown[key] = rest;
            Print(s);
        }
    }

    bool AllGone() const {
        std::lock_guard<std::mutex> lock(mutex);
        return gone.size() == watched.size();
    }

    void OnSwitchChanged(const RemoteSwitch& now, const RemoteChange& change) override {
        std::lock_guard<std::mutex> lock(mutex);
        const Key key{now.node, now.id};
        if (!active || watched.count(key) == 0) return;
        if (change.kind == RemoteChange::Kind::Gone) {
            gone.insert(key);
            return;
        }
        Print(now);
    }

  private:
    void Emit(const RemoteSwitch& s, SwitchChange::Kind kind, int line, bool on, int value) {
        SwitchChange c;
        c.id = s.id;
        c.kind = kind;
        c.line = line;
        c.on = on;
        c.value = value;
        print_change(out, describe(s), c, std::chrono::system_clock::now(), json);
    }

    // Every difference between what was printed and what the switch is now.
    void Print(const RemoteSwitch& s) {
        SwitchState& was = shown[{s.node, s.id}];
        const bool connected = s.Connected();
        if (connected && !was.connected) Emit(s, SwitchChange::Kind::Connected, -1, true, 0);
        for (int line = 0; line < SwitchState::kLineCount; ++line) {
            const auto l = static_cast<size_t>(line);
            if ((s.known_outputs & (1u << line)) && s.LineKind(line) == 15 &&
                s.outputs[l] != was.outputs[l]) {
                was.outputs[l] = s.outputs[l];
                Emit(s, SwitchChange::Kind::Output, line, s.outputs[l], 0);
            }
            if (input_of_line(line) < 0 || s.LineKind(line) != kModuleInput) continue;
            const auto n = static_cast<size_t>(input_of_line(line));
            if ((s.known_inputs & (1u << n)) && s.inputs[n] != was.inputs[n]) {
                was.inputs[n] = s.inputs[n];
                Emit(s, SwitchChange::Kind::Input, line, s.inputs[n], 0);
            }
        }
        for (int line = kOwnOutputCount; line < kLineCount; ++line) {
            const auto n = static_cast<size_t>(input_of_line(line));
            if (s.LineKind(line) == kModuleInput && (s.known_counters & (1u << n)) &&
                s.counters[n] != was.counters[n]) {
                was.counters[n] = s.counters[n];
                Emit(s, SwitchChange::Kind::Count, line, false, s.counters[n]);
            }
        }
        if (!connected && was.connected) Emit(s, SwitchChange::Kind::Disconnected, -1, false, 0);
        was.connected = connected;
    }

    std::ostream& out;
    const bool json;
    const std::set<Key> watched;
    mutable std::mutex mutex;
    bool active = false;
    std::map<Key, SwitchState> shown;
    std::set<Key> gone;
};

class RemoteTool {
  public:
    RemoteTool(const Options& options, const RemoteOptions& remote_options,
               std::ostream& out_stream, std::ostream& err_stream, const Runtime& rt)
        : opt(options), remote(remote_options), out(out_stream), err(err_stream), runtime(rt) {}

    int Run() {
        const std::string& cmd = opt.words[0];
        const std::vector<std::string> rest(opt.words.begin() + 1, opt.words.end());
        if (cmd == "list") return List(rest);
        if (cmd == "get") return Get(rest);
        if (cmd == "set") return Set(rest);
        if (cmd == "reset-counters") return ResetCounters(rest);
        if (cmd == "config") return Config(rest);
        if (cmd == "watch") return Watch(rest);
        if (cmd == "accept")
            return Usage("accept is for the switches of this computer; run it there");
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
    static std::string Place(const std::string& node, int32_t id) {
        return node + "/" + switch_id_text(id);
    }

    // NODE/ID, or a usage error.
    bool ParseSwitch(const std::string& text, Key* key, int* status) {
        bool bad = false;
        if (!parse_remote_switch(text, &key->first, &key->second, &bad) || bad) {
            *status =
                Usage("bad switch \"" + text + "\" (with a broker a switch is NODE/ID, as \"" +
                      runtime.program + " --broker URL list\" shows it)");
            return false;
        }
        return true;
    }

    // Connects and waits for the retained state; on failure says why.
    bool Connect(std::vector<Key> only, bool states, RemoteListener* listener, int* status) {
        RemoteClient::Config config;
        config.options = remote;
        config.program = runtime.program;
        config.only = std::move(only);
        config.states = states;
        config.request_timeout = runtime.answer_wait;
        client = std::make_unique<RemoteClient>(std::move(config), listener, nullptr);
        std::string why;
        if (!client->Start(&why) ||
            !client->WaitSynced(runtime.broker_wait, &why, /*first_failure_ends=*/true)) {
            *status = DeviceError("cannot use the broker at " + remote.broker + ": " + why);
            return false;
        }
        return true;
    }

    // The switch as the broker has it, or an error.
    std::optional<RemoteSwitch> Found(const Key& key, int* status) {
        std::optional<RemoteSwitch> s = client->Find(key.first, key.second);
        if (!s || !s->described) {
            *status = DeviceError("device " + Place(key.first, key.second) +
                                  " not found (no bridge publishes it on the broker)");
            return std::nullopt;
        }
        return s;
    }

    int Failed(const RemoteResult& r) {
        err << runtime.program << ": " << r.message << "\n";
        return r.error == RemoteError::BadValue ? kExitUsage : kExitDevice;
    }

    int List(const std::vector<std::string>& args) {
        if (!args.empty()) return Usage("list takes no arguments");
        if (opt.all)
            return Usage("list --all shows the USB devices of this computer; run it there");
        int status = kExitOk;
        if (!Connect({}, false, nullptr, &status)) return status;
        std::vector<ListRow> rows;
        if (client->Switches().empty())
            err << runtime.program << ": No switch found: no bridge publishes one under "
                << remote.topic << "/ on " << remote.broker
                << " (is vek2mqtt running, with the same Topic?)\n";
        for (const RemoteSwitch& s : client->Switches()) {
            ListRow row;
            row.description = describe(s);
            row.connected = s.Connected();
            row.has_info = s.config.has_value();
            row.info_word = s.config ? s.config->info : 0;
            rows.push_back(std::move(row));
        }
        print_list(out, rows, opt.json, true);
        return kExitOk;
    }

    int Get(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: get NODE/ID");
        int status = kExitOk;
        Key key;
        if (!ParseSwitch(args[0], &key, &status) || !Connect({key}, true, nullptr, &status))
            return status;
        const std::optional<RemoteSwitch> s = Found(key, &status);
        if (!s) return status;
        if (!s->Connected())
            return DeviceError("device " + Place(key.first, key.second) + " is not answering");
        print_get(out, describe(*s), state_of(*s), opt.json);
        return kExitOk;
    }

    int Set(const std::vector<std::string>& args) {
        if (args.size() < 2)
            return Usage("usage: set NODE/ID LINE on|off, or set NODE/ID LINE=on|off...");
        int status = kExitOk;
        Key key;
        if (!ParseSwitch(args[0], &key, &status)) return status;
        std::vector<Switch> switches;
        std::string message;
        if (!parse_switches({args.begin() + 1, args.end()}, &switches, &message))
            return Usage(message);
        if (!Connect({key}, false, nullptr, &status)) return status;
        const std::optional<RemoteSwitch> s = Found(key, &status);
        if (!s) return status;
        std::vector<std::pair<int, bool>> lines;
        for (const Switch& sw : switches) {
            if (s->LineKind(sw.line) != 15)
                return Usage("line " + std::to_string(sw.line) + " of device " +
                             Place(key.first, key.second) + " is not an output");
            lines.emplace_back(sw.line, sw.on);
        }
        const RemoteResult r =
            client->Call(RemoteRequest::SetOutputs(key.first, key.second, lines));
        return r.ok ? kExitOk : Failed(r);
    }

    int ResetCounters(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: reset-counters NODE/ID");
        int status = kExitOk;
        Key key;
        if (!ParseSwitch(args[0], &key, &status) || !Connect({key}, false, nullptr, &status))
            return status;
        const RemoteResult r = client->Call(RemoteRequest::ResetCounters(key.first, key.second));
        return r.ok ? kExitOk : Failed(r);
    }

    int Config(const std::vector<std::string>& args) {
        if (args.size() != 1) return Usage("usage: config NODE/ID [--set KEY=VALUE...]");
        int status = kExitOk;
        Key key;
        if (!ParseSwitch(args[0], &key, &status)) return status;
        ConfigEdit edit;
        std::string message;
        if (!parse_config_sets(opt, &edit, &message)) return Usage(message);
        if (!Connect({key}, false, nullptr, &status)) return status;

        // The writes in the dialogs' order, each answered with what the switch then holds.
        std::vector<RemoteRequest> requests;
        const auto& [node, id] = key;
        if (edit.user.Any())
            requests.push_back(RemoteRequest::WriteUserConfig(node, id, edit.user));
        if (edit.hardware.Any())
            requests.push_back(
                RemoteRequest::WriteHardwareConfig(node, id, edit.hardware, opt.confirm));
        for (size_t n = 0; n < edit.registers.size(); ++n) {
            if (edit.registers[n].Any())
                requests.push_back(RemoteRequest::WriteReactionRegister(
                    node, id, static_cast<int>(n), edit.registers[n]));
        }
        if (requests.empty()) requests.push_back(RemoteRequest::ReadConfig(node, id));
        RemoteResult last;
        for (const RemoteRequest& request : requests) {
            last = client->Call(request);
            if (!last.ok) return Failed(last);
        }
        ConfigWords words;
        if (!last.ConfigResult(&words))
            return DeviceError("node " + node + " answered without a configuration");
        SwitchDescription d;
        d.id = id;
        d.node = node;
        if (const JsonValue* name = last.result.Find("name"); name != nullptr && name->IsString())
            d.name = name->text;
        print_config(out, d, words, opt.json);
        return kExitOk;
    }

    int Watch(const std::vector<std::string>& args) {
        if (args.empty()) return Usage("usage: watch NODE/ID...");
        int status = kExitOk;
        std::vector<Key> keys;
        for (const std::string& a : args) {
            Key key;
            if (!ParseSwitch(a, &key, &status)) return status;
            keys.push_back(key);
        }
        printer =
            std::make_unique<WatchPrinter>(out, opt.json, std::set<Key>(keys.begin(), keys.end()));
        if (!Connect(keys, true, printer.get(), &status)) return status;
        for (const Key& key : keys) {
            if (!Found(key, &status)) return status;
        }
        printer->Begin(client->Switches());
        static const std::atomic<bool> never{false};
        const std::atomic<bool>& stop = runtime.stop ? *runtime.stop : never;
        while (!stop.load() && !printer->AllGone())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        client->Stop();
        return kExitOk;
    }

    const Options& opt;
    const RemoteOptions& remote;
    std::ostream& out;
    std::ostream& err;
    const Runtime& runtime;
    // The printer outlives the client that calls it.
    std::unique_ptr<WatchPrinter> printer;
    std::unique_ptr<RemoteClient> client;
};

}  // namespace

int run_remote(const Options& opt, const RemoteOptions& remote, std::ostream& out,
               std::ostream& err, const Runtime& runtime) {
    RemoteTool tool(opt, remote, out, err, runtime);
    return tool.Run();
}

}  // namespace vekctl
