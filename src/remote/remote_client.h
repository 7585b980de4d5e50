// The client of the bridges: the building's switches as the broker says (every node's
// status, each switch's availability, attributes, line states, counters and retained
// configuration), and requests to any switch of any node (docs/remote-protocol.md). Used
// by vekctl --broker and by the window's remote panels. No toolkit, no devices.
//
// Threads. The client runs two threads of its own: the MQTT network thread and a timer
// thread that ends requests nobody answered. Every callback of this interface (a request's
// outcome, the listener's calls) comes on one of these two threads, never on the caller's
// and never two at once; a callback must not block for long and must not call Call() or
// Stop(). A program with a GUI thread marshals what it receives to that thread itself.
// Every other member may be called from any thread.
//
// Requests. Send() hands each request exactly one outcome within the request bound: the
// bridge's answer (its result, or its error), the broker's refusal (its access list said
// no: reason code 135), "not connected", "node offline" or "timeout". A request sent while
// the connection is lost is sent again, with the same request id, when it is back; the
// bridge answers a resend with its first answer and never carries it out twice.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config_edit.h"
#include "json_reader.h"
#include "mqtt_client.h"
#include "remote_options.h"
#include "remote_protocol.h"
#include "vek_words.h"

// A switch of a node, as its bridge publishes it.
struct RemoteSwitch {
    std::string node;
    int32_t id = 0;

    // <Topic>/<Node>/status and <Topic>/<Node>/<ID>/availability: both "online" for a
    // connected switch (controls enabled), anything else is "not connected".
    bool node_online = false;
    bool available = false;
    bool Connected() const { return node_online && available; }

    // From the attributes (B/ID/attributes); described is false until they came.
    bool described = false;
    std::string name;
    std::array<int, 2> slots{};  // module codes 0 (none), 4 (input), 15 (output)
    std::array<std::string, 12> line_names;
    // 15 for the lines 0..3, else the slot's module code (the window's line_kind).
    int LineKind(int line) const;

    // The line states and counters as published (B/ID/output/L, input/L, input/L/count);
    // a bit of known_outputs (by line), known_inputs and known_counters (by input 0..7)
    // is set once its topic came.
    std::array<bool, 12> outputs{};
    std::array<bool, 8> inputs{};
    std::array<int, 8> counters{};
    uint16_t known_outputs = 0;
    uint8_t known_inputs = 0;
    uint8_t known_counters = 0;

    // B/ID/config, once it came.
    std::optional<ConfigWords> config;
};

// What changed, as the listener is told.
struct RemoteChange {
    enum class Kind {
        NodeStatus,    // the node's status (every switch of the node is told)
        Availability,  // the switch's availability
        Described,     // its attributes (name, slots, line names)
        Output,        // line: an output's state
        Input,         // line: an input's state (line 4..11)
        Count,         // line: a counter (line 4..11)
        Config,        // its configuration
        Gone,          // its bridge took it off the broker (its attributes were emptied)
    } kind = Kind::Described;
    int line = -1;
};

class RemoteListener {
  public:
    virtual ~RemoteListener() = default;
    // Connected (and subscribed), or the connection was lost or refused, with why ("the
    // broker refused the login: Not authorized", "TLS: certificate verify failed",
    // "Connection refused").
    virtual void OnConnection(bool /*connected*/, const std::string& /*why*/) {}
    // A switch as it is after the change.
    virtual void OnSwitchChanged(const RemoteSwitch& /*now*/, const RemoteChange& /*change*/) {}
};

// A request, built by one of the functions below.
struct RemoteRequest {
    std::string node;
    int32_t id = 0;
    RemoteOp op = RemoteOp::ReadConfig;
    std::string fields;  // the operation's JSON members, each after a comma

    static RemoteRequest ReadConfig(const std::string& node, int32_t id);
    // Lines switched in the order given.
    static RemoteRequest SetOutputs(const std::string& node, int32_t id,
                                    const std::vector<std::pair<int, bool>>& lines);
    static RemoteRequest ResetCounters(const std::string& node, int32_t id);
    static RemoteRequest WriteUserConfig(const std::string& node, int32_t id,
                                         const UserConfigEdit& edit);
    // confirm: the word the user typed (the bridge writes only with kHardwareConfirmWord).
    static RemoteRequest WriteHardwareConfig(const std::string& node, int32_t id,
                                             const HardwareConfigEdit& edit,
                                             const std::string& confirm);
    static RemoteRequest WriteReactionRegister(const std::string& node, int32_t id, int index,
                                               const RegisterEdit& edit);
    static RemoteRequest SaveEeprom(const std::string& node, int32_t id);
    static RemoteRequest RestoreEeprom(const std::string& node, int32_t id);
    static RemoteRequest FactoryDefaults(const std::string& node, int32_t id);
    static RemoteRequest ChangeId(const std::string& node, int32_t id, int32_t new_id);
    // The name when given, and the names of the lines in the map (an empty text gives the
    // default name back).
    static RemoteRequest SetNames(const std::string& node, int32_t id,
                                  const std::optional<std::string>& name,
                                  const std::map<int, std::string>& lines);
};

// The outcome of a request.
struct RemoteResult {
    bool ok = false;
    RemoteError error = RemoteError::Timeout;  // when not ok
    std::string message;  // when not ok: one sentence (the bridge's, or the client's own)
    std::string field;    // when not ok: the request's field at fault, or ""
    JsonValue result;     // when ok: the result object (see the protocol page per operation)

    // For read_config and the writes: the configuration in the result (false when it has
    // none).
    bool ConfigResult(ConfigWords* words) const;
};
using RemoteCallback = std::function<void(const RemoteResult&)>;

class RemoteClient : private MqttClient::Handler {
  public:
    struct Config {
        RemoteOptions options;  // resolved (remote_resolve_options), with a broker
        // Unique per broker; "" makes one of the program's name, the host name and a random
        // part ("vekctl-boiler-pc-1a2b3c4d"), which also names the reply topic.
        std::string client_id;
        std::string program = "vek";
        // Which switches are followed: all of every node (empty), or only these.
        std::vector<std::pair<std::string, int32_t>> only;
        // Whether line states and counters are followed (list needs none).
        bool states = true;
        std::chrono::milliseconds request_timeout{10000};
        std::chrono::milliseconds reconnect_min{1000};
        std::chrono::milliseconds reconnect_max{30000};
    };

    // listener may be null; log gets the connection's lines (never a password).
    RemoteClient(Config config, RemoteListener* listener, MqttClient::LogSink log);
    ~RemoteClient() override;
    RemoteClient(const RemoteClient&) = delete;
    RemoteClient& operator=(const RemoteClient&) = delete;

    // Starts the threads; the network thread connects (and reconnects) in the background.
    // False with why when the client cannot be set up.
    bool Start(std::string* error);
    // Ends the threads, then every request still waiting with not_connected: those
    // outcomes are the one exception to the threads above, delivered on the caller's
    // thread before Stop returns. No callback comes after it returns. Also done by the
    // destructor.
    void Stop();

    bool IsConnected() const;
    // Why the last connection attempt failed ("" while connected or before the first).
    std::string ConnectionProblem() const;

    // Blocks (never on a GUI thread) until connected and every retained message that the
    // broker held at the connect has arrived; false with why at the bound, or (with
    // first_failure_ends) as soon as a connection attempt has failed (a command-line tool
    // says why at once rather than retrying).
    bool WaitSynced(std::chrono::milliseconds bound, std::string* why,
                    bool first_failure_ends = false);

    // The switches so far, by node and then Id.
    std::vector<RemoteSwitch> Switches() const;
    std::optional<RemoteSwitch> Find(const std::string& node, int32_t id) const;
    // Every node that published a status, and whether it is online.
    std::map<std::string, bool> Nodes() const;

    // Sends the request; done gets its one outcome (see above). Returns a handle for
    // Cancel.
    uint64_t Send(const RemoteRequest& request, RemoteCallback done);
    // After Cancel returns, the request's callback is not running and never will (when it
    // had not run yet). Safe to call from within a callback.
    void Cancel(uint64_t handle);
    // Sends and waits for the outcome (for vekctl; never on a GUI thread, never in a
    // callback).
    RemoteResult Call(const RemoteRequest& request);

    const std::string& ClientId() const { return client_id; }

  private:
    struct Pending {
        uint64_t handle = 0;
        std::string request_id;
        RemoteRequest request;
        std::string topic;
        std::string payload;
        RemoteCallback done;
        std::chrono::steady_clock::time_point deadline{};
        int mid = -1;
        int sends = 0;        // 1 after the first send; more after reconnects
        bool parked = false;  // a resend found no bridge: sent again when the node is online
        bool failed = false;  // ended by the client: delivered by the timer thread
        RemoteResult outcome;
    };

    // MqttClient::Handler (network thread).
    void OnConnected() override;
    void OnMessage(const MqttMessage& message) override;
    void OnPublished(int mid, int reason_code) override;
    void OnConnectionLost(const std::string& why) override;

    void OnAnswer(const MqttMessage& message);
    void OnState(const MqttMessage& message);
    void Deliver(Pending pending);
    void Notify(const RemoteSwitch& now, const RemoteChange& change);
    void Timers();
    std::vector<MqttSubscription> Subscriptions() const;
    void EndLater(Pending* pending, RemoteError error, const std::string& message);
    // Publishes the request (again); the lock is held.
    void Publish(Pending* pending);

    Config config;
    RemoteListener* listener;
    MqttClient::LogSink log;
    std::string client_id;
    std::string reply_topic;  // <Topic>/reply/<client>
    std::string sync_topic;   // <Topic>/reply/<client>/sync
    std::string run_tag;      // makes request ids unique across runs
    std::unique_ptr<MqttClient> client;

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::map<std::pair<std::string, int32_t>, RemoteSwitch> switches;
    std::map<std::string, bool> nodes;
    std::map<std::string, Pending> pending;  // by request id
    uint64_t next_handle = 0;
    uint64_t next_request = 0;
    bool connected = false;
    std::string problem;
    uint64_t failures = 0;  // connection attempts that failed or connections lost
    bool stopping = false;
    int sync_mid = -1;
    uint64_t sync_sent = 0;      // markers sent
    uint64_t sync_received = 0;  // markers that came back
    bool sync_refused = false;
    std::chrono::steady_clock::time_point last_state{};
    std::thread timer;

    // Held while a callback runs: callbacks never overlap, and Cancel can wait for one.
    std::recursive_mutex dispatch;
};
