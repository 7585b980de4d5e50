// The bridge: one loop that owns the devices (the window's device list, device objects,
// 200 ms tick and change detection, through the headless layer), an MQTT client whose
// network thread only queues work for that loop, and the publisher in between.
//
//   loop thread:    waits for the next tick, a queued command, or a signal; polls the
//                   switches; publishes every change; carries out commands at once and
//                   publishes the line as the switch then reports it.
//   network thread: connects and reconnects; the connect callback subscribes again and
//                   queues a full republish; received commands are checked and queued.
//
// Nothing is published while the broker is away; every connect (and Home Assistant's
// "online") republishes everything, retained.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bridge_log.h"
#include "bridge_options.h"
#include "command_queue.h"
#include "event_log.h"
#include "headless_devices.h"
#include "mqtt_client.h"
#include "publisher.h"
#include "topics.h"

class Bridge : private MqttClient::Handler {
  public:
    // The bridge's timing. Tests shorten the reconnect delays; the product uses these.
    struct Timing {
        std::chrono::milliseconds tick = HeadlessDevices::kTick;
        std::chrono::milliseconds reconnect_min{1000};
        std::chrono::milliseconds reconnect_max{5000};
        // How long a stop waits for the broker to take "offline" and the disconnection.
        std::chrono::milliseconds stop_grace{3000};
        // A command that waited longer than this (behind a switch that does not answer) is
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
    // Polls the switch at once, noting in watched_outputs and watched_counts what the poll
    // published of it.
    void PollWatched(int32_t id);
    // The set and its connected device for a command, or null after logging why not.
    HeadlessCtrlset* CommandTarget(const BridgeEvent& event, const std::string& what);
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

    HeadlessDevices devices;
    CommandQueue queue;
    std::unique_ptr<Topics> topics;
    std::unique_ptr<MqttClient> client;
    Publisher publisher;
    EventLog event_log;

    uint64_t ticks = 0;
    // Switches paired since the tick given, whose first poll is outstanding: published whole
    // once it is done.
    std::map<int32_t, uint64_t> pending;
    // Switches that answered a poll in this run: their states are known.
    std::set<int32_t> seen;
    // While a command's poll runs: what it published for the switch.
    int32_t watched_id = -1;
    uint16_t watched_outputs = 0;  // by line
    uint16_t watched_counts = 0;   // by line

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
