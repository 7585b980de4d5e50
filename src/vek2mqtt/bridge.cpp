// The bridge's loop, its commands and its reload.
#include "bridge.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "device_settings.h"
#include "json_text.h"
#include "payloads.h"
#include "program_settings.h"
#include "vek_lines.h"

namespace {

// The largest command payload looked at ("ON", "OFF", or a button's "PRESS").
constexpr size_t kMaxPayload = 64;

std::string id_text(int32_t id) { return Topics::IdText(id); }

// A switch as the log names it: its Id and, from the settings, its name.
std::string switch_label(int32_t id) {
    return id_text(id) + " (" + json_string(device_name(device_settings(id))) + ")";
}

// The options that the client is built from: a change of any of them makes a new client.
bool same_connection(const BridgeOptions& a, const BridgeOptions& b) {
    return a.broker == b.broker && a.node == b.node && a.topic == b.topic &&
           a.discovery == b.discovery && a.user == b.user && a.password == b.password &&
           a.ca_file == b.ca_file;
}

}  // namespace

namespace {

LiveDevices::Timing worker_timing(const BridgeOptions& options, const Bridge::Timing& timing) {
    LiveDevices::Timing t;
    t.poll_interval = options.poll_interval;
    t.answer_bound = timing.answer_bound;
    return t;
}

}  // namespace

Bridge::Bridge(CommandLine cmd, BridgeOptions opts, BridgeLog* bridge_log, Timing bridge_timing)
    : command_line(std::move(cmd)),
      options(std::move(opts)),
      log(bridge_log),
      timing(bridge_timing),
      topics(std::make_unique<Topics>(options.topic, options.node,
                                      options.discovery_enabled() ? options.discovery : "")),
      publisher(topics.get(), nullptr, bridge_log),
      devices(worker_timing(options, timing)) {}

Bridge::~Bridge() {
    // The client's network thread calls this object's handler: end it first.
    client.reset();
}

bool Bridge::Start(std::string* error) {
    if (!options.event_log.empty() && !event_log.Open(options.event_log, error)) return false;
    devices.SetSink([this](const SwitchChange& change) { OnChange(change); });
    // Switches plugged in or pulled out are followed from the next tick on.
    devices.SetBusWatcher(VekBusWatcher::Create());
    devices.Rescan();
    if (!StartClient(error)) return false;
    return true;
}

bool Bridge::StartClient(std::string* error) {
    republished = false;
    MqttClient::Config c;
    c.host = options.host;
    c.port = options.port;
    c.tls = options.tls;
    c.ca_file = options.ca_file;
    c.user = options.user;
    c.password = options.password;
    c.client_id = "vek2mqtt-" + options.node;
    c.will_topic = topics->Status();
    c.will_payload = "offline";
    for (const std::string& filter : topics->Subscriptions())
        c.subscriptions.push_back({filter, 1});
    c.reconnect_min = timing.reconnect_min;
    c.reconnect_max = timing.reconnect_max;
    client =
        std::make_unique<MqttClient>(std::move(c), static_cast<MqttClient::Handler*>(this),
                                     [log = log](const std::string& line) { log->Line(line); });
    publisher.SetClient(client.get());
    if (!client->Start(error)) {
        publisher.SetClient(nullptr);
        client.reset();
        return false;
    }
    return true;
}

void Bridge::StopClient(bool clear_retained) {
    if (!client) return;
    if (clear_retained && client->IsConnected()) publisher.ClearAll();
    publisher.SetClient(nullptr);
    if (!client->Stop(topics->Status(), "offline", timing.stop_grace)) {
        log->Line("the connection attempt to the old broker did not end; it is left behind");
        // Its network thread still uses it: it must outlive this object.
        [[maybe_unused]] MqttClient* left = client.release();
        return;
    }
    client.reset();
}

void Bridge::RequestStop() {
    stop_requested.store(true);
    queue.Wake();
}

void Bridge::RequestReload() {
    reload_requested.store(true);
    queue.Wake();
}

// ---- Network thread -------------------------------------------------------------------

void Bridge::OnConnected() { queue.Push({BridgeEvent::Kind::Connected}); }

void Bridge::Reject(const std::string& topic, const std::string& why) {
    log->Line("ignored a message on " + json_string(topic) + ": " + why);
}

void Bridge::OnMessage(const MqttMessage& message) {
    const std::string& topic = message.topic;
    const std::string_view payload = message.payload;
    const bool retained = message.retained;
    const IncomingTopic in = topics->Parse(topic);
    BridgeEvent event;
    event.arrived = std::chrono::steady_clock::now();
    switch (in.kind) {
        case IncomingTopic::Kind::DiscoveryStatus:
            // Home Assistant announces itself with "online". A retained "online" comes with
            // the subscription, right after the connect's own republish: not again.
            if (payload == "online" && !retained) {
                event.kind = BridgeEvent::Kind::DiscoveryOnline;
                queue.Push(event);
            }
            return;
        case IncomingTopic::Kind::None:
            Reject(topic, "not a command topic of this node");
            return;
        case IncomingTopic::Kind::SetOutput:
        case IncomingTopic::Kind::ResetCounters:
            break;
    }
    // A retained command would be carried out again at every reconnect.
    if (retained) return Reject(topic, "a command sent as a retained message is not carried out");
    if (payload.size() > kMaxPayload)
        return Reject(topic,
                      "the payload is longer than " + std::to_string(kMaxPayload) + " bytes");
    event.id = in.id;
    if (in.kind == IncomingTopic::Kind::SetOutput) {
        const std::string text(payload);
        if (strcasecmp(text.c_str(), "on") == 0 && text.size() == 2)
            event.on = true;
        else if (strcasecmp(text.c_str(), "off") == 0 && text.size() == 3)
            event.on = false;
        else
            return Reject(topic, "the payload " + json_string(text) + " is not ON or OFF");
        event.kind = BridgeEvent::Kind::SetOutput;
        event.line = in.line;
    } else {
        event.kind = BridgeEvent::Kind::ResetCounters;
    }
    if (!queue.Push(event)) Reject(topic, "too many commands are waiting");
}

// ---- Loop thread ----------------------------------------------------------------------

void Bridge::Run(int signal_fd) {
    using clock = std::chrono::steady_clock;
    auto next_tick = clock::now() + timing.tick;
    while (!stop_requested.load()) {
        HandleEvents();
        if (reload_requested.exchange(false)) Reload();
        const auto now = clock::now();
        if (now >= next_tick) {
            Tick();
            next_tick += timing.tick;
            // Behind (a loaded machine): no burst of ticks to catch up.
            if (next_tick <= clock::now()) next_tick = clock::now() + timing.tick;
            continue;
        }
        pollfd fds[3] = {
            {queue.Fd(), POLLIN, 0}, {devices.Fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count();
        const int n = poll(fds, signal_fd >= 0 ? 3 : 2, static_cast<int>(wait));
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) queue.Drain();
        if (fds[1].revents & POLLIN) {
            devices.Dispatch();
            FlushPending();
        }
        if (signal_fd >= 0 && (fds[2].revents & POLLIN)) {
            signalfd_siginfo info{};
            while (read(signal_fd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGHUP) {
                    reload_requested.store(true);
                } else {
                    log->Line(std::string("stopping (") +
                              strsignal(static_cast<int>(info.ssi_signo)) + ")");
                    stop_requested.store(true);
                }
            }
        }
    }
    StopClient(false);
}

void Bridge::HandleEvents() {
    BridgeEvent event;
    while (!stop_requested.load() && queue.Pop(&event)) {
        switch (event.kind) {
            case BridgeEvent::Kind::SetOutput:
                SetOutput(event);
                break;
            case BridgeEvent::Kind::ResetCounters:
                ResetCounters(event);
                break;
            case BridgeEvent::Kind::Connected:
            case BridgeEvent::Kind::DiscoveryOnline:
                PublishAll();
                republished = true;
                break;
        }
    }
}

HeadlessCtrlset* Bridge::CommandTarget(const BridgeEvent& event, const std::string& what) {
    HeadlessCtrlset* set = devices.Set(event.id);
    if (set == nullptr) {
        log->Line("ignored " + what + ": there is no switch " + id_text(event.id) +
                  " on this node");
        return nullptr;
    }
    if (!set->Connected()) {
        log->Line("ignored " + what + ": switch " + switch_label(event.id) + " is not answering");
        return nullptr;
    }
    return set;
}

bool Bridge::NotCarriedOut(const BridgeEvent& event, const std::string& what,
                           const SwitchOutcome& outcome) {
    switch (outcome.status) {
        case SwitchOutcome::Status::Done:
            return false;
        case SwitchOutcome::Status::Expired: {
            const auto waited = std::chrono::steady_clock::now() - event.arrived;
            log->Line(
                "dropped " + what + " for switch " + id_text(event.id) + ": it waited " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                " s for the switch to answer");
            return true;
        }
        case SwitchOutcome::Status::NotAnswering:
            log->Line("ignored " + what + ": switch " + switch_label(event.id) +
                      " is not answering");
            return true;
        case SwitchOutcome::Status::NoSwitch:
            log->Line("ignored " + what + ": there is no switch " + id_text(event.id) +
                      " on this node");
            return true;
    }
    return true;
}

// The command goes to the switch's worker, behind that switch's own transfers only, and
// runs unless it waited past the age limit. The poll right after it reports the line as the
// switch has it (a refused command leaves the line as it was, and that is what is
// published); a line that poll did not report is published from the set.
void Bridge::SetOutput(const BridgeEvent& event) {
    const std::string what =
        "a command to switch line " + std::to_string(event.line) + (event.on ? " on" : " off");
    if (CommandTarget(event, what) == nullptr) return;
    if (!switch_info_from_settings(event.id).IsOutput(event.line)) {
        log->Line("ignored " + what + ": line " + std::to_string(event.line) + " of switch " +
                  switch_label(event.id) + " is not an output");
        return;
    }
    log->Verbose("switching line " + std::to_string(event.line) + " of " + id_text(event.id) +
                 (event.on ? " on" : " off"));
    const int line = event.line;
    const bool on = event.on;
    devices.Run(
        event.id, [line, on](VekDevice& device) { device.SetOutput(line, on); },
        [this, event, what](const SwitchOutcome& outcome) {
            if (NotCarriedOut(event, what, outcome)) return;
            const HeadlessCtrlset* set = devices.Set(event.id);
            if (set != nullptr && set->Connected() && pending.count(event.id) == 0 &&
                !(outcome.outputs_reported & (1u << event.line)))
                publisher.Output(event.id, event.line,
                                 set->State().outputs[static_cast<size_t>(event.line)]);
        },
        {event.arrived + timing.command_max_age, true});
}

void Bridge::ResetCounters(const BridgeEvent& event) {
    const std::string what = "a counter reset";
    if (CommandTarget(event, what) == nullptr) return;
    log->Verbose("resetting the counters of " + id_text(event.id));
    devices.Run(
        event.id, [](VekDevice& device) { device.ResetCounters(); },  // reading report 6 is it
        [this, event, what](const SwitchOutcome& outcome) {
            if (NotCarriedOut(event, what, outcome)) return;
            const HeadlessCtrlset* set = devices.Set(event.id);
            if (set == nullptr || !set->Connected() || pending.count(event.id) != 0) return;
            const SwitchInfo info = switch_info_from_settings(event.id);
            for (int line = 0; line < kLineCount; ++line) {
                if (!info.IsInput(line) || (outcome.counts_reported & (1u << line))) continue;
                publisher.Count(event.id, line,
                                set->State().counters[static_cast<size_t>(input_of_line(line))]);
            }
        },
        {event.arrived + timing.command_max_age, true});
}

void Bridge::Tick() {
    devices.Tick();
    FlushPending();
}

// A switch answering again is published whole once its first poll is in.
void Bridge::FlushPending() {
    for (auto it = pending.begin(); it != pending.end();) {
        HeadlessCtrlset* set = devices.Set(*it);
        if (set != nullptr && set->Connected() && set->AwaitingFirstPoll()) {
            ++it;
            continue;
        }
        it = pending.erase(it);
        if (set == nullptr || !set->Connected()) continue;
        seen.insert(set->GetId());
        // Before the connect's own republish, that republish publishes it (once).
        if (republished) PublishSwitch(set);
    }
}

void Bridge::OnChange(const SwitchChange& change) {
    const int32_t id = change.id;
    if (event_log.IsOpen() &&
        !event_log.Write(options.node, device_name(device_settings(id)), change))
        log->Line("the event log could not be written: " + std::string(std::strerror(errno)));

    switch (change.kind) {
        case SwitchChange::Kind::Connected:
            log->Line("switch " + switch_label(id) + " is answering");
            pending.insert(id);
            return;
        case SwitchChange::Kind::Disconnected: {
            log->Line("switch " + switch_label(id) + " stopped answering");
            pending.erase(id);
            publisher.Attributes(switch_info_from_settings(id), false);
            publisher.Availability(id, false);
            return;
        }
        default:
            break;
    }
    if (pending.count(id) != 0) return;  // published whole after its first poll
    switch (change.kind) {
        case SwitchChange::Kind::Output:
            publisher.Output(id, change.line, change.on);
            break;
        case SwitchChange::Kind::Input:
            publisher.Input(id, change.line, change.on);
            break;
        case SwitchChange::Kind::Count:
            publisher.Count(id, change.line, change.value);
            break;
        default:
            break;
    }
}

void Bridge::PublishSwitch(HeadlessCtrlset* set) {
    const int32_t id = set->GetId();
    publisher.Switch(switch_info_from_settings(id), set->State(), seen.count(id) != 0);
}

void Bridge::PublishAll() {
    if (!client || !client->IsConnected()) return;
    publisher.Status(true);
    for (HeadlessCtrlset* set : devices.Sets()) {
        if (pending.count(set->GetId()) != 0) continue;  // after its first poll
        PublishSwitch(set);
    }
}

void Bridge::Reload() {
    log->Line("reloading the settings (SIGHUP)");
    std::string error;
    if (!reload_program_settings(&error))
        log->Line("the settings file could not be read again: " + error +
                  "; the settings in use are kept");
    BridgeOptions fresh;
    const bool resolved = resolve_options(settings_store(), command_line, &fresh, &error);
    if (resolved && fresh.poll_interval != options.poll_interval) {
        options.poll_interval = fresh.poll_interval;
        options.poll_interval_text = fresh.poll_interval_text;
        devices.SetPollInterval(options.poll_interval);
    }
    if (!resolved) {
        log->Line("the [MQTT] settings were not applied: " + error);
    } else if (!same_connection(fresh, options)) {
        const bool moved = fresh.broker != options.broker || fresh.node != options.node ||
                           fresh.topic != options.topic || fresh.discovery != options.discovery;
        StopClient(moved);
        options = std::move(fresh);
        topics = std::make_unique<Topics>(options.topic, options.node,
                                          options.discovery_enabled() ? options.discovery : "");
        publisher.SetTopics(topics.get());
        if (!StartClient(&error)) log->Line("the new [MQTT] settings cannot be used: " + error);
    }
    if (!event_log.Reopen(&error)) log->Line(error + "; the event log goes on in the old file");
    devices.Rescan();  // [Link] strings and Show modes
    PublishAll();
}
