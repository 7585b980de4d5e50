// The client of the bridges: the switches as the retained topics tell them, and requests
// with their one outcome each.
#include "remote_client.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

#include "mqtt_options.h"
#include "vek_lines.h"

namespace {

// Retained state is read at QoS 0: a broker with default limits drops queued QoS 1
// messages beyond about a thousand. Answers come at QoS 1.
constexpr int kStateQos = 0;
constexpr int kAnswerQos = 1;

std::string id_text(int32_t id) { return device_id_text(id); }

// The Id as the bridge writes it: 4 to 8 lower-case hexadecimal digits, zero-padded to 4.
bool parse_id(std::string_view text, int32_t* id) {
    if (text.size() < 4 || text.size() > 8) return false;
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value, 16);
    if (ec != std::errc() || p != end || id_text(static_cast<int32_t>(value)) != text) return false;
    *id = static_cast<int32_t>(value);
    return true;
}

// A line number 0..11 in decimal without leading zeros.
bool parse_line(std::string_view text, int* line) {
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return false;
    int value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value < 0 || value > 11) return false;
    *line = value;
    return true;
}

int module_code(std::string_view word) {
    if (word == "input") return 4;
    if (word == "output") return 15;
    return 0;
}

// A bound as a message says it: "10 s", "0.5 s".
std::string seconds_text(std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

std::string random_hex(int digits) {
    std::random_device device;
    std::uniform_int_distribution<int> hex(0, 15);
    std::string out;
    for (int i = 0; i < digits; ++i) out += "0123456789abcdef"[hex(device)];
    return out;
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "host";
    return name;
}

// A JSON string for the request bodies (names are UTF-8 from the caller).
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool hex_member(const JsonValue& object, const char* key, uint32_t* out) {
    const JsonValue* v = object.Find(key);
    return v != nullptr && v->IsString() && config_parse_hex(v->text, out);
}

bool parse_config(const JsonValue& v, ConfigWords* words) {
    ConfigWords w;
    if (!hex_member(v, "info_word", &w.info) || !hex_member(v, "hardware_word", &w.hardware) ||
        !hex_member(v, "user_word", &w.user))
        return false;
    const JsonValue* regs = v.Find("registers");
    if (regs == nullptr || !regs->IsArray() || regs->items.size() != w.registers.size())
        return false;
    for (size_t n = 0; n < w.registers.size(); ++n)
        if (!hex_member(regs->items[n], "value", &w.registers[n])) return false;
    *words = w;
    return true;
}

}  // namespace

// ---- The switch and the requests ------------------------------------------------------

int RemoteSwitch::LineKind(int line) const {
    return line < 0 ? kModuleNone : line_kind_of(line, slots[0], slots[1]);
}

namespace {

RemoteRequest make(const std::string& node, int32_t id, RemoteOp op, std::string fields = "") {
    RemoteRequest r;
    r.node = node;
    r.id = id;
    r.op = op;
    r.fields = std::move(fields);
    return r;
}

}  // namespace

RemoteRequest RemoteRequest::ReadConfig(const std::string& node, int32_t id) {
    return make(node, id, RemoteOp::ReadConfig);
}

RemoteRequest RemoteRequest::SetOutputs(const std::string& node, int32_t id,
                                        const std::vector<std::pair<int, bool>>& lines) {
    std::string fields = ",\"outputs\":[";
    for (size_t i = 0; i < lines.size(); ++i) {
        fields += (i ? "," : "");
        fields += "{\"line\":" + std::to_string(lines[i].first) +
                  ",\"on\":" + (lines[i].second ? "true" : "false") + "}";
    }
    return make(node, id, RemoteOp::SetOutputs, fields + "]");
}

RemoteRequest RemoteRequest::ResetCounters(const std::string& node, int32_t id) {
    return make(node, id, RemoteOp::ResetCounters);
}

RemoteRequest RemoteRequest::WriteUserConfig(const std::string& node, int32_t id,
                                             const UserConfigEdit& edit) {
    return make(node, id, RemoteOp::WriteUserConfig, user_edit_json(edit));
}

RemoteRequest RemoteRequest::WriteHardwareConfig(const std::string& node, int32_t id,
                                                 const HardwareConfigEdit& edit,
                                                 const std::string& confirm) {
    return make(node, id, RemoteOp::WriteHardwareConfig,
                ",\"confirm\":" + quoted(confirm) + hardware_edit_json(edit));
}

RemoteRequest RemoteRequest::WriteReactionRegister(const std::string& node, int32_t id, int index,
                                                   const RegisterEdit& edit) {
    return make(node, id, RemoteOp::WriteReactionRegister,
                ",\"register\":" + std::to_string(index) + register_edit_json(edit));
}

RemoteRequest RemoteRequest::SaveEeprom(const std::string& node, int32_t id) {
    return make(node, id, RemoteOp::SaveEeprom);
}

RemoteRequest RemoteRequest::RestoreEeprom(const std::string& node, int32_t id) {
    return make(node, id, RemoteOp::RestoreEeprom);
}

RemoteRequest RemoteRequest::FactoryDefaults(const std::string& node, int32_t id) {
    return make(node, id, RemoteOp::FactoryDefaults);
}

RemoteRequest RemoteRequest::ChangeId(const std::string& node, int32_t id, int32_t new_id) {
    return make(node, id, RemoteOp::ChangeId, ",\"new_id\":" + quoted(id_text(new_id)));
}

RemoteRequest RemoteRequest::SetNames(const std::string& node, int32_t id,
                                      const std::optional<std::string>& name,
                                      const std::map<int, std::string>& lines) {
    std::string fields;
    if (name) fields += ",\"name\":" + quoted(*name);
    if (!lines.empty()) {
        fields += ",\"lines\":{";
        bool first = true;
        for (const auto& [line, text] : lines) {
            fields += (first ? "\"" : ",\"") + std::to_string(line) + "\":" + quoted(text);
            first = false;
        }
        fields += "}";
    }
    return make(node, id, RemoteOp::SetNames, fields);
}

bool RemoteResult::ConfigResult(ConfigWords* words) const {
    return ok && parse_config(result, words);
}

// ---- The client ---------------------------------------------------------------------------

RemoteClient::RemoteClient(Config client_config, RemoteListener* remote_listener,
                           MqttClient::LogSink log_sink)
    : config(std::move(client_config)), listener(remote_listener), log(std::move(log_sink)) {
    client_id = config.client_id.empty()
                    ? remote_topic_level(config.program + "-" + host_name()).substr(0, 40) + "-" +
                          random_hex(8)
                    : config.client_id;
    const std::string level = remote_topic_level(client_id);
    reply_topic = remote_reply_prefix(config.options.topic) + level;
    sync_topic = reply_topic + "/sync";
    run_tag = random_hex(6);
}

RemoteClient::~RemoteClient() { Stop(); }

std::vector<MqttSubscription> RemoteClient::Subscriptions() const {
    const std::string& t = config.options.topic;
    std::vector<MqttSubscription> subs;
    std::vector<std::string> switch_bases;  // "<Topic>/<node>/<id>" or with wildcards
    if (config.only.empty()) {
        subs.push_back({t + "/+/status", kStateQos});
        switch_bases.push_back(t + "/+/+");
    } else {
        for (const auto& [node, id] : config.only) {
            subs.push_back({t + "/" + node + "/status", kStateQos});
            switch_bases.push_back(t + "/" + node + "/" + id_text(id));
        }
    }
    for (const std::string& b : switch_bases) {
        subs.push_back({b + "/availability", kStateQos});
        subs.push_back({b + "/attributes", kStateQos});
        subs.push_back({b + "/config", kStateQos});
        if (config.states) {
            subs.push_back({b + "/output/+", kStateQos});
            subs.push_back({b + "/input/+", kStateQos});
            subs.push_back({b + "/input/+/count", kStateQos});
        }
    }
    subs.push_back({reply_topic + "/#", kAnswerQos});
    return subs;
}

bool RemoteClient::Start(std::string* error) {
    MqttClient::Config c;
    c.host = config.options.host;
    c.port = config.options.port;
    c.tls = config.options.tls;
    c.ca_file = config.options.ca_file;
    c.user = config.options.user;
    c.password = config.options.password;
    c.client_id = client_id;
    c.subscriptions = Subscriptions();
    c.reconnect_min = config.reconnect_min;
    c.reconnect_max = config.reconnect_max;
    client =
        std::make_unique<MqttClient>(std::move(c), static_cast<MqttClient::Handler*>(this), log);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
    }
    timer = std::thread(&RemoteClient::Timers, this);
    if (!client->Start(error)) {
        Stop();
        return false;
    }
    return true;
}

void RemoteClient::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping && !timer.joinable() && !client) return;
        stopping = true;
    }
    // The network thread first: no answer comes after this.
    if (client) {
        if (!client->Stop("", "", std::chrono::milliseconds(2000))) {
            // Stuck in a connect: it must outlive this object (see MqttClient::Stop).
            [[maybe_unused]] MqttClient* left = client.release();
        }
        client.reset();
    }
    changed.notify_all();
    if (timer.joinable()) timer.join();
    // Whatever still waits ends now.
    std::vector<Pending> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [id, p] : pending) left.push_back(std::move(p));
        pending.clear();
    }
    for (Pending& p : left) {
        p.outcome = RemoteResult{};
        p.outcome.error = RemoteError::NotConnected;
        p.outcome.message = "the client stopped before node " + p.request.node + " answered";
        Deliver(std::move(p));
    }
}

bool RemoteClient::IsConnected() const {
    std::lock_guard<std::mutex> lock(mutex);
    return connected;
}

std::string RemoteClient::ConnectionProblem() const {
    std::lock_guard<std::mutex> lock(mutex);
    return problem;
}

std::vector<RemoteSwitch> RemoteClient::Switches() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<RemoteSwitch> out;
    out.reserve(switches.size());
    for (const auto& [key, s] : switches) out.push_back(s);
    return out;
}

std::optional<RemoteSwitch> RemoteClient::Find(const std::string& node, int32_t id) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = switches.find({node, id});
    if (it == switches.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, bool> RemoteClient::Nodes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return nodes;
}

bool RemoteClient::WaitSynced(std::chrono::milliseconds bound, std::string* why,
                              bool first_failure_ends) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t failed_before = failures;
    for (;;) {
        if (first_failure_ends && failures != failed_before) break;
        if (!stopping && connected && sync_sent != 0) {
            if (sync_received >= sync_sent) return true;
            // The access list does not let this client write to its own reply topic: the
            // retained messages are taken as complete after a quiet moment.
            if (sync_refused && clock::now() - last_state > std::chrono::milliseconds(300))
                return true;
        }
        if (clock::now() >= end) break;
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!connected)
        *why =
            problem.empty() ? "no connection to the broker within " + seconds_text(bound) : problem;
    else
        *why = "the broker's retained messages did not all come within " + seconds_text(bound);
    return false;
}

// ---- Network thread -------------------------------------------------------------------

void RemoteClient::OnConnected() {
    std::vector<std::string> sent_again;
    {
        std::lock_guard<std::mutex> lock(mutex);
        connected = true;
        problem.clear();
        // Requests whose answer the lost connection may have taken: sent again with their
        // request id, which the bridge answers with its first answer.
        for (auto& [request_id, p] : pending) {
            if (!p.failed) Publish(&p);
        }
        MqttPublishOptions marker;
        marker.qos = 1;
        ++sync_sent;
        sync_refused = false;
        last_state = std::chrono::steady_clock::now();
        sync_mid = client->Publish(sync_topic, std::to_string(sync_sent), marker);
    }
    changed.notify_all();
    if (listener != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(dispatch);
        listener->OnConnection(true, "");
    }
}

void RemoteClient::OnConnectionLost(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        connected = false;
        problem = why;
        ++failures;
    }
    changed.notify_all();
    if (listener != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(dispatch);
        listener->OnConnection(false, why);
    }
}

void RemoteClient::OnPublished(int mid, int reason_code) {
    std::lock_guard<std::mutex> lock(mutex);
    if (mid == sync_mid) {
        if (reason_code >= 128) {
            sync_refused = true;
            changed.notify_all();
        }
        return;
    }
    if (reason_code < 128 && reason_code != 16) return;  // taken: the answer comes
    for (auto& [request_id, p] : pending) {
        if (p.mid != mid || p.failed) continue;
        if (reason_code == 16 && p.sends > 1) {
            // Sent again after a reconnect before the node's bridge was back: sent once more
            // when the node says it is online.
            p.parked = true;
        } else if (reason_code == 16) {
            // No subscriber at all: no bridge of that node (or any node) takes requests now.
            EndLater(&p, RemoteError::NodeOffline,
                     "node " + p.request.node + " does not take requests: no bridge of that node " +
                         "is connected to the broker");
        } else if (reason_code == 135) {
            EndLater(&p, RemoteError::Denied,
                     std::string("the broker refused the request: its access list does not let "
                                 "this login send ") +
                         remote_role_name(remote_op_role(p.request.op)) + " requests to " +
                         p.request.node + "/" + id_text(p.request.id));
        } else {
            EndLater(
                &p, RemoteError::Denied,
                "the broker refused the request (reason code " + std::to_string(reason_code) + ")");
        }
        return;
    }
}

void RemoteClient::OnMessage(const MqttMessage& message) {
    if (message.payload.size() > kRemoteMaxPayload) return;
    if (message.topic.rfind(reply_topic + "/", 0) == 0 || message.topic == reply_topic) {
        OnAnswer(message);
        return;
    }
    OnState(message);
}

void RemoteClient::OnAnswer(const MqttMessage& message) {
    if (message.topic == sync_topic) {
        uint64_t marker = 0;
        const std::string text(message.payload);
        std::from_chars(text.data(), text.data() + text.size(), marker);
        {
            std::lock_guard<std::mutex> lock(mutex);
            sync_received = std::max(sync_received, marker);
        }
        changed.notify_all();
        return;
    }
    JsonValue answer;
    std::string error;
    if (!json_parse(message.payload, &answer, &error) || !answer.IsObject()) return;
    Pending done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = pending.find(message.correlation_data);
        if (it == pending.end() || it->second.failed) return;  // late, or not ours
        done = std::move(it->second);
        pending.erase(it);
    }
    RemoteResult& r = done.outcome;
    const JsonValue* ok = answer.Find("ok");
    r.ok = ok != nullptr && ok->IsBool() && ok->boolean;
    if (r.ok) {
        if (const JsonValue* result = answer.Find("result")) r.result = *result;
    } else {
        r.error = RemoteError::BadRequest;
        r.message = "node " + done.request.node + " gave an answer without a reason";
        if (const JsonValue* e = answer.Find("error"); e != nullptr && e->IsObject()) {
            const JsonValue* code = e->Find("code");
            const JsonValue* text = e->Find("message");
            const JsonValue* field = e->Find("field");
            if (code != nullptr && code->IsString()) remote_error_from_code(code->text, &r.error);
            if (text != nullptr && text->IsString()) r.message = text->text;
            if (field != nullptr && field->IsString()) r.field = field->text;
        }
    }
    Deliver(std::move(done));
}

void RemoteClient::OnState(const MqttMessage& message) {
    const std::string& base = config.options.topic;
    std::string_view topic = message.topic;
    if (topic.size() <= base.size() + 1 || topic.compare(0, base.size(), base) != 0 ||
        topic[base.size()] != '/')
        return;
    std::string_view rest = topic.substr(base.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return;
    const std::string node(rest.substr(0, slash));
    if (node == kRemoteReplyLevel) return;
    rest = rest.substr(slash + 1);
    const std::string_view payload = message.payload;

    std::vector<std::pair<RemoteSwitch, RemoteChange>> told;
    {
        std::lock_guard<std::mutex> lock(mutex);
        last_state = std::chrono::steady_clock::now();
        if (rest == "status") {
            const bool online = payload == "online";
            nodes[node] = online;
            for (auto& [request_id, p] : pending) {
                if (online && p.parked && !p.failed && p.request.node == node) {
                    p.parked = false;
                    Publish(&p);
                }
            }
            for (auto& [key, s] : switches) {
                if (key.first != node || s.node_online == online) continue;
                s.node_online = online;
                told.push_back({s, {RemoteChange::Kind::NodeStatus, -1}});
            }
        } else {
            const size_t id_end = rest.find('/');
            int32_t id = 0;
            if (id_end == std::string_view::npos || !parse_id(rest.substr(0, id_end), &id)) return;
            const std::string_view what = rest.substr(id_end + 1);
            const auto key = std::make_pair(node, id);
            auto it = switches.find(key);
            if (it == switches.end()) {
                if (payload.empty()) return;  // a cleared topic of a switch we do not know
                RemoteSwitch fresh;
                fresh.node = node;
                fresh.id = id;
                const auto status = nodes.find(node);
                fresh.node_online = status != nodes.end() && status->second;
                it = switches.emplace(key, std::move(fresh)).first;
            }
            RemoteSwitch& s = it->second;
            RemoteChange change;
            int line = 0;
            if (what == "availability") {
                s.available = payload == "online";
                change.kind = RemoteChange::Kind::Availability;
            } else if (what == "attributes") {
                if (payload.empty()) {
                    // Its bridge took it off the broker.
                    RemoteSwitch gone = s;
                    switches.erase(it);
                    told.push_back({gone, {RemoteChange::Kind::Gone, -1}});
                } else {
                    JsonValue v;
                    std::string error;
                    if (!json_parse(payload, &v, &error) || !v.IsObject()) return;
                    const JsonValue* name = v.Find("name");
                    const JsonValue* slots = v.Find("slots");
                    const JsonValue* lines = v.Find("lines");
                    if (name != nullptr && name->IsString()) s.name = name->text;
                    if (slots != nullptr && slots->IsArray() && slots->items.size() == 2) {
                        for (size_t n = 0; n < 2; ++n)
                            s.slots[n] =
                                slots->items[n].IsString() ? module_code(slots->items[n].text) : 0;
                    }
                    for (int l = 0; l < 12; ++l) s.line_names[static_cast<size_t>(l)].clear();
                    if (lines != nullptr && lines->IsObject()) {
                        for (const auto& [k, text] : lines->members) {
                            if (parse_line(k, &line) && text.IsString())
                                s.line_names[static_cast<size_t>(line)] = text.text;
                        }
                    }
                    s.described = true;
                    change.kind = RemoteChange::Kind::Described;
                }
            } else if (what == "config") {
                ConfigWords words;
                JsonValue v;
                std::string error;
                if (payload.empty())
                    s.config.reset();
                else if (json_parse(payload, &v, &error) && parse_config(v, &words))
                    s.config = words;
                else
                    return;
                change.kind = RemoteChange::Kind::Config;
            } else if (what.rfind("output/", 0) == 0 && parse_line(what.substr(7), &line)) {
                change = {RemoteChange::Kind::Output, line};
                const auto bit = static_cast<uint16_t>(1u << line);
                s.outputs[static_cast<size_t>(line)] = payload == "ON";
                s.known_outputs = payload.empty() ? uint16_t(s.known_outputs & ~bit)
                                                  : uint16_t(s.known_outputs | bit);
            } else if (what.rfind("input/", 0) == 0) {
                std::string_view tail = what.substr(6);
                const bool count = tail.size() > 6 && tail.substr(tail.size() - 6) == "/count";
                if (count) tail = tail.substr(0, tail.size() - 6);
                if (!parse_line(tail, &line) || input_of_line(line) < 0) return;
                const auto n = static_cast<size_t>(input_of_line(line));
                const auto bit = static_cast<uint8_t>(1u << n);
                if (count) {
                    int value = 0;
                    const auto [p, ec] =
                        std::from_chars(payload.data(), payload.data() + payload.size(), value);
                    if (!payload.empty() &&
                        (ec != std::errc() || p != payload.data() + payload.size()))
                        return;
                    s.counters[n] = value;
                    s.known_counters = payload.empty() ? uint8_t(s.known_counters & ~bit)
                                                       : uint8_t(s.known_counters | bit);
                    change = {RemoteChange::Kind::Count, line};
                } else {
                    s.inputs[n] = payload == "ON";
                    s.known_inputs = payload.empty() ? uint8_t(s.known_inputs & ~bit)
                                                     : uint8_t(s.known_inputs | bit);
                    change = {RemoteChange::Kind::Input, line};
                }
            } else {
                return;
            }
            if (change.kind != RemoteChange::Kind::Gone && switches.count(key) != 0)
                told.push_back({switches.at(key), change});
        }
    }
    changed.notify_all();
    for (const auto& [now, change] : told) Notify(now, change);
}

void RemoteClient::Notify(const RemoteSwitch& now, const RemoteChange& change) {
    if (listener == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(dispatch);
    listener->OnSwitchChanged(now, change);
}

// ---- Requests -------------------------------------------------------------------------

void RemoteClient::EndLater(Pending* p, RemoteError error, const std::string& message) {
    p->failed = true;
    p->outcome = RemoteResult{};
    p->outcome.error = error;
    p->outcome.message = message;
    changed.notify_all();
}

uint64_t RemoteClient::Send(const RemoteRequest& request, RemoteCallback done) {
    std::lock_guard<std::mutex> lock(mutex);
    Pending p;
    p.handle = ++next_handle;
    p.request_id = run_tag + "-" + std::to_string(++next_request);
    p.request = request;
    p.topic = config.options.topic + "/" + request.node + "/" + id_text(request.id) + "/request/" +
              remote_role_name(remote_op_role(request.op));
    p.payload = "{\"request_id\":\"" + p.request_id + "\",\"op\":\"" + remote_op_name(request.op) +
                "\"" + request.fields + "}";
    p.done = std::move(done);
    p.deadline = std::chrono::steady_clock::now() + config.request_timeout;
    const auto status = nodes.find(request.node);
    std::string why;
    if (stopping || !client || !connected) {
        EndLater(&p, RemoteError::NotConnected,
                 "not connected to the broker" + (problem.empty() ? "" : ": " + problem));
    } else if (status != nodes.end() && !status->second) {
        EndLater(
            &p, RemoteError::NodeOffline,
            "node " + request.node + " is offline (its bridge is not running or lost the broker)");
    } else if (!mqtt_check_node(request.node, &why) || request.node == kRemoteReplyLevel) {
        EndLater(&p, RemoteError::BadValue, "\"" + request.node + "\" is not a node name: " + why);
    } else {
        Publish(&p);
        if (p.mid < 0) EndLater(&p, RemoteError::NotConnected, "not connected to the broker");
    }
    const uint64_t handle = p.handle;
    pending.emplace(p.request_id, std::move(p));
    changed.notify_all();
    return handle;
}

void RemoteClient::Publish(Pending* p) {
    MqttPublishOptions options;
    options.qos = 1;
    options.response_topic = reply_topic;
    options.correlation_data = p->request_id;
    // The broker drops a request that no bridge took within the bound.
    options.message_expiry_s = static_cast<uint32_t>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(config.request_timeout).count()));
    // Called with the lock held: the broker's acknowledgement finds the message id recorded.
    p->mid = client->Publish(p->topic, p->payload, options);
    ++p->sends;
}

void RemoteClient::Cancel(uint64_t handle) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->second.handle == handle) {
                pending.erase(it);
                return;  // its callback never runs
            }
        }
    }
    // Taken already: its callback may be running on another thread; wait for it to end.
    std::lock_guard<std::recursive_mutex> guard(dispatch);
}

RemoteResult RemoteClient::Call(const RemoteRequest& request) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    RemoteResult out;
    Send(request, [&](const RemoteResult& r) {
        std::lock_guard<std::mutex> lock(m);
        out = r;
        finished = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return finished; });
    return out;
}

void RemoteClient::Deliver(Pending p) {
    if (!p.done) return;
    std::lock_guard<std::recursive_mutex> guard(dispatch);
    p.done(p.outcome);
}

void RemoteClient::Timers() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> due;
        auto next = now + std::chrono::hours(1);
        for (auto it = pending.begin(); it != pending.end();) {
            Pending& p = it->second;
            if (p.failed || p.deadline <= now) {
                if (!p.failed)
                    EndLater(&p, RemoteError::Timeout,
                             "node " + p.request.node + " did not answer within " +
                                 seconds_text(config.request_timeout));
                due.push_back(std::move(p));
                it = pending.erase(it);
            } else {
                next = std::min(next, p.deadline);
                ++it;
            }
        }
        if (!due.empty()) {
            lock.unlock();
            for (Pending& p : due) Deliver(std::move(p));
            lock.lock();
            continue;
        }
        changed.wait_until(lock, next);
    }
}
