// An MQTT 5 client over libmosquitto, shared by every program that talks to a broker (the
// bridge, vekctl --broker, the window's remote panels): one network thread that connects,
// keeps the connection and reconnects after every failure with growing delays (1 s, 2 s,
// 4 s, then every 5 s; from the first attempt on, so a broker that is down at start is found
// when it comes up). The cap is low on purpose: after a broker restart the programs' topics
// are empty (or, on a broker that keeps its retained messages, say "online" for a program
// that is not back yet, while commands sent to it are lost) until the reconnect, and one
// connection attempt every 5 s costs a broker nothing. Clean session, an optional retained last
// will, subscriptions made again at every connect, TCP_NODELAY, TLS with certificate and host name
// verification for mqtts:// (CAFile, or the system's CA store), and a login whose password is never
// logged.
//
// MQTT 5 matters here for three things: a request's response topic and correlation data
// travel with it; the broker's PUBACK says when its access list refused a publish (reason
// code 135); and its DISCONNECT says why it ended a session (142: another client took the
// session over).
//
// Callbacks come on the network thread; handlers only queue work for their own thread.
// Publish, Subscribe and Unsubscribe may be called from any thread; Publish sends nothing
// while the client is not connected (the programs republish after each connect, so nothing
// piles up while the broker is away).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

// One topic filter and the QoS it is subscribed with. Retained state is read at QoS 0: a
// broker with default limits drops queued QoS 1 messages beyond about a thousand.
struct MqttSubscription {
    std::string filter;
    int qos = 1;
};

// A message as received.
struct MqttMessage {
    std::string topic;
    std::string_view payload;  // valid during the callback only
    bool retained = false;
    int qos = 0;
    std::string response_topic;    // MQTT 5 response topic; "" when absent
    std::string correlation_data;  // MQTT 5 correlation data (bytes); "" when absent
};

// How a message is sent.
struct MqttPublishOptions {
    int qos = 1;
    bool retain = false;
    std::string response_topic;     // "" for none
    std::string correlation_data;   // "" for none
    uint32_t message_expiry_s = 0;  // 0: the message does not expire
};

class MqttClient {
  public:
    // One log line (without the program's name).
    using LogSink = std::function<void(const std::string& line)>;

    struct Config {
        std::string host = "localhost";
        int port = 1883;
        bool tls = false;
        std::string ca_file;  // "" with tls: the system's CA store
        std::string user;
        std::string password;  // never logged
        std::string client_id;
        std::string will_topic;  // retained, QoS 1; "" for none
        std::string will_payload;
        std::vector<MqttSubscription> subscriptions;  // made at every connect
        int keepalive_s = 30;
        std::chrono::milliseconds reconnect_min{1000};
        std::chrono::milliseconds reconnect_max{5000};
        // A connection that ends sooner than this after it was made is brief: from the
        // second brief one in a row on, the lost/connected lines are counted and told once
        // a minute (another client with the same id takes the session each time, or the
        // broker drops the client right after accepting it).
        std::chrono::milliseconds brief_connection{10000};
    };

    class Handler {
      public:
        virtual ~Handler() = default;
        // Connected and subscribed (network thread).
        virtual void OnConnected() = 0;
        // A message on a subscribed topic (network thread).
        virtual void OnMessage(const MqttMessage& message) = 0;
        // The broker's acknowledgement of a QoS 1 publish: its message id (as Publish
        // returned it) and the MQTT 5 reason code (0 success, 16 success without a matching
        // subscriber, 135 refused by the broker's access list, ...). Network thread.
        virtual void OnPublished(int /*mid*/, int /*reason_code*/) {}
        // The connection was lost or could not be made; why in a few words (network thread).
        // RetryDelay() is already the wait before the next attempt.
        virtual void OnConnectionLost(const std::string& /*why*/) {}
    };

    MqttClient(Config config, Handler* handler, LogSink log);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sets the client up and starts the network thread, which connects. False with a
    // message when the client cannot be set up (a TLS setting libmosquitto refuses).
    bool Start(std::string* error);

    // QoS 1. False when not connected (nothing is queued) or the message was refused.
    bool Publish(const std::string& topic, std::string_view payload, bool retain);
    // With MQTT 5 options. The message id (> 0; with QoS 0 as well), or -1 when not sent.
    int Publish(const std::string& topic, std::string_view payload,
                const MqttPublishOptions& options);
    bool IsConnected() const { return connected.load(); }

    // Adds a subscription now (when connected) and at every later connect / removes it.
    // False when the filter is not valid.
    bool Subscribe(const MqttSubscription& subscription);
    bool Unsubscribe(const std::string& filter);

    // Ends the session: when connected, publishes the last message (retained, QoS 1) and
    // waits up to grace for the broker to acknowledge it, then disconnects cleanly (the
    // broker then does not send the will) and ends the network thread. False when the
    // network thread did not end within grace (it is stuck in a blocking connect): it is
    // then left to end on its own, no longer calls the handler or the log, and still uses
    // this object, which its owner must then leak rather than destroy.
    bool Stop(const std::string& last_topic, std::string_view last_payload,
              std::chrono::milliseconds grace);

    // Delay before the n-th reconnect attempt of an outage (n from 0): min * 2^n, at most max.
    static std::chrono::milliseconds ReconnectDelay(const Config& config, int attempt);
    // While the client waits to connect again: that wait (the first one after a connection
    // that was up is reconnect_min again). 0 while connected or connecting. Any thread.
    std::chrono::milliseconds RetryDelay() const {
        return std::chrono::milliseconds(retry_delay_ms.load());
    }

    static void LibraryInit();  // once per process, before the first client

  private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void OnPublish(mosquitto*, void* self, int mid, int reason_code,
                          const mosquitto_property*);
    static void OnMessageCb(mosquitto*, void* self, const mosquitto_message* msg,
                            const mosquitto_property* props);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void Run();
    void NoteFailure(const std::string& why);
    void NoteLoss(const std::string& why);  // after a connection that was up
    void NoteHeld();                        // the connection has held for brief_connection
    void Report(const std::string& line);   // a log line, unless cut off
    std::string Address() const;
    std::vector<MqttSubscription> Subscriptions();

    Config config;
    std::mutex handler_mutex;  // guards handler and log, which Stop may cut off
    Handler* handler;
    LogSink log;
    mosquitto* mosq = nullptr;
    std::thread thread;
    bool abandoned = false;

    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> disconnecting{false};  // Stop has asked for the clean disconnection
    std::atomic<bool> was_connected{false};  // a CONNACK was accepted since the last failure
    std::atomic<int64_t> retry_delay_ms{0};

    // Network thread only: brief connections (see Config::brief_connection).
    std::chrono::steady_clock::time_point connected_at{};
    int brief_losses = 0;         // brief connections in a row
    int held_back = 0;            // losses not told since the last line about them
    bool connect_untold = false;  // this connection's "connected" line is held back
    std::chrono::steady_clock::time_point last_loss_line{};

    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    bool record_acks = false;  // while stopping: OnPublish records acknowledged ids
    std::set<int> acked;       // those ids
    bool thread_done = false;
    std::string last_failure;   // the last failure reason logged
    std::string last_error;     // libmosquitto's last error-level log text (TLS failures)
    std::string refusal;        // the broker's reason for refusing the last CONNECT
    int disconnect_reason = 0;  // the reason code of the broker's DISCONNECT, 0 when none
    std::vector<MqttSubscription> extra_subscriptions;  // added by Subscribe
};
