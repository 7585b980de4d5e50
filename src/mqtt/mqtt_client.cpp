// The MQTT client: libmosquitto driven by a network thread of our own, so that every
// failure (a refused login, a failed TLS handshake, a lost name lookup) is retried with the
// same growing delays and a stop request is noticed at once.
#include "mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// How long one mosquitto_loop call waits for network traffic; it returns early when a
// message is queued, so this only bounds how soon a stop request is seen.
constexpr int kLoopTimeoutMs = 500;

// How often brief connections in a row are told (see Config::brief_connection).
constexpr std::chrono::seconds kBriefLossLineEvery{60};

}  // namespace

void MqttClient::LibraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttClient::MqttClient(Config client_config, Handler* event_handler, LogSink log_sink)
    : config(std::move(client_config)), handler(event_handler), log(std::move(log_sink)) {}

MqttClient::~MqttClient() {
    if (thread.joinable()) Stop("", "", std::chrono::milliseconds(2000));
    // A network thread left behind (stuck in a connect) still uses the handle: it is not
    // freed under it. The owner does not destroy such a client either (see Stop).
    if (!abandoned && mosq != nullptr) mosquitto_destroy(mosq);
}

void MqttClient::Report(const std::string& line) {
    std::lock_guard<std::mutex> lock(handler_mutex);
    if (log) log(line);
}

std::chrono::milliseconds MqttClient::ReconnectDelay(const Config& cfg, int attempt) {
    auto delay = cfg.reconnect_min;
    for (int i = 0; i < attempt && delay < cfg.reconnect_max; ++i) delay *= 2;
    return std::min(delay, cfg.reconnect_max);
}

std::string MqttClient::Address() const {
    const bool v6 = config.host.find(':') != std::string::npos;
    return std::string(config.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") + config.host +
           (v6 ? "]" : "") + ":" + std::to_string(config.port);
}

bool MqttClient::Start(std::string* error) {
    LibraryInit();
    mosq = mosquitto_new(config.client_id.c_str(), true, this);
    if (mosq == nullptr) {
        *error = "the MQTT client cannot be created: " + std::string(std::strerror(errno));
        return false;
    }
    auto fail = [&](const std::string& what, int rc) {
        *error = what + ": " + mosquitto_strerror(rc);
        return false;
    };
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq, &MqttClient::OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq, &MqttClient::OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq, &MqttClient::OnPublish);
    mosquitto_message_v5_callback_set(mosq, &MqttClient::OnMessageCb);
    mosquitto_log_callback_set(mosq, &MqttClient::OnLog);
    if (!config.will_topic.empty()) {
        const int rc = mosquitto_will_set(mosq, config.will_topic.c_str(),
                                          static_cast<int>(config.will_payload.size()),
                                          config.will_payload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) return fail("the last will cannot be set", rc);
    }
    if (!config.user.empty()) {
        const int rc = mosquitto_username_pw_set(
            mosq, config.user.c_str(), config.password.empty() ? nullptr : config.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return fail("the login cannot be set", rc);
    }
    if (config.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        if (!config.ca_file.empty()) {
            rc =
                mosquitto_tls_set(mosq, config.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
        } else {
            rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        if (rc != MOSQ_ERR_SUCCESS) return fail("TLS cannot be set up", rc);
        // The broker's certificate must chain to a trusted CA (1 = SSL_VERIFY_PEER) and name
        // the host we asked for.
        rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq, false);
        // The first connect makes the TLS context (trust store, verification, host name
        // check); every later connect must use that context as it is. libmosquitto 2.0.11
        // otherwise re-checks it against the options at each reconnect and, with the
        // system's store and no CA file, refuses ("Invalid function arguments provided.")
        // for as long as the process runs.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        if (rc != MOSQ_ERR_SUCCESS) return fail("TLS verification cannot be set up", rc);
    }
    thread = std::thread(&MqttClient::Run, this);
    return true;
}

void MqttClient::NoteFailure(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (why == last_failure) return;  // one line per outage and per new reason
    last_failure = why;
    Report("cannot connect to the broker at " + Address() + ": " + why +
           "; trying again with growing delays (up to " +
           std::to_string((config.reconnect_max.count() + 999) / 1000) + " s)");
}

void MqttClient::NoteLoss(const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    brief_losses = now - connected_at < config.brief_connection ? brief_losses + 1 : 0;
    connect_untold = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last_failure = why;
    }
    if (brief_losses < 2) {
        Report("lost the broker at " + Address() + ": " + why + "; reconnecting");
        held_back = 0;
        last_loss_line = now;
        return;
    }
    ++held_back;
    if (now - last_loss_line < kBriefLossLineEvery) return;
    Report("the connection to the broker at " + Address() +
           " keeps ending soon after it is made (" + std::to_string(held_back) +
           " times since the last line about it): " + why + "; reconnecting");
    held_back = 0;
    last_loss_line = now;
}

void MqttClient::NoteHeld() {
    if (std::chrono::steady_clock::now() - connected_at < config.brief_connection) return;
    connect_untold = false;
    brief_losses = 0;
    Report("connected to the broker at " + Address() + " as " + config.client_id +
           "; the connection holds");
}

void MqttClient::Run() {
    int attempt = 0;
    while (!stopping.load()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            last_error.clear();
            refusal.clear();
            disconnect_reason = 0;
        }
        errno = 0;
        int rc = mosquitto_connect(mosq, config.host.c_str(), config.port, config.keepalive_s);
        int saved_errno = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!stopping.load()) {
                errno = 0;
                rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1);
                saved_errno = errno;
                if (rc != MOSQ_ERR_SUCCESS) break;
                if (connect_untold) NoteHeld();
            }
        }
        // A stop disconnects first: the loop ends when the disconnection is done.
        if (stopping.load() || disconnecting.load()) break;

        std::string why;
        int ended_by = 0;
        std::string refused;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended_by = disconnect_reason;
            refused = refusal;
        }
        // With MQTT 5 a refused CONNACK ends the loop with a protocol error: the reason the
        // broker gave is what counts.
        if (!refused.empty())
            why = "the broker refused the login: " + refused;
        else if (ended_by != 0)
            why = "the broker ended the session: " + std::string(mosquitto_reason_string(ended_by));
        else if (rc == MOSQ_ERR_ERRNO)
            why = saved_errno != 0 ? std::strerror(saved_errno) : "connection closed";
        else if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
            why = "connection lost";
        else if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) {
            std::lock_guard<std::mutex> lock(mutex);
            why = "TLS: " + (last_error.empty() ? std::string(mosquitto_strerror(rc)) : last_error);
        } else if (rc == MOSQ_ERR_CONN_REFUSED || rc == MOSQ_ERR_AUTH) {
            std::lock_guard<std::mutex> lock(mutex);
            why = "the broker refused the login: " +
                  (refusal.empty() ? std::string(mosquitto_strerror(rc)) : refusal);
        } else {
            why = mosquitto_strerror(rc);
        }
        if (was_connected.exchange(false)) {
            attempt = 0;
            NoteLoss(why);
        } else {
            NoteFailure(why);
        }
        const auto delay = ReconnectDelay(config, attempt);
        if (attempt < 30) ++attempt;
        retry_delay_ms.store(delay.count());
        {
            std::lock_guard<std::mutex> lock(handler_mutex);
            if (handler != nullptr) handler->OnConnectionLost(why);
        }
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, delay, [this] { return stopping.load(); });
        retry_delay_ms.store(0);
    }
    std::lock_guard<std::mutex> lock(mutex);
    thread_done = true;
    changed.notify_all();
}

bool MqttClient::Publish(const std::string& topic, std::string_view payload, bool retain) {
    MqttPublishOptions options;
    options.retain = retain;
    return Publish(topic, payload, options) > 0;
}

int MqttClient::Publish(const std::string& topic, std::string_view payload,
                        const MqttPublishOptions& options) {
    if (mosq == nullptr || !connected.load()) return -1;
    if (payload.size() > static_cast<size_t>(INT32_MAX)) return -1;
    mosquitto_property* props = nullptr;
    bool ok = true;
    if (!options.response_topic.empty())
        ok = mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC,
                                           options.response_topic.c_str()) == MOSQ_ERR_SUCCESS;
    if (ok && !options.correlation_data.empty())
        ok = options.correlation_data.size() <= UINT16_MAX &&
             mosquitto_property_add_binary(
                 &props, MQTT_PROP_CORRELATION_DATA, options.correlation_data.data(),
                 static_cast<uint16_t>(options.correlation_data.size())) == MOSQ_ERR_SUCCESS;
    if (ok && options.message_expiry_s != 0)
        ok = mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                          options.message_expiry_s) == MOSQ_ERR_SUCCESS;
    int mid = 0;
    if (ok)
        ok = mosquitto_publish_v5(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), options.qos, options.retain,
                                  props) == MOSQ_ERR_SUCCESS;
    mosquitto_property_free_all(&props);
    return ok ? mid : -1;
}

std::vector<MqttSubscription> MqttClient::Subscriptions() {
    std::vector<MqttSubscription> all = config.subscriptions;
    std::lock_guard<std::mutex> lock(mutex);
    all.insert(all.end(), extra_subscriptions.begin(), extra_subscriptions.end());
    return all;
}

bool MqttClient::Subscribe(const MqttSubscription& subscription) {
    if (mosquitto_sub_topic_check(subscription.filter.c_str()) != MOSQ_ERR_SUCCESS) return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const MqttSubscription& s : extra_subscriptions)
            if (s.filter == subscription.filter) return true;
        extra_subscriptions.push_back(subscription);
    }
    // Not connected: made at the next connect.
    if (mosq != nullptr && connected.load())
        mosquitto_subscribe(mosq, nullptr, subscription.filter.c_str(), subscription.qos);
    return true;
}

bool MqttClient::Unsubscribe(const std::string& filter) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto gone =
            std::remove_if(extra_subscriptions.begin(), extra_subscriptions.end(),
                           [&](const MqttSubscription& s) { return s.filter == filter; });
        if (gone == extra_subscriptions.end()) return false;
        extra_subscriptions.erase(gone, extra_subscriptions.end());
    }
    if (mosq != nullptr && connected.load()) mosquitto_unsubscribe(mosq, nullptr, filter.c_str());
    return true;
}

bool MqttClient::Stop(const std::string& last_topic, std::string_view last_payload,
                      std::chrono::milliseconds grace) {
    if (!thread.joinable()) return true;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    if (connected.load()) {
        if (!last_topic.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                record_acks = true;
                acked.clear();
            }
            int mid = 0;
            const int rc = mosquitto_publish(mosq, &mid, last_topic.c_str(),
                                             static_cast<int>(last_payload.size()),
                                             last_payload.data(), 1, true);
            std::unique_lock<std::mutex> lock(mutex);
            if (rc == MOSQ_ERR_SUCCESS)
                changed.wait_until(lock, deadline, [&] { return acked.count(mid) != 0; });
            record_acks = false;
        }
        disconnecting.store(true);
        mosquitto_disconnect(mosq);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_until(lock, deadline, [this] { return !connected.load(); });
    }
    stopping.store(true);
    std::unique_lock<std::mutex> lock(mutex);
    changed.notify_all();
    // Never less than one loop timeout: a thread in mosquitto_loop needs that to notice.
    const auto end_by = std::max(
        deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kLoopTimeoutMs));
    const bool done = changed.wait_until(lock, end_by, [this] { return thread_done; });
    lock.unlock();
    if (done) {
        thread.join();
        return true;
    }
    // Stuck in a connect (a name lookup, or a host that does not answer): left to end on
    // its own, cut off from the handler and the log, which may go away before it ends.
    {
        std::lock_guard<std::mutex> handler_lock(handler_mutex);
        handler = nullptr;
        log = nullptr;
    }
    abandoned = true;
    thread.detach();
    return false;
}

void MqttClient::OnConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    if (rc != 0) {
        // The loop returns MOSQ_ERR_CONN_REFUSED next; Run reports this reason (an MQTT 5
        // reason code: "Bad user name or password", "Not authorized", ...).
        std::lock_guard<std::mutex> lock(c->mutex);
        c->refusal = mosquitto_reason_string(rc);
        return;
    }
    for (const MqttSubscription& sub : c->Subscriptions())
        mosquitto_subscribe(m, nullptr, sub.filter.c_str(), sub.qos);
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->last_failure.clear();
    }
    c->connected.store(true);
    c->was_connected.store(true);
    c->connected_at = std::chrono::steady_clock::now();
    // After brief connections in a row the line waits until this one has held.
    c->connect_untold = c->brief_losses >= 1;
    if (!c->connect_untold)
        c->Report("connected to the broker at " + c->Address() + " as " + c->config.client_id);
    std::lock_guard<std::mutex> lock(c->handler_mutex);
    if (c->handler != nullptr) c->handler->OnConnected();
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    // With MQTT 5, a DISCONNECT from the broker carries its reason (a code of 128 and up;
    // below that rc is one of libmosquitto's own error codes).
    if (rc >= 128 && !c->disconnecting.load()) c->disconnect_reason = rc;
    c->connected.store(false);
    c->changed.notify_all();
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid, int reason_code,
                           const mosquitto_property*) {
    auto* c = static_cast<MqttClient*>(self);
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        if (c->record_acks) {
            c->acked.insert(mid);
            c->changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(c->handler_mutex);
    if (c->handler != nullptr) c->handler->OnPublished(mid, reason_code);
}

void MqttClient::OnMessageCb(mosquitto*, void* self, const mosquitto_message* msg,
                             const mosquitto_property* props) {
    auto* c = static_cast<MqttClient*>(self);
    if (msg == nullptr || msg->topic == nullptr) return;
    MqttMessage message;
    message.topic = msg->topic;
    message.payload = std::string_view(
        static_cast<const char*>(msg->payload),
        msg->payload != nullptr && msg->payloadlen > 0 ? static_cast<size_t>(msg->payloadlen) : 0);
    message.retained = msg->retain;
    message.qos = msg->qos;
    char* response = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false) &&
        response != nullptr)
        message.response_topic = response;
    std::free(response);
    void* data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) &&
        data != nullptr)
        message.correlation_data.assign(static_cast<const char*>(data), length);
    std::free(data);
    std::lock_guard<std::mutex> lock(c->handler_mutex);
    if (c->handler != nullptr) c->handler->OnMessage(message);
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    auto* c = static_cast<MqttClient*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->last_error = text;
}
