// A real broker and a real MQTT client for the bridge's tests.
//
// TestBroker runs Debian's mosquitto in the foreground on 127.0.0.1 with a port that was
// free when it started (no system service), and stops it at the end. Its files live in a
// folder the broker's user can read, since a broker started as root drops to the user
// mosquitto. TestClient is a libmosquitto client that records every message it receives
// and lets a test wait, with a bound, until a condition on them holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"

struct mosquitto;
struct mosquitto_message;

namespace vek_test {

class TestBroker {
  public:
    // listener_options: lines that apply to the listener (TLS files); extra_config: lines
    // after it (a password file). The fixture writes the listener line itself. Starts the
    // broker; check Running().
    explicit TestBroker(const std::string& listener_options = "", bool anonymous = true,
                        const std::string& extra_config = "");
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    bool Running() const { return pid > 0; }
    int Port() const { return port; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port); }
    // The folder of its files (readable by the broker's user).
    const TempDir& Dir() const { return dir; }

    // Stops it (SIGTERM, then SIGKILL after a bound) / starts it again on the same port.
    void Stop();
    bool Start();
    // What the broker wrote on standard error.
    std::string Log() const;

  private:
    bool Launch();

    TempDir dir;
    std::string listener_options;
    bool anonymous;
    std::string extra_config;
    int port = 0;
    pid_t pid = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class TestClient {
  public:
    // Connects (clean session, TCP_NODELAY) to 127.0.0.1:port and subscribes to each filter
    // with QoS 1; check Connected().
    TestClient(int port, const std::vector<std::string>& filters, const std::string& id = "");
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // True once connected and subscribed (waits up to the bound).
    bool WaitConnected(std::chrono::milliseconds bound = std::chrono::seconds(10));

    bool Publish(const std::string& topic, const std::string& payload, bool retain = false,
                 int qos = 1);

    std::vector<Received> Messages() const;
    void Clear();
    // Waits until the predicate holds on the messages received so far; false at the bound.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& predicate,
                 std::chrono::milliseconds bound = std::chrono::seconds(15));
    // Waits until a message on the topic (with this payload, unless empty) has been
    // received (Clear forgets what came before).
    bool WaitMessage(const std::string& topic, const std::string& payload = "",
                     std::chrono::milliseconds bound = std::chrono::seconds(15));
    // The last payload received on the topic ("" and false when none).
    bool Last(const std::string& topic, std::string* payload) const;

    // A time stamp taken when each message arrived (steady clock), for the benchmark.
    std::vector<std::chrono::steady_clock::time_point> ArrivalTimes() const;

  private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* msg);

    mosquitto* mosq = nullptr;
    std::vector<std::string> filters;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> messages;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    int subscribed = 0;
};

// The logins of the access list with three roles (docs/mosquitto-roles.acl under
// source_dir): viewer, operator, admin and vek2mqtt, each with the password "<user>-pass",
// written into folder's "passwd" and, for the clients, "<user>.pw". Returns the broker's
// extra configuration lines that use them, or "" (with *error) when mosquitto_passwd fails.
std::string role_logins_config(const TempDir& folder, const std::string& source_dir,
                               std::string* error);

// Waits until the predicate holds, checking every 10 ms; false at the bound.
bool WaitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds bound = std::chrono::seconds(15));

}  // namespace vek_test
