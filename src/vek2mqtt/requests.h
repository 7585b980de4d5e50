// The bridge's side of the request protocol (docs/remote-protocol.md): a request taken off
// the broker by the network thread, read and checked on the loop, carried out on its switch
// and answered once, on its response topic under <Topic>/reply/ with its correlation data.
//
// Every request that the bridge takes gets exactly one answer: its result, or an error
// that says why (the switch not answering, refused by policy, a bad value and its field,
// an unknown operation). A request whose response topic is not under the reply prefix is
// not taken at all (one log line): the bridge never publishes where a requester points it.
// A request id seen again from the same response topic (a client's resend after a
// reconnect) is answered with the first answer and is not carried out twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge_log.h"
#include "json_reader.h"
#include "mqtt_client.h"
#include "name_store.h"
#include "payloads.h"
#include "remote_protocol.h"
#include "switch_json.h"
#include "topics.h"

class VekDevice;

// A request as the network thread hands it to the loop.
struct RequestMessage {
    int32_t id = 0;
    RemoteRole role = RemoteRole::Read;  // of the topic it came on
    std::string payload;                 // empty when too long
    size_t length = 0;                   // of the payload as received
    std::string response_topic;
    std::string correlation;
    std::chrono::steady_clock::time_point arrived{};
};

// What the requests need of the bridge, on the loop thread.
class RequestHost {
  public:
    virtual ~RequestHost() = default;
    // Runs job with the switch's connected device object (null when it has none) in order
    // with the switch's polls, then done on the loop.
    virtual void RunOnSwitch(int32_t id, std::function<void(VekDevice* device)> job,
                             std::function<void()> done) = 0;
    // Whether the node has a switch of the Id (connected or not), and what it reported.
    virtual bool HasSwitch(int32_t id) const = 0;
    virtual SwitchState State(int32_t id) const = 0;
    // Polls the switch at once and publishes what it reports, the lines switched included.
    virtual void PollAndPublish(int32_t id) = 0;
    // Publishes the switch's configuration (retained).
    virtual void PublishConfig(int32_t id, const ConfigWords& words) = 0;
    // Publishes the switch whole again (its names changed).
    virtual void Republish(int32_t id) = 0;
    // Scans the bus again (a switch's Id or slot modules changed) and publishes the switch
    // whole after its next poll.
    virtual void Rescan(int32_t id) = 0;
    // Sends an answer (QoS 1, not retained) with the correlation data.
    virtual void Answer(const std::string& topic, const std::string& correlation,
                        const std::string& payload) = 0;
};

class Requests {
  public:
    // How many answers are kept for resends, and for how long.
    static constexpr size_t kRemembered = 256;
    static constexpr std::chrono::minutes kRememberFor{10};

    Requests(RequestHost* host, BridgeLog* log, NameStore* names);

    // The node's settings (at the start and after a reload).
    void SetPolicy(const std::string& node, bool configure, std::chrono::milliseconds max_age);

    // Network thread: the request as the loop takes it, or false with why when it is not
    // taken (its response topic is not one the bridge answers on, or it is retained).
    static bool Take(const Topics& topics, const IncomingTopic& in, const MqttMessage& message,
                     RequestMessage* out, std::string* why);

    // Loop thread: reads, checks, carries out and answers the request.
    void Handle(const RequestMessage& message);

  private:
    struct Pending;
    struct Remembered {
        bool done = false;
        std::string payload;  // the answer, once done
        std::chrono::steady_clock::time_point when{};
        // Resends that came while the first was being carried out.
        std::vector<std::pair<std::string, std::string>> waiting;  // topic, correlation
    };

    void Execute(const std::shared_ptr<Pending>& request, const JsonValue& body);
    void Finish(const Pending& request, const std::string& payload);
    void Fail(const Pending& request, RemoteError error, const std::string& message,
              const std::string& field = "");
    void Succeed(const Pending& request, const std::string& result);
    void Forget();

    // The operations, each answering the request in the end.
    void ReadConfig(const std::shared_ptr<Pending>& request);
    void SetOutputs(const std::shared_ptr<Pending>& request, const JsonValue& body);
    void ResetCounters(const std::shared_ptr<Pending>& request);
    void WriteConfig(const std::shared_ptr<Pending>& request, const JsonValue& body);
    void ChangeId(const std::shared_ptr<Pending>& request, const JsonValue& body);
    void SetNames(const std::shared_ptr<Pending>& request, const JsonValue& body);

    RequestHost* host;
    BridgeLog* log;
    NameStore* names;
    std::string node;
    bool configure = false;
    std::chrono::milliseconds max_age{10000};

    std::map<std::string, Remembered> remembered;  // by response topic and request id
    std::deque<std::string> order;                 // the keys, oldest first
};
