// The bridge's loop, its commands and its reload.
#include "bridge.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "device_settings.h"
#include "json_text.h"
#include "payloads.h"
#include "program_settings.h"
#include "vek_build_config.h"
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
           a.discovery == b.discovery && a.birth_topic == b.birth_topic &&
           a.discovery_layout == b.discovery_layout && a.user == b.user &&
           a.password == b.password && a.ca_file == b.ca_file;
}

}  // namespace

namespace {

LiveDevices::Timing worker_timing(const BridgeOptions& options, const Bridge::Timing& timing) {
    LiveDevices::Timing t;
    t.poll_interval = options.poll_interval;
    t.answer_bound = timing.answer_bound;
    return t;
}

// A token for this run of the bridge: 64 random bits in hexadecimal.
std::string new_instance() {
    std::random_device random;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08x%08x", random(), random());
    return buf;
}

// Lines about messages the bridge ignores: this many per slow_line period, the rest counted.
constexpr int kRejectLines = 10;

}  // namespace

Bridge::Bridge(CommandLine cmd, BridgeOptions opts, BridgeLog* bridge_log, Timing bridge_timing)
    : command_line(std::move(cmd)),
      options(std::move(opts)),
      log(bridge_log),
      timing(bridge_timing),
      topics(std::make_unique<Topics>(options.topic, options.node,
                                      options.discovery_enabled() ? options.discovery : "",
                                      options.birth_topic)),
      publisher(topics.get(), nullptr, bridge_log),
      rejections(bridge_log, kRejectLines, bridge_timing.slow_line),
      instance(new_instance()),
      devices(worker_timing(options, timing)) {
    publisher.SetDeviceLayout(options.device_discovery());
}

Bridge::~Bridge() {
    // The client's network thread calls this object's handler: end it first.
    client.reset();
}

bool Bridge::Start(std::string* error) {
    if (!options.event_log.empty() && !event_log.Open(options.event_log, error)) return false;
    // Where an earlier run published: another Node or Topic on this broker is to be cleared.
    if (!options.state_dir.empty()) {
        place_remembered = read_published_place(options.state_dir);
        const std::optional<PublishedPlace>& before = place_remembered;
        if (before && before->broker == options.broker &&
            (before->topic != options.topic || before->node != options.node)) {
            old_place = before;
            old_topics = std::make_unique<Topics>(before->topic, before->node, "");
        }
    }
    LoadNames();
    requests.SetPolicy(options.node, options.configure_enabled(), timing.command_max_age);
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
    c.subscriptions = topics->Subscriptions();
    c.reconnect_min = timing.reconnect_min;
    c.reconnect_max = timing.reconnect_max;
    client =
        std::make_unique<MqttClient>(std::move(c), static_cast<MqttClient::Handler*>(this),
                                     [log = log](const std::string& line) { log->Line(line); });
    // The place an earlier run left: read back at every connect (with the node's own
    // topics, before the manifest) until it is cleared.
    if (old_topics && !old_place_done.load()) {
        client->Subscribe({old_topics->Manifest(), 0});
        client->Subscribe({old_topics->Status(), 0});
        client->Subscribe({old_topics->Base() + "/+/availability", 0});
    }
    publisher.SetClient(client.get());
    manifest_sent = false;
    manifest_sent_before = false;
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

void Bridge::OnConnected() {
    // Called before any message of the new connection: the snapshot starts afresh.
    {
        std::lock_guard<std::mutex> lock(snapshot_mutex);
        snapshot = Snapshot{};
        snapshot.connection = ++connections;
    }
    connect_flag.store(true);
    queue.Wake();
}

void Bridge::OnConnectionLost(const std::string& why) {
    // A broker that says so (MQTT 5 reason 142): another client took the session over.
    if (why.find("Session taken over") != std::string::npos) {
        clash_flag.store(true);
        queue.Wake();
    }
}

void Bridge::Reject(const std::string& topic, const std::string& why) {
    rejections.Line("ignored a message on " + json_string(topic) + ": " + why);
}

void Bridge::OnMessage(const MqttMessage& message) {
    const std::string& topic = message.topic;
    const std::string_view payload = message.payload;
    const bool retained = message.retained;
    if (old_topics && !old_place_done.load()) {
        // What an earlier run left at its place: read back only.
        const IncomingTopic old = old_topics->Parse(topic);
        const bool status = topic == old_topics->Status();
        if (status || old.kind == IncomingTopic::Kind::Manifest ||
            old.kind == IncomingTopic::Kind::Availability) {
            if (!retained || payload.empty()) return;
            std::lock_guard<std::mutex> lock(snapshot_mutex);
            if (status) {
                snapshot.old_status = std::string(payload.substr(0, 16));
            } else if (old.kind == IncomingTopic::Kind::Manifest) {
                snapshot.old_manifest_seen = true;
                snapshot.old_manifest = parse_manifest(payload);
            } else {
                snapshot.old_availability.insert(old.id);
            }
            return;
        }
    }
    const IncomingTopic in = topics->Parse(topic);
    BridgeEvent event;
    event.arrived = std::chrono::steady_clock::now();
    switch (in.kind) {
        case IncomingTopic::Kind::Birth:
            // Home Assistant announces itself with "online". A retained "online" comes with
            // the subscription, right after the connect's own republish: not again.
            if (payload == "online" && !retained) {
                birth_flag.store(true);
                queue.Wake();
            }
            return;
        case IncomingTopic::Kind::Manifest: {
            std::optional<Manifest> manifest = parse_manifest(payload);
            std::lock_guard<std::mutex> lock(snapshot_mutex);
            if (retained) {
                // What the broker held before this connect's manifest.
                snapshot.manifest_seen = true;
                snapshot.manifest = std::move(manifest);
            } else if (manifest && manifest->instance == instance) {
                // This run's own manifest came back: every retained message of the
                // subscriptions made before it has arrived.
                if (!snapshot.complete) {
                    snapshot.complete = true;
                    snapshot_flag.store(true);
                    queue.Wake();
                }
            } else if (!payload.empty()) {
                // Published by another client while this one is connected.
                clash_flag.store(true);
                queue.Wake();
            }
            return;
        }
        case IncomingTopic::Kind::Availability:
            if (retained && !payload.empty()) {
                std::lock_guard<std::mutex> lock(snapshot_mutex);
                snapshot.availability.insert(in.id);
            }
            return;
        case IncomingTopic::Kind::None:
            Reject(topic, "not a command topic of this node");
            return;
        case IncomingTopic::Kind::Request: {
            auto request = std::make_shared<RequestMessage>();
            std::string why;
            if (!Requests::Take(*topics, in, message, request.get(), &why))
                return Reject(topic, why);
            event.kind = BridgeEvent::Kind::Request;
            event.request = std::move(request);
            // Too many waiting: no answer can be promised, so the request is not taken.
            if (!queue.Push(event)) Reject(topic, "too many commands are waiting");
            return;
        }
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
    auto next_tick = Clock::now() + timing.tick;
    while (!stop_requested.load()) {
        HandleFlags();
        HandleEvents();
        if (reload_requested.exchange(false)) Reload();
        const auto now = Clock::now();
        if (now >= next_tick) {
            Tick();
            next_tick += timing.tick;
            // Behind (a switch that took long to answer): no burst of ticks to catch up.
            if (next_tick <= Clock::now()) next_tick = Clock::now() + timing.tick;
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

void Bridge::HandleFlags() {
    if (connect_flag.exchange(false)) OnBrokerConnected();
    if (clash_flag.exchange(false)) NoteClash();
    if (snapshot_flag.exchange(false) && awaiting_snapshot) OnSnapshot();
    Housekeeping();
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
            case BridgeEvent::Kind::Request:
                requests.Handle(*event.request);
                break;
        }
        // A connect or a stop is not held up behind a queue of commands.
        if (connect_flag.load() || snapshot_flag.load()) HandleFlags();
    }
}

HeadlessCtrlset* Bridge::CommandTarget(const BridgeEvent& event, const std::string& what) {
    HeadlessCtrlset* set = devices.Set(event.id);
    if (set == nullptr || !Served(event.id)) {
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
    RunCommand(
        event, what, [line, on](VekDevice& device) { device.SetOutput(line, on); },
        [this, event, what](const SwitchOutcome& outcome) {
            if (NotCarriedOut(event, what, outcome)) return;
            const HeadlessCtrlset* set = devices.Set(event.id);
            if (set != nullptr && set->Connected() && pending.count(event.id) == 0 &&
                !(outcome.outputs_reported & (1u << event.line)))
                publisher.Output(event.id, event.line,
                                 set->State().outputs[static_cast<size_t>(event.line)]);
        });
}

void Bridge::ResetCounters(const BridgeEvent& event) {
    const std::string what = "a counter reset";
    if (CommandTarget(event, what) == nullptr) return;
    log->Verbose("resetting the counters of " + id_text(event.id));
    RunCommand(
        event, what, [](VekDevice& device) { device.ResetCounters(); },  // reading report 6 is it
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
        });
}

// Commands handed to the workers and not done yet are bounded like the queue they came
// through: a switch that answers, but slowly, cannot gather an endless backlog.
void Bridge::RunCommand(const BridgeEvent& event, const std::string& what,
                        SwitchOperation operation, SwitchCompletion done) {
    if (commands_running >= CommandQueue::kMaxEvents) {
        rejections.Line("ignored " + what + " for switch " + id_text(event.id) +
                        ": too many commands are waiting");
        return;
    }
    ++commands_running;
    devices.Run(event.id, std::move(operation),
                [this, done = std::move(done)](const SwitchOutcome& outcome) {
                    --commands_running;
                    done(outcome);
                },
                {event.arrived + timing.command_max_age, true});
}

void Bridge::Tick() {
    devices.Tick();
    FlushPending();
    PublishManifest(false);
    rejections.Flush();
}

// A switch answering again is published whole once its first poll is in.
void Bridge::FlushPending() {
    if (awaiting_snapshot) return;  // published whole with everything once it is in
    for (auto it = pending.begin(); it != pending.end();) {
        HeadlessCtrlset* set = devices.Set(*it);
        if (set != nullptr && set->Connected() && set->AwaitingFirstPoll()) {
            ++it;
            continue;
        }
        it = pending.erase(it);
        if (set == nullptr || !set->Connected() || !Served(set->GetId())) continue;
        seen.insert(set->GetId());
        // Its configuration once per pairing (another program may have changed it), read by
        // its worker; the switch is published whole with it, its availability last. Before
        // the connect's own republish, that republish publishes it (once).
        ReadConfigAndPublish(set->GetId());
    }
}

void Bridge::OnChange(const SwitchChange& change) {
    const int32_t id = change.id;
    if (!Served(id)) return;  // left out by the settings (Show = Ignore since a reload)
    std::string notice;
    if (event_log.IsOpen()) {
        event_log.Write(options.node, device_name(device_settings(id)), change, &notice);
        if (!notice.empty()) log->Line(notice);
    }

    switch (change.kind) {
        case SwitchChange::Kind::Connected:
            log->Line("switch " + switch_label(id) + " is answering");
            pending.insert(id);
            return;
        case SwitchChange::Kind::Disconnected: {
            log->Line("switch " + switch_label(id) + " stopped answering");
            pending.erase(id);
            publisher.Attributes(Info(id), false);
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

// ---- The broker: connects, the snapshot, clashes, leftovers ---------------------------

void Bridge::OnBrokerConnected() {
    {
        std::lock_guard<std::mutex> lock(snapshot_mutex);
        connection = snapshot.connection;
    }
    connected_at = Clock::now();
    leftovers_at.reset();
    // The manifest first: when it comes back, everything the broker held before it has.
    manifest_sent_before = manifest_sent;
    PublishManifest(true);
    manifest_sent = true;
    awaiting_snapshot = true;
    snapshot_deadline = connected_at + timing.snapshot_wait;
}

Bridge::Earlier Bridge::EarlierRun(const Snapshot& snap) const {
    Earlier e;
    e.switches = snap.availability;
    if (snap.manifest) {
        e.prefix = snap.manifest->discovery == "off" ? "" : snap.manifest->discovery;
        e.device_layout = snap.manifest->layout == "device";
        e.switches.insert(snap.manifest->switches.begin(), snap.manifest->switches.end());
    } else {
        // Bridges before the manifest published one config per entity, under the prefix
        // they were given; the best guess is today's.
        e.prefix = topics->DiscoveryPrefix();
        e.device_layout = false;
    }
    return e;
}

void Bridge::OnSnapshot() {
    Snapshot snap;
    {
        std::lock_guard<std::mutex> lock(snapshot_mutex);
        snap = snapshot;
    }
    // An earlier connect's, or a newer connect is on its way: still waiting for this one's.
    if (snap.connection != connection || !snap.complete) return;
    awaiting_snapshot = false;
    // Another run's manifest where this run's stood: another bridge with this Node took the
    // connection over in between.
    const bool foreign =
        snap.manifest_seen && (!snap.manifest || snap.manifest->instance != instance);
    if (foreign && manifest_sent_before) NoteClash();

    handovers.clear();
    bridge_handover = Publisher::Handover::None;
    if (!clash) {
        earlier = EarlierRun(snap);
        const bool same_prefix =
            topics->DiscoveryEnabled() && earlier->prefix == topics->DiscoveryPrefix();
        for (int32_t id : earlier->switches) {
            // Also for a switch whose worker has not reported it yet: the hand-over waits
            // for its first publish.
            if (!same_prefix || show_mode(device_settings(id)) == ShowMode::Ignore ||
                earlier->device_layout == options.device_discovery())
                continue;
            handovers[id] = earlier->device_layout ? Publisher::Handover::FromDevice
                                                   : Publisher::Handover::FromEntities;
        }
        // The bridge's own device, which bridges from before the manifest did not have.
        if (same_prefix && snap.manifest && earlier->device_layout != options.device_discovery())
            bridge_handover = earlier->device_layout ? Publisher::Handover::FromDevice
                                                     : Publisher::Handover::FromEntities;
        if (old_topics && !old_place_done.load()) {
            if (snap.old_status == "online") {
                log->Line("this bridge published under " + old_topics->Base() +
                          " before; a bridge is online there now, so its topics are left alone");
                old_place_done.store(true);
            } else {
                Snapshot old;
                old.manifest_seen = snap.old_manifest_seen;
                old.manifest = snap.old_manifest;
                old.availability = snap.old_availability;
                old_earlier = EarlierRun(old);
            }
        }
        leftovers_at = Clock::now() + timing.settle;
    }
    PublishAll();
}

void Bridge::NoteClash() {
    const auto now = Clock::now();
    last_clash = now;
    leftovers_at.reset();  // nothing is cleared while another bridge shares the Node
    if (!clash || now - last_clash_line >= timing.slow_line) {
        log->Line("another bridge uses the Node " + json_string(options.node) +
                  " on the broker at " + options.broker +
                  ": the two take the connection from each other; give one of them another "
                  "Node ([MQTT] Node, or --node)");
        last_clash_line = now;
    }
    clash = true;
}

void Bridge::Housekeeping() {
    const auto now = Clock::now();
    if (awaiting_snapshot && now >= snapshot_deadline) {
        log->Line("the broker did not hand back this node's retained topics within " +
                  std::to_string(timing.snapshot_wait.count()) +
                  " ms; publishing without them (nothing an earlier run left is cleared)");
        awaiting_snapshot = false;
        handovers.clear();
        PublishAll();
    }
    const bool up = client && client->IsConnected();
    // Over once a connection has held for the settling time since the last sign of it (the
    // connect that found the other bridge's manifest is such a sign too).
    if (clash && up && now - std::max(connected_at, last_clash) >= timing.settle) {
        clash = false;
        log->Line("the connection to the broker has held for " +
                  std::to_string(
                      std::chrono::duration_cast<std::chrono::seconds>(timing.settle).count()) +
                  " s: no other bridge with the Node " + json_string(options.node) +
                  " takes it over now");
        // What this connection found is what the other bridge and earlier runs left: no
        // one serves it under this Node now.
        Snapshot snap;
        {
            std::lock_guard<std::mutex> lock(snapshot_mutex);
            snap = snapshot;
        }
        if (snap.connection == connection && snap.complete) {
            earlier = EarlierRun(snap);
            leftovers_at = now;
        }
    }
    if (leftovers_at && now >= *leftovers_at && up && !clash) {
        leftovers_at.reset();
        ClearLeftovers();
    }
    if (birth_flag.load() && !awaiting_snapshot && now >= next_birth_publish) {
        birth_flag.store(false);
        PublishAll();
    }
}

void Bridge::ClearOldPlace(const Earlier& old) {
    const std::string& topic = old_place->topic;
    const std::string& node = old_place->node;
    std::vector<std::string> stale;
    if (!old.prefix.empty()) {
        const Topics then(topic, node, old.prefix);
        for (int32_t id : old.switches) {
            if (old.device_layout) {
                stale.push_back(then.DeviceConfig(id));
            } else {
                const std::vector<std::string> all = then.EntityConfigs(id);
                stale.insert(stale.end(), all.begin(), all.end());
            }
        }
        if (old.device_layout) {
            stale.push_back(then.BridgeConfig());
        } else {
            stale.push_back(then.BridgeEntityConfig("binary_sensor", "status"));
            stale.push_back(then.BridgeEntityConfig("sensor", "switches"));
        }
    }
    for (int32_t id : old.switches) {
        const std::vector<std::string> states = old_topics->SwitchStateTopics(id);
        stale.insert(stale.end(), states.begin(), states.end());
    }
    stale.push_back(old_topics->Manifest());
    stale.push_back(old_topics->Status());
    publisher.Clear(stale);
    log->Line("cleared what this bridge published under " + old_topics->Base() + " before (" +
              std::to_string(old.switches.size()) +
              (old.switches.size() == 1 ? " switch)" : " switches)"));
}

void Bridge::RememberPlace() {
    if (options.state_dir.empty() || (old_topics && !old_place_done.load())) return;
    const PublishedPlace here{options.broker, options.topic, options.node};
    if (place_remembered && *place_remembered == here) return;
    std::string why;
    if (!write_published_place(options.state_dir, here, &why)) {
        if (!place_failure_said)
            log->Line("where this bridge publishes cannot be remembered (" + why +
                      "): a start with another Node or Topic will not clear this place");
        place_failure_said = true;
        return;
    }
    place_remembered = here;
}

void Bridge::ClearLeftovers() {
    if (old_earlier) {
        ClearOldPlace(*old_earlier);
        old_earlier.reset();
        old_place_done.store(true);
        client->Unsubscribe(old_topics->Manifest());
        client->Unsubscribe(old_topics->Status());
        client->Unsubscribe(old_topics->Base() + "/+/availability");
    }
    RememberPlace();
    if (!earlier) return;
    const Earlier e = *earlier;
    earlier.reset();
    for (int32_t id : e.switches) {
        const bool gone = !Served(id);
        std::vector<std::string> stale;
        // Discovery configs under the earlier prefix, when they are not today's.
        if (!e.prefix.empty() && (gone || e.prefix != topics->DiscoveryPrefix())) {
            const Topics then(options.topic, options.node, e.prefix);
            if (e.device_layout) {
                stale.push_back(then.DeviceConfig(id));
            } else {
                const std::vector<std::string> all = then.EntityConfigs(id);
                stale.insert(stale.end(), all.begin(), all.end());
            }
        }
        if (gone) {
            const std::vector<std::string> states = topics->SwitchStateTopics(id);
            stale.insert(stale.end(), states.begin(), states.end());
            log->Line("cleared switch " + id_text(id) +
                      ", which an earlier run published and this one does not serve");
        }
        publisher.Clear(stale);
    }
    if (!e.prefix.empty() && e.prefix != topics->DiscoveryPrefix()) {
        const Topics then(options.topic, options.node, e.prefix);
        if (e.device_layout)
            publisher.Clear({then.BridgeConfig()});
        else
            publisher.Clear({then.BridgeEntityConfig("binary_sensor", "status"),
                             then.BridgeEntityConfig("sensor", "switches")});
    }
}

// ---- Publishing -----------------------------------------------------------------------

bool Bridge::Served(int32_t id) const {
    return devices.Set(id) != nullptr && show_mode(device_settings(id)) != ShowMode::Ignore;
}

std::set<int32_t> Bridge::ServedIds() const {
    std::set<int32_t> ids;
    for (HeadlessCtrlset* set : devices.Sets())
        if (Served(set->GetId())) ids.insert(set->GetId());
    return ids;
}

SwitchInfo Bridge::Info(int32_t id) {
    SwitchInfo info = switch_info_from_settings(id);
    // The USB strings as the bus shows them now, else as last seen.
    for (const LinkCandidate& c : devices.Listing()) {
        if (c.id != id || c.verdict != LinkVerdict::Usable) continue;
        usb_strings[id] = {c.manufacturer.value_or(""), c.product.value_or(""),
                           c.serial.value_or("")};
        break;
    }
    if (const auto it = usb_strings.find(id); it != usb_strings.end()) {
        info.manufacturer = it->second[0];
        info.product = it->second[1];
        info.serial = it->second[2];
    }
    return info;
}

void Bridge::PublishSwitch(HeadlessCtrlset* set) {
    if (awaiting_snapshot) return;  // published with everything once it is in
    const int32_t id = set->GetId();
    Publisher::Handover handover = Publisher::Handover::None;
    if (const auto it = handovers.find(id); it != handovers.end()) {
        handover = it->second;
        handovers.erase(it);
    }
    publisher.Switch(Info(id), set->State(), seen.count(id) != 0, handover);
}

void Bridge::PublishManifest(bool always) {
    if (!client || !client->IsConnected()) return;
    const std::set<int32_t> ids = ServedIds();
    if (!always && ids == manifest_ids) return;
    Manifest m;
    m.instance = instance;
    m.discovery = options.discovery_enabled() ? options.discovery : "off";
    m.layout = options.device_discovery() ? "device" : "entity";
    m.switches = ids;
    publisher.Manifest(manifest_payload(m, VEK_VERSION_STRING));
    manifest_ids = ids;
}

void Bridge::PublishAll() {
    if (!client || !client->IsConnected() || awaiting_snapshot) return;
    republished = true;
    ++full_publishes;
    next_birth_publish = Clock::now() + timing.birth_pace;
    birth_flag.store(false);
    for (HeadlessCtrlset* set : devices.Sets()) {
        if (pending.count(set->GetId()) != 0) continue;  // after its first poll
        if (!Served(set->GetId())) continue;
        PublishSwitch(set);
    }
    publisher.Bridge(bridge_handover);
    bridge_handover = Publisher::Handover::None;
    publisher.Status(true);
}

// ---- Requests (the loop thread) ----------------------------------------------------------

// The switch's operations run on its worker, in order with its polls and the commands, and
// a poll follows each, so that the set holds what the switch reports after it when done
// runs on the loop. A switch that is not answering gets the job without a device, on the
// loop.
void Bridge::RunOnSwitch(int32_t id, std::function<void(VekDevice* device)> job,
                         std::function<void()> done) {
    auto shared_job = std::make_shared<std::function<void(VekDevice*)>>(std::move(job));
    devices.Run(
        id, [shared_job](VekDevice& device) { (*shared_job)(&device); },
        [shared_job, done = std::move(done)](const SwitchOutcome& outcome) {
            if (outcome.status != SwitchOutcome::Status::Done) (*shared_job)(nullptr);
            done();
        },
        {Clock::now() + timing.command_max_age, true});
}

bool Bridge::HasSwitch(int32_t id) const { return devices.Set(id) != nullptr; }

SwitchState Bridge::State(int32_t id) const {
    const HeadlessCtrlset* set = devices.Set(id);
    return set != nullptr ? set->State() : SwitchState{};
}

// The poll that followed the operation on the worker has been replayed into the set, and
// the changes it found published; what it did not change is as published already.
void Bridge::PollAndPublish(int32_t) {}

void Bridge::PublishConfig(int32_t id, const ConfigWords& words) {
    publisher.Config(id, config_payload(id, words));
}

void Bridge::Republish(int32_t id) {
    if (HeadlessCtrlset* set = devices.Set(id); set != nullptr && pending.count(id) == 0)
        PublishSwitch(set);
}

void Bridge::Rescan(int32_t id) {
    devices.Rescan();
    // Paired anew, perhaps with other lines: published whole once its first poll is in.
    if (devices.Set(id) != nullptr) pending.insert(id);
}

void Bridge::Answer(const std::string& topic, const std::string& correlation,
                    const std::string& payload) {
    MqttPublishOptions answer;
    answer.qos = 1;
    answer.correlation_data = correlation;
    if (!client || client->Publish(topic, payload, answer) < 0)
        log->Line("an answer on " + json_string(topic) +
                  " could not be sent: the broker is not connected");
}

void Bridge::ReadConfigAndPublish(int32_t id) {
    auto words = std::make_shared<ConfigWords>();
    auto read = std::make_shared<bool>(false);
    // Before the connect's own republish, that republish publishes the switch (once), also
    // when it comes while this read is on its way.
    const bool after_republish = republished;
    RunOnSwitch(
        id,
        [words, read](VekDevice* device) {
            if (device == nullptr) return;
            words->info = device->InfoWord();
            *read = device->ReadConfig(&words->hardware, &words->user, words->registers.data());
        },
        [this, id, words, read, after_republish] {
            HeadlessCtrlset* set = devices.Set(id);
            const bool whole = after_republish && set != nullptr && set->Connected() &&
                               Served(id) && pending.count(id) == 0 && republished;
            // Kept for the next full publish while the broker is away or that publish is
            // still to come; nothing is published before the connect's own republish.
            const bool send = !whole && republished && client && client->IsConnected();
            if (*read) publisher.Config(id, config_payload(id, *words), send);
            if (whole) PublishSwitch(set);
        });
}

void Bridge::LoadNames() {
    std::string why;
    if (!names.Load(options.state_file, &why))
        log->Line("warning: " + why + "; names set over the broker are refused until it is fixed");
    names.Apply();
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
    } else {
        // The policy and the names file change without a new connection.
        options.configure = fresh.configure;
        options.state_file = fresh.state_file;
    }
    if (resolved && !same_connection(fresh, options)) {
        // Elsewhere now: what this run published is cleared where it was. A layout or birth
        // topic of its own only reconnects; the next connect hands the entities over.
        const bool moved = fresh.broker != options.broker || fresh.node != options.node ||
                           fresh.topic != options.topic || fresh.discovery != options.discovery;
        StopClient(moved);
        if (moved) {
            // Cleared where it was just now; a place before that is not looked for again.
            old_earlier.reset();
            old_topics.reset();
            old_place.reset();
            old_place_done.store(false);
        }
        options = std::move(fresh);
        topics = std::make_unique<Topics>(options.topic, options.node,
                                          options.discovery_enabled() ? options.discovery : "",
                                          options.birth_topic);
        publisher.SetTopics(topics.get());
        publisher.SetDeviceLayout(options.device_discovery());
        awaiting_snapshot = false;
        handovers.clear();
        earlier.reset();
        leftovers_at.reset();
        if (!StartClient(&error)) log->Line("the new [MQTT] settings cannot be used: " + error);
    }
    if (!event_log.Reopen(&error)) log->Line(error + "; the event log goes on in the old file");
    requests.SetPolicy(options.node, options.configure_enabled(), timing.command_max_age);
    LoadNames();       // over the settings read again
    devices.Rescan();  // [Link] strings and Show modes
    // A switch the settings leave out now is cleared, as after a restart.
    for (int32_t id : publisher.Published()) {
        if (Served(id)) continue;
        log->Line("switch " + switch_label(id) + " is left out now (Show = Ignore): cleared");
        publisher.ClearSwitch(id);
        pending.erase(id);
    }
    PublishManifest(false);
    PublishAll();
}
