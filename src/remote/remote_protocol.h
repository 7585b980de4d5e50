// The vocabulary of the request/response protocol between a client (vekctl --broker, the
// window's remote panels) and the bridge on the computer a switch is plugged into. The
// protocol is described in docs/remote-protocol.md; this header is its one definition in
// code: the roles and the topic level of each, the operations and the role each belongs to,
// the error codes of an answer, the bounds, and the checks of a response topic and a
// request id. The bridge and the client library both use it.
//
// A request is an MQTT 5 message on <Topic>/<Node>/<ID>/request/<role>, whose payload is a
// JSON object {"request_id": "...", "op": "...", ...the operation's fields}, whose response
// topic lies under <Topic>/reply/ and whose correlation data the answer carries back. The
// answer, on that response topic, is {"request_id": ..., "ok": true, "result": {...}} or
// {"request_id": ..., "ok": false, "error": {"code": "...", "message": "...", "field": ...}}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Who may send a request, as a broker's access list tells the roles apart: each role has
// its own topic.
enum class RemoteRole {
    Read,       // read the switch's configuration
    Control,    // switch outputs, reset counters
    Configure,  // configuration, EEPROM, Id and names
};
const char* remote_role_name(RemoteRole role);  // "read", "control", "configure"
bool remote_role_from_name(std::string_view name, RemoteRole* role);

enum class RemoteOp {
    ReadConfig,
    SetOutputs,
    ResetCounters,
    WriteUserConfig,
    WriteHardwareConfig,
    WriteReactionRegister,
    SaveEeprom,
    RestoreEeprom,
    FactoryDefaults,
    ChangeId,
    SetNames,
};
constexpr int kRemoteOpCount = 11;

// "read_config", "set_outputs", "reset_counters", "write_user_config",
// "write_hardware_config", "write_reaction_register", "save_eeprom", "restore_eeprom",
// "factory_defaults", "change_id", "set_names".
const char* remote_op_name(RemoteOp op);
bool remote_op_from_name(std::string_view name, RemoteOp* op);
RemoteRole remote_op_role(RemoteOp op);

// Why a request did not succeed. The first ones come from the bridge's answer; the last
// four are the client's own (the request never got an answer).
enum class RemoteError {
    BadRequest,        // not a JSON object, a field missing or of the wrong type, too long
    BadValue,          // a field's value is out of range or not understood
    UnknownOperation,  // "op" names no operation
    WrongRole,         // the operation belongs on another role's topic
    Refused,           // the bridge's policy ([MQTT] Configure = off) refuses it
    NotConfirmed,      // the hardware word without the confirmation word
    NoSwitch,          // the node has no switch of that Id
    NotAnswering,      // the switch did not answer (or stopped answering during the request)
    Expired,           // the request waited too long at the bridge and was not carried out
    NotSaved,          // the names could not be kept (the bridge's state file)
    // The client's own:
    Denied,        // the broker's access list refused the request (reason code 135)
    Timeout,       // no answer within the bound
    NotConnected,  // the client is not connected to the broker
    NodeOffline,   // the node's bridge says it is offline
};
// The snake_case code of an answer: "bad_request", "bad_value", "unknown_operation",
// "wrong_role", "refused", "not_confirmed", "no_switch", "not_answering", "expired",
// "not_saved", "denied", "timeout", "not_connected", "node_offline".
const char* remote_error_code(RemoteError error);
bool remote_error_from_code(std::string_view code, RemoteError* error);

// The largest request payload the bridge reads; a longer one is answered with bad_request.
constexpr size_t kRemoteMaxRequest = 4096;
// The largest answer or retained payload the client reads.
constexpr size_t kRemoteMaxPayload = 65536;
// A request id: 1..64 of the letters, digits, '_', '-', '.' and ':'.
constexpr size_t kRemoteMaxRequestId = 64;
bool remote_request_id_valid(std::string_view id);

// The level under <Topic> that holds the answers: "reply". No node may have this name.
inline constexpr const char* kRemoteReplyLevel = "reply";
// <Topic>/reply/
std::string remote_reply_prefix(const std::string& topic_base);
// A response topic the bridge answers on: the reply prefix followed by one to eight levels,
// each 1..64 of the letters, digits, '_', '-' and '.', at most 256 bytes in all. False with
// why otherwise: the bridge then carries nothing out, so that a requester can never make it
// publish anywhere else.
bool remote_response_topic_valid(const std::string& topic_base, std::string_view topic,
                                 std::string* why);
// One level of a response topic (a client id made safe): the characters outside the set
// above replaced by '_', at most 64; "client" when empty.
std::string remote_topic_level(std::string_view text);

// The longest name (of a switch or a line) the bridge keeps, in bytes of UTF-8.
constexpr size_t kRemoteMaxName = 256;
