// Requests at the bridge: taken, read, checked, carried out, answered once.
#include "requests.h"

#include <algorithm>
#include <set>

#include "config_edit.h"
#include "device_settings.h"
#include "json_text.h"
#include "mqtt_options.h"
#include "number_rules.h"
#include "option_tables.h"
#include "vek_device.h"
#include "vek_words.h"

// One request being carried out.
struct Requests::Pending {
    std::string key;  // response topic and request id
    AnswerHeader header;
    std::string response_topic;
    std::string correlation;
    int32_t id = 0;
    RemoteOp op = RemoteOp::ReadConfig;
};

namespace {

constexpr size_t kMaxOutputs = 24;

// The fields each operation takes besides "request_id" and "op".
std::set<std::string> fields_of(RemoteOp op) {
    switch (op) {
        case RemoteOp::SetOutputs:
            return {"outputs"};
        case RemoteOp::WriteUserConfig:
            return {"user_word", "input_line_delay", "options"};
        case RemoteOp::WriteHardwareConfig:
            return {"confirm", "hardware_word", "tact_length", "slots"};
        case RemoteOp::WriteReactionRegister:
            return {"register", "value", "on_action", "off_action", "options"};
        case RemoteOp::ChangeId:
            return {"new_id"};
        case RemoteOp::SetNames:
            return {"name", "lines"};
        default:
            return {};
    }
}

// What an operation does, as a message says it failed: "writing the user configuration".
const char* doing(RemoteOp op) {
    switch (op) {
        case RemoteOp::ReadConfig:
            return "reading its configuration";
        case RemoteOp::SetOutputs:
            return "switching its outputs";
        case RemoteOp::ResetCounters:
            return "resetting its counters";
        case RemoteOp::WriteUserConfig:
            return "writing the user configuration";
        case RemoteOp::WriteHardwareConfig:
            return "writing the hardware configuration";
        case RemoteOp::WriteReactionRegister:
            return "writing a reaction register";
        case RemoteOp::SaveEeprom:
            return "saving to its EEPROM";
        case RemoteOp::RestoreEeprom:
            return "restoring from its EEPROM";
        case RemoteOp::FactoryDefaults:
            return "restoring its factory defaults";
        case RemoteOp::ChangeId:
            return "changing its Id";
        case RemoteOp::SetNames:
            break;
    }
    return "setting names";
}

std::string id_text(int32_t id) { return Topics::IdText(id); }

// A name as the bridge keeps it: UTF-8 (as JSON brings it) without control characters.
bool name_ok(const std::string& text, std::string* why) {
    if (text.size() > kRemoteMaxName)
        return *why = "is longer than " + std::to_string(kRemoteMaxName) + " bytes", false;
    if (mqtt_has_control(text)) return *why = "holds a control character", false;
    return true;
}

// A line number as the settings file and the attributes write it: 0..11 without leading
// zeros.
bool line_key(const std::string& text, int* line) {
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return false;
    int32_t value = 0;
    if (text.find_first_not_of("0123456789") != std::string::npos ||
        !parse_whole_signed(text, 10, &value) || value > 11)
        return false;
    *line = value;
    return true;
}

}  // namespace

Requests::Requests(RequestHost* request_host, BridgeLog* bridge_log, NameStore* name_store)
    : host(request_host), log(bridge_log), names(name_store) {}

void Requests::SetPolicy(const std::string& node_name, bool configure_allowed,
                         std::chrono::milliseconds longest_wait) {
    node = node_name;
    configure = configure_allowed;
    max_age = longest_wait;
}

bool Requests::Take(const Topics& topics, const IncomingTopic& in, const MqttMessage& message,
                    RequestMessage* out, std::string* why) {
    if (!remote_response_topic_valid(topics.TopicBase(), message.response_topic, why)) {
        *why = "a request is carried out only with an answer: " + *why;
        return false;
    }
    if (message.retained) {
        *why = "a request sent as a retained message is not carried out";
        return false;
    }
    out->id = in.id;
    out->role = in.role;
    out->length = message.payload.size();
    if (message.payload.size() <= kRemoteMaxRequest) out->payload = std::string(message.payload);
    out->response_topic = message.response_topic;
    out->correlation = message.correlation_data;
    out->arrived = std::chrono::steady_clock::now();
    return true;
}

void Requests::Forget() {
    const auto now = std::chrono::steady_clock::now();
    while (!order.empty()) {
        auto it = remembered.find(order.front());
        const bool old =
            it == remembered.end() || (it->second.done && (remembered.size() > kRemembered ||
                                                           now - it->second.when > kRememberFor));
        if (!old) break;
        if (it != remembered.end()) remembered.erase(it);
        order.pop_front();
    }
}

void Requests::Finish(const Pending& request, const std::string& payload) {
    host->Answer(request.response_topic, request.correlation, payload);
    if (request.key.empty()) return;  // no request id: nothing to remember
    auto it = remembered.find(request.key);
    if (it == remembered.end()) return;
    for (const auto& [topic, correlation] : it->second.waiting)
        host->Answer(topic, correlation, payload);
    it->second.waiting.clear();
    it->second.done = true;
    it->second.payload = payload;
    it->second.when = std::chrono::steady_clock::now();
}

void Requests::Fail(const Pending& request, RemoteError error, const std::string& message,
                    const std::string& field) {
    const std::string what = request.header.op ? remote_op_name(*request.header.op) : "a";
    log->Line("answered " + what + " request for " + id_text(request.id) + " with " +
              remote_error_code(error) + ": " + message);
    Finish(request, error_payload(request.header, error, message, field));
}

void Requests::Succeed(const Pending& request, const std::string& result) {
    if (log->IsVerbose())
        log->Verbose("answered " + std::string(remote_op_name(request.op)) + " request for " +
                     id_text(request.id) + " on " + request.response_topic);
    Finish(request, answer_payload(request.header, result));
}

void Requests::Handle(const RequestMessage& message) {
    auto request = std::make_shared<Pending>();
    request->header.node = node;
    request->header.id = message.id;
    request->response_topic = message.response_topic;
    request->correlation = message.correlation;
    request->id = message.id;

    if (message.payload.empty() && message.length > kRemoteMaxRequest)
        return Fail(*request, RemoteError::BadRequest,
                    "the request is " + std::to_string(message.length) + " bytes long; at most " +
                        std::to_string(kRemoteMaxRequest) + " are read");
    JsonValue body;
    std::string error;
    if (!json_parse(message.payload, &body, &error))
        return Fail(*request, RemoteError::BadRequest, "the request is not JSON: " + error);
    if (!body.IsObject())
        return Fail(*request, RemoteError::BadRequest, "the request is not a JSON object");
    const JsonValue* request_id = body.Find("request_id");
    if (request_id == nullptr)
        return Fail(*request, RemoteError::BadRequest, "the request has no request_id",
                    "request_id");
    if (!request_id->IsString() || !remote_request_id_valid(request_id->text))
        return Fail(
            *request, RemoteError::BadRequest,
            "request_id must be a string of 1 to 64 letters, digits, _, -, . and :", "request_id");
    request->header.request_id = request_id->text;

    // A resend: the first answer again, and nothing carried out twice.
    Forget();
    request->key = message.response_topic + '\n' + request_id->text;
    if (auto it = remembered.find(request->key); it != remembered.end()) {
        if (it->second.done) {
            if (log->IsVerbose())
                log->Verbose("answered a resent request " + request_id->text + " again");
            host->Answer(message.response_topic, message.correlation, it->second.payload);
        } else {
            it->second.waiting.emplace_back(message.response_topic, message.correlation);
        }
        return;
    }
    remembered[request->key] = Remembered{};
    order.push_back(request->key);

    const JsonValue* op_value = body.Find("op");
    if (op_value == nullptr)
        return Fail(*request, RemoteError::BadRequest, "the request has no op", "op");
    if (!op_value->IsString())
        return Fail(*request, RemoteError::BadRequest, "op must be a string", "op");
    RemoteOp op = RemoteOp::ReadConfig;
    if (!remote_op_from_name(op_value->text, &op))
        return Fail(*request, RemoteError::UnknownOperation,
                    "there is no operation " + json_string(op_value->text), "op");
    request->op = op;
    request->header.op = op;
    const RemoteRole role = remote_op_role(op);
    if (role != message.role)
        return Fail(*request, RemoteError::WrongRole,
                    std::string(remote_op_name(op)) + " is a " + remote_role_name(role) +
                        " request: it is taken only on the request/" + remote_role_name(role) +
                        " topic, not on request/" + remote_role_name(message.role));
    if (role == RemoteRole::Configure && !configure)
        return Fail(*request, RemoteError::Refused,
                    "node " + node +
                        " refuses configuration requests ([MQTT] Configure = off on that "
                        "computer)");
    const std::set<std::string> fields = fields_of(op);
    for (const auto& [key, value] : body.members) {
        if (key != "request_id" && key != "op" && fields.count(key) == 0)
            return Fail(*request, RemoteError::BadRequest,
                        json_string(key) + " is not a field of " + remote_op_name(op), key);
    }
    if (std::chrono::steady_clock::now() - message.arrived > max_age)
        return Fail(*request, RemoteError::Expired,
                    "the request waited longer than " + std::to_string(max_age.count() / 1000) +
                        " s behind a switch that did not answer; it was not carried out");
    Execute(request, body);
}

void Requests::Execute(const std::shared_ptr<Pending>& request, const JsonValue& body) {
    switch (request->op) {
        case RemoteOp::ReadConfig:
            return ReadConfig(request);
        case RemoteOp::SetOutputs:
            return SetOutputs(request, body);
        case RemoteOp::ResetCounters:
            return ResetCounters(request);
        case RemoteOp::ChangeId:
            return ChangeId(request, body);
        case RemoteOp::SetNames:
            return SetNames(request, body);
        default:
            return WriteConfig(request, body);
    }
}

namespace {

// What a job on the device reports back to the loop.
struct Outcome {
    bool answered = true;     // the switch answered every transfer of the job
    bool written = false;     // a write went out before the switch stopped answering
    bool have_words = false;  // the configuration was read (back)
    ConfigWords words;
    std::string what;  // the step that failed
};

bool read_words(VekDevice* device, ConfigWords* words) {
    words->info = device->InfoWord();
    return device->ReadConfig(&words->hardware, &words->user, words->registers.data());
}

}  // namespace

void Requests::ReadConfig(const std::shared_ptr<Pending>& request) {
    if (!host->HasSwitch(request->id))
        return Fail(*request, RemoteError::NoSwitch,
                    "node " + node + " has no switch " + id_text(request->id));
    auto outcome = std::make_shared<Outcome>();
    host->RunOnSwitch(
        request->id,
        [outcome](VekDevice* device) {
            outcome->answered = device != nullptr && read_words(device, &outcome->words);
            outcome->have_words = outcome->answered;
        },
        [this, request, outcome] {
            if (!outcome->answered)
                return Fail(*request, RemoteError::NotAnswering,
                            "switch " + id_text(request->id) + " did not answer (" +
                                doing(request->op) + ")");
            host->PublishConfig(request->id, outcome->words);
            Succeed(*request, config_payload(request->id, outcome->words));
        });
}

void Requests::SetOutputs(const std::shared_ptr<Pending>& request, const JsonValue& body) {
    const JsonValue* outputs = body.Find("outputs");
    if (outputs == nullptr)
        return Fail(*request, RemoteError::BadRequest, "set_outputs needs outputs", "outputs");
    if (!outputs->IsArray() || outputs->items.empty() || outputs->items.size() > kMaxOutputs)
        return Fail(*request, RemoteError::BadRequest,
                    "outputs must be an array of 1 to " + std::to_string(kMaxOutputs) +
                        " {\"line\": 0..11, \"on\": true or false}",
                    "outputs");
    if (!host->HasSwitch(request->id))
        return Fail(*request, RemoteError::NoSwitch,
                    "node " + node + " has no switch " + id_text(request->id));
    const SwitchInfo info = switch_info_from_settings(request->id);
    std::vector<std::pair<int, bool>> switches;
    std::vector<int> lines;
    for (size_t i = 0; i < outputs->items.size(); ++i) {
        const JsonValue& item = outputs->items[i];
        const std::string field = "outputs[" + std::to_string(i) + "]";
        const JsonValue* line = item.Find("line");
        const JsonValue* on = item.Find("on");
        if (!item.IsObject() || item.members.size() != 2 || line == nullptr || on == nullptr)
            return Fail(*request, RemoteError::BadRequest,
                        field + " must be {\"line\": 0..11, \"on\": true or false}", field);
        if (!line->IsInteger() || line->integer < 0 || line->integer > 11)
            return Fail(*request, RemoteError::BadValue, field + ".line must be 0..11",
                        field + ".line");
        if (!on->IsBool())
            return Fail(*request, RemoteError::BadRequest, field + ".on must be true or false",
                        field + ".on");
        const int n = static_cast<int>(line->integer);
        if (!info.IsOutput(n))
            return Fail(*request, RemoteError::BadValue,
                        "line " + std::to_string(n) + " of switch " + id_text(request->id) +
                            " is not an output",
                        field + ".line");
        switches.emplace_back(n, on->boolean);
        if (std::find(lines.begin(), lines.end(), n) == lines.end()) lines.push_back(n);
    }
    auto outcome = std::make_shared<Outcome>();
    host->RunOnSwitch(
        request->id,
        [outcome, switches](VekDevice* device) {
            outcome->answered = device != nullptr;
            for (const auto& [line, on] : switches) {
                if (!outcome->answered) break;
                outcome->answered = device->SetOutput(line, on);
                if (!outcome->answered)
                    outcome->what =
                        "switching line " + std::to_string(line) + (on ? " on" : " off");
                else
                    outcome->written = true;
            }
        },
        [this, request, outcome, lines] {
            // The switch's own report of the lines, whatever the command did.
            if (outcome->written) host->PollAndPublish(request->id);
            const SwitchState state = host->State(request->id);
            if (!outcome->answered || !state.connected)
                return Fail(*request, RemoteError::NotAnswering,
                            "switch " + id_text(request->id) + " did not answer (" +
                                (outcome->what.empty() ? doing(request->op) : outcome->what) + ")");
            Succeed(*request, outputs_result(lines, state));
        });
}

void Requests::ResetCounters(const std::shared_ptr<Pending>& request) {
    if (!host->HasSwitch(request->id))
        return Fail(*request, RemoteError::NoSwitch,
                    "node " + node + " has no switch " + id_text(request->id));
    auto outcome = std::make_shared<Outcome>();
    host->RunOnSwitch(
        request->id,
        [outcome](VekDevice* device) {
            // Reading report 6 is the reset.
            outcome->answered = device != nullptr && device->ResetCounters() >= 0;
            outcome->written = outcome->answered;
        },
        [this, request, outcome] {
            if (outcome->written) host->PollAndPublish(request->id);
            const SwitchState state = host->State(request->id);
            if (!outcome->answered || !state.connected)
                return Fail(*request, RemoteError::NotAnswering,
                            "switch " + id_text(request->id) + " did not answer (" +
                                doing(request->op) + ")");
            Succeed(*request, counters_result(switch_info_from_settings(request->id), state));
        });
}

void Requests::WriteConfig(const std::shared_ptr<Pending>& request, const JsonValue& body) {
    const RemoteOp op = request->op;
    std::string field;
    std::string why;
    UserConfigEdit user;
    HardwareConfigEdit hardware;
    RegisterEdit reg;
    int index = -1;
    bool edits = true;
    switch (op) {
        case RemoteOp::WriteUserConfig:
            if (!user_edit_from_json(body, &user, &field, &why))
                return Fail(*request, RemoteError::BadValue, field + " " + why, field);
            edits = user.Any();
            break;
        case RemoteOp::WriteHardwareConfig: {
            const JsonValue* confirm = body.Find("confirm");
            if (confirm == nullptr || !confirm->IsString() || confirm->text != kHardwareConfirmWord)
                return Fail(*request, RemoteError::NotConfirmed,
                            std::string("the hardware configuration is written only with the "
                                        "confirmation word: \"confirm\": \"") +
                                kHardwareConfirmWord + "\"",
                            "confirm");
            if (!hardware_edit_from_json(body, &hardware, &field, &why))
                return Fail(*request, RemoteError::BadValue, field + " " + why, field);
            edits = hardware.Any();
            break;
        }
        case RemoteOp::WriteReactionRegister: {
            const JsonValue* n = body.Find("register");
            if (n == nullptr)
                return Fail(*request, RemoteError::BadRequest,
                            "write_reaction_register needs register (0..7)", "register");
            if (!n->IsInteger() || n->integer < 0 || n->integer > 7)
                return Fail(*request, RemoteError::BadValue, "register must be 0..7", "register");
            index = static_cast<int>(n->integer);
            if (!register_edit_from_json(body, &reg, &field, &why))
                return Fail(*request, RemoteError::BadValue, field + " " + why, field);
            edits = reg.Any();
            break;
        }
        default:
            break;
    }
    if (!edits)
        return Fail(*request, RemoteError::BadRequest,
                    std::string(remote_op_name(op)) + " has nothing to write");
    if (!host->HasSwitch(request->id))
        return Fail(*request, RemoteError::NoSwitch,
                    "node " + node + " has no switch " + id_text(request->id));

    auto outcome = std::make_shared<Outcome>();
    host->RunOnSwitch(
        request->id,
        [outcome, op, user, hardware, reg, index](VekDevice* device) {
            Outcome& o = *outcome;
            if (device == nullptr) {
                o.answered = false;
                return;
            }
            // The edits apply to what the switch holds now.
            const bool edit = op == RemoteOp::WriteUserConfig ||
                              op == RemoteOp::WriteHardwareConfig ||
                              op == RemoteOp::WriteReactionRegister;
            ConfigWords now;
            if (edit && !read_words(device, &now)) {
                o.answered = false;
                return;
            }
            switch (op) {
                case RemoteOp::WriteUserConfig:
                    o.answered = device->WriteUserConfig(apply_user_edit(user, now.user));
                    break;
                case RemoteOp::WriteHardwareConfig:
                    o.answered =
                        device->WriteHardwareConfig(apply_hardware_edit(hardware, now.hardware));
                    break;
                case RemoteOp::WriteReactionRegister:
                    o.answered = device->WriteReactionRegister(
                        index, apply_register_edit(reg, now.registers[static_cast<size_t>(index)]));
                    break;
                case RemoteOp::SaveEeprom:
                    o.answered = device->SaveToEeprom();
                    break;
                case RemoteOp::RestoreEeprom:
                    o.answered = device->RestoreFromEeprom();
                    break;
                case RemoteOp::FactoryDefaults:
                    o.answered = device->RestoreFactoryDefaults();
                    break;
                default:
                    o.answered = false;
                    break;
            }
            if (!o.answered) return;
            o.written = true;
            // The answer is what the switch holds afterwards.
            o.have_words = read_words(device, &o.words);
            o.answered = o.have_words;
        },
        [this, request, outcome] {
            const Outcome& o = *outcome;
            if (!o.answered) {
                const std::string step = o.written ? std::string(doing(request->op)) +
                                                         " went out, but reading it back failed"
                                                   : doing(request->op);
                return Fail(*request, RemoteError::NotAnswering,
                            "switch " + id_text(request->id) + " did not answer (" + step + ")");
            }
            host->PublishConfig(request->id, o.words);
            Succeed(*request, config_payload(request->id, o.words));
            // New slot modules change the lines the switch has: it is paired anew (the
            // settings know a module code other than input and output as none).
            const DeviceSettings* settings = device_settings(request->id);
            const auto kind = [](int code) {
                return code == kModuleInput || code == kModuleOutput ? code : kModuleNone;
            };
            if (kind(link_hw_slot_module(o.words.hardware, 0)) != module_type(settings, 0) ||
                kind(link_hw_slot_module(o.words.hardware, 1)) != module_type(settings, 1)) {
                VekDevice::SyncModuleTypes(request->id, o.words.hardware);
                host->Rescan(request->id);
            }
        });
}

void Requests::ChangeId(const std::shared_ptr<Pending>& request, const JsonValue& body) {
    const JsonValue* value = body.Find("new_id");
    if (value == nullptr)
        return Fail(*request, RemoteError::BadRequest, "change_id needs new_id", "new_id");
    uint32_t new_id = 0;
    // The Tune dialog's rule: the whole text in hexadecimal, else "Invalid ID".
    if (!value->IsString() || !parse_whole_unsigned(value->text, 16, &new_id))
        return Fail(*request, RemoteError::BadValue,
                    "Invalid ID: new_id must be a hexadecimal Id (as the window shows it)",
                    "new_id");
    if (!host->HasSwitch(request->id))
        return Fail(*request, RemoteError::NoSwitch,
                    "node " + node + " has no switch " + id_text(request->id));
    auto outcome = std::make_shared<Outcome>();
    const auto target = static_cast<int32_t>(new_id);
    host->RunOnSwitch(
        request->id,
        [outcome, target](VekDevice* device) {
            outcome->answered = device != nullptr && device->ChangeId(target);
        },
        [this, request, outcome, target] {
            if (!outcome->answered)
                return Fail(*request, RemoteError::NotAnswering,
                            "switch " + id_text(request->id) + " did not answer (" +
                                doing(request->op) + ")");
            log->Line("switch " + id_text(request->id) + " now has the Id " + id_text(target));
            Succeed(*request, change_id_result(request->id, target));
            // The switch under its new Id: paired and published anew.
            host->Rescan(request->id);
        });
}

void Requests::SetNames(const std::shared_ptr<Pending>& request, const JsonValue& body) {
    std::optional<std::string> name;
    std::map<int, std::string> lines;
    std::string why;
    if (const JsonValue* v = body.Find("name")) {
        if (!v->IsString())
            return Fail(*request, RemoteError::BadRequest, "name must be a string", "name");
        if (!name_ok(v->text, &why))
            return Fail(*request, RemoteError::BadValue, "name " + why, "name");
        name = v->text;
    }
    if (const JsonValue* v = body.Find("lines")) {
        if (!v->IsObject())
            return Fail(*request, RemoteError::BadRequest,
                        "lines must be an object of line numbers (0..11) and names", "lines");
        for (const auto& [key, text] : v->members) {
            const std::string field = "lines." + key;
            int line = 0;
            if (!line_key(key, &line))
                return Fail(*request, RemoteError::BadValue,
                            json_string(key) + " is not a line number 0..11", field);
            if (!text.IsString())
                return Fail(*request, RemoteError::BadRequest, field + " must be a string", field);
            if (!name_ok(text.text, &why))
                return Fail(*request, RemoteError::BadValue, field + " " + why, field);
            lines[line] = text.text;
        }
    }
    if (!name && lines.empty())
        return Fail(*request, RemoteError::BadRequest, "set_names needs name or lines");
    if (!host->HasSwitch(request->id))
        return Fail(*request, RemoteError::NoSwitch,
                    "node " + node + " has no switch " + id_text(request->id));
    if (!names->Set(request->id, name, lines, &why))
        return Fail(*request, RemoteError::NotSaved, why);
    log->Line("names of switch " + id_text(request->id) + " set over the broker, kept in " +
              json_string(names->Path()));
    host->Republish(request->id);
    Succeed(*request, names_result(request->id, host->State(request->id).connected));
}
