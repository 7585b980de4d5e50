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
//   network thread: connects and reconnects; the connect callback subscribes again and
//                   queues a full republish; received commands are checked and queued.
//
// Nothing is published while the broker is away; every connect (and Home Assistant's
// "online") republishes everything, retained.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "bridge_log.h"
#include "bridge_options.h"
#include "command_queue.h"
#include "event_log.h"
#include "live_devices.h"
#include "mqtt_client.h"
#include "publisher.h"
#include "topics.h"

class Bridge : private MqttClient::Handler {
  public:
    // The bridge's timing. Tests shorten the reconnect delays; the product uses these.
    struct Timing {
        // The loop's own tick: switches whose transfer has not ended within the answer
        // bound, the bus watcher (the switches are polled by their workers, at PollInterval).
        std::chrono::milliseconds tick = LiveDevices::kTick;
        // A transfer that takes longer: its switch is published offline.
        std::chrono::milliseconds answer_bound{1000};
        std::chrono::milliseconds reconnect_min{1000};
        std::chrono::milliseconds reconnect_max{30000};
        // How long a stop waits for the broker to take "offline" and the disconnection.
        std::chrono::milliseconds stop_grace{3000};
        // A command that waited longer than this (behind its switch's own transfers) is
        // dropped: a relay must not switch long after someone asked.
        std::chrono::milliseconds command_max_age{10000};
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
    const BridgeOptions& Options() const { return options; }
    // The switches' worker threads (for the benchmark's leak checks; loop thread, or after
    // Run).
    size_t WorkerThreads() const { return devices.Threads(); }

  private:
    // MqttClient::Handler, on the network thread.
    void OnConnected() override;
    void OnMessage(const MqttMessage& message) override;
    void Reject(const std::string& topic, const std::string& why);

    bool StartClient(std::string* error);
    void StopClient(bool clear_retained);
    void HandleEvents();
    void SetOutput(const BridgeEvent& event);
    void ResetCounters(const BridgeEvent& event);
    // The set of a command's switch when it answers, or null after logging why not.
    HeadlessCtrlset* CommandTarget(const BridgeEvent& event, const std::string& what);
    // Logs why a command handed to a worker did not run; false when it did.
    bool NotCarriedOut(const BridgeEvent& event, const std::string& what,
                       const SwitchOutcome& outcome);
    void Tick();
    void OnChange(const SwitchChange& change);
    void PublishAll();
    void PublishSwitch(HeadlessCtrlset* set);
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
    // Last: its worker threads are stopped and waited for first when the bridge goes.
    LiveDevices devices;

    // Switches answering again, whose first poll is outstanding: published whole once it
    // is done.
    std::set<int32_t> pending;
    // Switches that answered a poll in this run: their states are known.
    std::set<int32_t> seen;
    // The loop has republished everything since the client was made (at its connect).
    bool republished = false;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> reload_requested{false};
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
