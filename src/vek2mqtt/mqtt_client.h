// The bridge's MQTT client over libmosquitto: one network thread that connects, keeps the
// connection and reconnects after every failure with growing delays (1 s, 2 s, 4 s ... up
// to 30 s, from the first attempt on, so a broker that is down at start is found when it
// comes up). Clean session, a retained last will, QoS 1 subscriptions made again in the
// connect callback, TCP_NODELAY, TLS with certificate and host name verification for
// mqtts:// (CAFile, or the system's CA store), and a login whose password is never logged.
//
// Callbacks come on the network thread; the handler only queues work for the loop thread.
// Publish may be called from any thread; it sends nothing while the client is not
// connected (everything is republished after each connect, so nothing piles up while the
// broker is away).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_log.h"

struct mosquitto;
struct mosquitto_message;

class MqttClient {
  public:
    struct Config {
        std::string host = "localhost";
        int port = 1883;
        bool tls = false;
        std::string ca_file;  // "" with tls: the system's CA store
        std::string user;
        std::string password;  // never logged
        std::string client_id;
        std::string will_topic;  // retained, QoS 1
        std::string will_payload;
        std::vector<std::string> subscriptions;  // QoS 1, made at every connect
        int keepalive_s = 30;
        std::chrono::milliseconds reconnect_min{1000};
        std::chrono::milliseconds reconnect_max{30000};
    };

    class Handler {
      public:
        virtual ~Handler() = default;
        // Connected and subscribed (network thread).
        virtual void OnConnected() = 0;
        // A message on a subscribed topic (network thread).
        virtual void OnMessage(const std::string& topic, std::string_view payload,
                               bool retained) = 0;
    };

    MqttClient(Config config, Handler* handler, BridgeLog* log);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sets the client up and starts the network thread, which connects. False with a
    // message when the client cannot be set up (a TLS setting libmosquitto refuses).
    bool Start(std::string* error);

    // QoS 1. False when not connected (nothing is queued) or the message was refused.
    bool Publish(const std::string& topic, std::string_view payload, bool retain);
    bool IsConnected() const { return connected.load(); }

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

    static void LibraryInit();  // once per process, before the first client

  private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessageCb(mosquitto*, void* self, const mosquitto_message* msg);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void Run();
    void NoteFailure(const std::string& why);
    void Report(const std::string& line);  // a log line, unless cut off
    std::string Address() const;

    Config config;
    std::mutex handler_mutex;  // guards handler and log, which Stop may cut off
    Handler* handler;
    BridgeLog* log;
    mosquitto* mosq = nullptr;
    std::thread thread;
    bool abandoned = false;

    std::atomic<bool> connected{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> disconnecting{false};  // Stop has asked for the clean disconnection
    std::atomic<bool> was_connected{false};  // a CONNACK was accepted since the last failure

    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    bool record_acks = false;  // while stopping: OnPublish records acknowledged ids
    std::set<int> acked;       // those ids
    bool thread_done = false;
    std::string last_failure;  // the last failure reason logged
    std::string last_error;    // libmosquitto's last error-level log text (TLS failures)
    std::string refusal;       // the broker's reason for refusing the last CONNECT
};
