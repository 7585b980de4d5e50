// The bridge: one loop that owns the sets of the switches (their state as published), an
// MQTT client whose network thread only queues work for that loop, a worker thread per
// switch that makes all of that switch's transfers (LiveDevices), and the publisher.
//
//   loop thread:    waits for a queued command, the workers' news, the next tick or a
//                   signal; never for a transfer. Publishes every change the workers'
//                   polls report; hands each command to its switch's worker, and publishes
//                   the line as the switch reports it after the command.
//   worker threads: one per switch: polls it every PollInterval, carries out its commands
//                   in order between the polls. A switch that does not answer within 1 s
//                   is published offline at once and holds up no other.
//   network thread: connects and reconnects; received commands are checked and queued;
//                   a connect, Home Assistant's birth message and what the broker hands
//                   back of the node's retained topics set flags for the loop.
//
// Nothing is published while the broker is away. At every connect the bridge publishes its
// manifest (B/switches: which switches this run serves, with a token of the run) and reads
// back what the broker held before it: the earlier manifest and the switches' retained
// availability. Then it publishes everything, retained, handing Home Assistant's entities
// over from an earlier run's discovery layout; once the connection has held for a while,
// it clears what an earlier run published of switches it does not serve now. A manifest
// of another run seen at a reconnect means another bridge with the same Node is taking
// the connection over: that is said in one line at a slow pace, and nothing is cleared
// while it lasts. Home Assistant's birth message republishes everything, at most once per
// period however many come.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge_log.h"
#include "bridge_options.h"
#include "command_queue.h"
#include "event_log.h"
#include "live_devices.h"
#include "mqtt_client.h"
#include "name_store.h"
#include "payloads.h"
#include "published_place.h"
#include "publisher.h"
#include "requests.h"
#include "topics.h"

class Bridge : private MqttClient::Handler, private RequestHost {
  public:
    // The bridge's timing. Tests shorten some of it; the product uses these.
    struct Timing {
        // The loop's own tick: switches whose transfer has not ended within the answer
        // bound, the bus watcher (the switches are polled by their workers, at PollInterval).
        std::chrono::milliseconds tick = LiveDevices::kTick;
        // A transfer that takes longer: its switch is published offline.
        std::chrono::milliseconds answer_bound{1000};
        std::chrono::milliseconds reconnect_min{1000};
        std::chrono::milliseconds reconnect_max{5000};
        // How long a stop waits for the broker to take "offline" and the disconnection.
        std::chrono::milliseconds stop_grace{3000};
        // A command that waited longer than this (behind its switch's own transfers) is
        // dropped: a relay must not switch long after someone asked.
        std::chrono::milliseconds command_max_age{10000};
        // Home Assistant's birth messages republish everything at most this often: a flood
        // of them costs one republish per period.
        std::chrono::milliseconds birth_pace{10000};
        // After a connect: how long the bridge waits for the broker to hand back the node's
        // retained manifest and availabilities before it publishes without them.
        std::chrono::milliseconds snapshot_wait{3000};
        // A connection that has held this long is not being taken over by another bridge
        // with the same Node (it would have reconnected within its 1 s first retry): only
        // then is what an earlier run left behind cleared.
        std::chrono::milliseconds settle{15000};
        // How often a clash of Nodes is told while it lasts, and how often messages the
        // bridge ignores are told beyond the first few.
        std::chrono::milliseconds slow_line{60000};
    };

    // The settings are loaded already (the program does it); options are resolved from them
    // and the command line, which is kept for SIGHUP.
    Bridge(CommandLine command_line, BridgeOptions options, BridgeLog* log, Timing timing);
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Opens the event log, scans the bus and starts the client (which connects in the
    // background). False with a message when the event log cannot be opened or the client
    // cannot be set up.
    bool Start(std::string* error);

    // The loop, until RequestStop or a SIGTERM/SIGINT read from signal_fd (a signalfd for
    // SIGTERM, SIGINT and SIGHUP, or -1); SIGHUP reloads. At the end publishes "offline"
    // and disconnects cleanly.
    void Run(int signal_fd = -1);

    // Any thread (also a signal handler).
    void RequestStop();
    void RequestReload();

    // Messages published so far (for the benchmark; any thread).
    uint64_t Published() const { return publisher.Sent(); }
    // Full republishes so far (each connect and each birth message acted on; any thread).
    uint64_t FullPublishes() const { return full_publishes.load(); }
    const BridgeOptions& Options() const { return options; }
    // The switches' worker threads (for the benchmark's leak checks; loop thread, or after
    // Run).
    size_t WorkerThreads() const { return devices.Threads(); }

  private:
    // What the broker handed back at a connect of the node's retained topics.
    struct Snapshot {
        uint64_t connection = 0;  // which connect it belongs to
        bool complete = false;    // the run's own manifest came back after it
        bool manifest_seen = false;
        std::optional<Manifest> manifest;  // nullopt when none, or not readable
        std::set<int32_t> availability;    // Ids with a retained availability
        // The same of the place an earlier run published at (another Node or Topic), and its
        // status.
        bool old_manifest_seen = false;
        std::optional<Manifest> old_manifest;
        std::set<int32_t> old_availability;
        std::string old_status;
    };
    // What an earlier run left, as the snapshot tells it.
    struct Earlier {
        std::string prefix;  // its discovery prefix ("" when off)
        bool device_layout = false;
        std::set<int32_t> switches;
    };

    // MqttClient::Handler, on the network thread.
    void OnConnected() override;
    void OnMessage(const MqttMessage& message) override;
    void OnConnectionLost(const std::string& why) override;
    void Reject(const std::string& topic, const std::string& why);

    // RequestHost, on the loop thread.
    void RunOnSwitch(int32_t id, std::function<void(VekDevice* device)> job,
                     std::function<void()> done) override;
    bool HasSwitch(int32_t id) const override;
    SwitchState State(int32_t id) const override;
    void PollAndPublish(int32_t id) override;
    void PublishConfig(int32_t id, const ConfigWords& words) override;
    void Republish(int32_t id) override;
    void Rescan(int32_t id) override;
    void Answer(const std::string& topic, const std::string& correlation,
                const std::string& payload) override;
    // Reads the switch's configuration on its worker, then publishes the switch whole (when it
    // was paired).
    void ReadConfigAndPublish(int32_t id);
    // The names file of the options, laid over the settings.
    void LoadNames();

    bool StartClient(std::string* error);
    void StopClient(bool clear_retained);
    void HandleEvents();
    void HandleFlags();
    void SetOutput(const BridgeEvent& event);
    void ResetCounters(const BridgeEvent& event);
    // Hands a command to its switch's worker, unless too many are running already.
    void RunCommand(const BridgeEvent& event, const std::string& what, SwitchOperation operation,
                    SwitchCompletion done);
    // The set of a command's switch when it answers, or null after logging why not.
    HeadlessCtrlset* CommandTarget(const BridgeEvent& event, const std::string& what);
    // Logs why a command handed to a worker did not run; false when it did.
    bool NotCarriedOut(const BridgeEvent& event, const std::string& what,
                       const SwitchOutcome& outcome);
    void Tick();
    void OnChange(const SwitchChange& change);

    // The broker: a connect, the snapshot, the clash of Nodes, what earlier runs left.
    void OnBrokerConnected();
    void OnSnapshot();
    void NoteClash();
    void Housekeeping();
    Earlier EarlierRun(const Snapshot& snapshot) const;
    void ClearLeftovers();
    void ClearOldPlace(const Earlier& old);
    // Writes where this run publishes into the state folder once nothing is left elsewhere.
    void RememberPlace();

    // Served: a set whose switch the settings do not leave out (Show = Ignore).
    bool Served(int32_t id) const;
    std::set<int32_t> ServedIds() const;
    SwitchInfo Info(int32_t id);
    void PublishAll();
    void PublishSwitch(HeadlessCtrlset* set);
    void PublishManifest(bool always);
    void FlushPending();
    void Reload();

    CommandLine command_line;
    BridgeOptions options;
    BridgeLog* log;
    Timing timing;

    CommandQueue queue;
    std::unique_ptr<Topics> topics;
    std::unique_ptr<MqttClient> client;
    Publisher publisher;
    EventLog event_log;
    RateLimitedLines rejections;
    const std::string instance;  // this run's token in the manifest
    NameStore names;
    Requests requests{static_cast<RequestHost*>(this), log, &names};

    // Switches answering again, whose first poll is outstanding: published whole once it
    // is done.
    std::set<int32_t> pending;
    // Switches that answered a poll in this run: their states are known.
    std::set<int32_t> seen;
    // Commands handed to the workers whose outcome has not come back.
    size_t commands_running = 0;
    // The loop has republished everything since the client was made (at its connect).
    bool republished = false;
    // The USB strings of each switch as last seen on the bus.
    std::map<int32_t, std::array<std::string, 3>> usb_strings;

    // Loop thread: the connection as the loop follows it.
    using Clock = std::chrono::steady_clock;
    uint64_t connection = 0;           // the connect being handled
    Clock::time_point connected_at{};  // when the loop took it in
    bool awaiting_snapshot = false;
    Clock::time_point snapshot_deadline{};
    bool manifest_sent_before = false;  // an earlier connect of this run sent the manifest
    bool manifest_sent = false;
    std::set<int32_t> manifest_ids;  // the Ids of the manifest last sent
    std::optional<Earlier> earlier;  // from the last complete snapshot
    // The place an earlier run published at (--state-dir), while it is not cleared: its
    // topics (never changed while the client runs, which reads them) and what it left.
    std::optional<PublishedPlace> old_place;
    std::unique_ptr<Topics> old_topics;
    std::atomic<bool> old_place_done{false};
    std::optional<Earlier> old_earlier;
    std::optional<PublishedPlace> place_remembered;  // what the state file says
    bool place_failure_said = false;
    std::map<int32_t, Publisher::Handover> handovers;  // to do at each switch's next publish
    Publisher::Handover bridge_handover = Publisher::Handover::None;
    std::optional<Clock::time_point> leftovers_at;  // when to clear what earlier runs left
    bool clash = false;
    Clock::time_point last_clash{};
    Clock::time_point last_clash_line{};
    Clock::time_point next_birth_publish{};
    std::atomic<uint64_t> full_publishes{0};

    // Network thread -> loop.
    std::mutex snapshot_mutex;
    Snapshot snapshot;         // guarded by snapshot_mutex
    uint64_t connections = 0;  // guarded by snapshot_mutex
    std::atomic<bool> connect_flag{false};
    std::atomic<bool> snapshot_flag{false};
    std::atomic<bool> birth_flag{false};
    std::atomic<bool> clash_flag{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> reload_requested{false};

    // Last: its worker threads are stopped and waited for first when the bridge goes.
    LiveDevices devices;
};

// The whole program (vek2mqtt and vek2mqtt-demo): the command line, the settings, the
// signals (SIGTERM and SIGINT stop, SIGHUP reloads; blocked in every thread and read by the
// loop), and the bridge. Returns the exit status: 0 after a stop, 2 for a bad option or
// setting (one line on stderr). default_settings replaces "vekmonitor.conf" when the
// command line names no settings file (the demo's names).
int bridge_program(const std::vector<std::string>& args, const std::string& program,
                   const std::string& default_settings = "");

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every thread it starts from
// now on (call it before starting any thread).
void block_bridge_signals();
