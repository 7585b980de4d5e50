// The protocol's names, bounds and checks.
#include "remote_protocol.h"

namespace {

struct OpRow {
    RemoteOp op;
    const char* name;
    RemoteRole role;
};

constexpr OpRow kOps[kRemoteOpCount] = {
    {RemoteOp::ReadConfig, "read_config", RemoteRole::Read},
    {RemoteOp::SetOutputs, "set_outputs", RemoteRole::Control},
    {RemoteOp::ResetCounters, "reset_counters", RemoteRole::Control},
    {RemoteOp::WriteUserConfig, "write_user_config", RemoteRole::Configure},
    {RemoteOp::WriteHardwareConfig, "write_hardware_config", RemoteRole::Configure},
    {RemoteOp::WriteReactionRegister, "write_reaction_register", RemoteRole::Configure},
    {RemoteOp::SaveEeprom, "save_eeprom", RemoteRole::Configure},
    {RemoteOp::RestoreEeprom, "restore_eeprom", RemoteRole::Configure},
    {RemoteOp::FactoryDefaults, "factory_defaults", RemoteRole::Configure},
    {RemoteOp::ChangeId, "change_id", RemoteRole::Configure},
    {RemoteOp::SetNames, "set_names", RemoteRole::Configure},
};

struct ErrorRow {
    RemoteError error;
    const char* code;
};

constexpr ErrorRow kErrors[] = {
    {RemoteError::BadRequest, "bad_request"},
    {RemoteError::BadValue, "bad_value"},
    {RemoteError::UnknownOperation, "unknown_operation"},
    {RemoteError::WrongRole, "wrong_role"},
    {RemoteError::Refused, "refused"},
    {RemoteError::NotConfirmed, "not_confirmed"},
    {RemoteError::NoSwitch, "no_switch"},
    {RemoteError::NotAnswering, "not_answering"},
    {RemoteError::Expired, "expired"},
    {RemoteError::NotSaved, "not_saved"},
    {RemoteError::Denied, "denied"},
    {RemoteError::Timeout, "timeout"},
    {RemoteError::NotConnected, "not_connected"},
    {RemoteError::NodeOffline, "node_offline"},
};

constexpr size_t kMaxLevel = 64;
constexpr size_t kMaxResponseLevels = 8;
constexpr size_t kMaxResponseTopic = 256;

bool level_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

const char* remote_role_name(RemoteRole role) {
    switch (role) {
        case RemoteRole::Read:
            return "read";
        case RemoteRole::Control:
            return "control";
        case RemoteRole::Configure:
            break;
    }
    return "configure";
}

bool remote_role_from_name(std::string_view name, RemoteRole* role) {
    for (RemoteRole r : {RemoteRole::Read, RemoteRole::Control, RemoteRole::Configure}) {
        if (name == remote_role_name(r)) {
            *role = r;
            return true;
        }
    }
    return false;
}

const char* remote_op_name(RemoteOp op) { return kOps[static_cast<int>(op)].name; }

RemoteRole remote_op_role(RemoteOp op) { return kOps[static_cast<int>(op)].role; }

bool remote_op_from_name(std::string_view name, RemoteOp* op) {
    for (const OpRow& row : kOps) {
        if (name == row.name) {
            *op = row.op;
            return true;
        }
    }
    return false;
}

const char* remote_error_code(RemoteError error) {
    for (const ErrorRow& row : kErrors)
        if (row.error == error) return row.code;
    return "bad_request";
}

bool remote_error_from_code(std::string_view code, RemoteError* error) {
    for (const ErrorRow& row : kErrors) {
        if (code == row.code) {
            *error = row.error;
            return true;
        }
    }
    return false;
}

bool remote_request_id_valid(std::string_view id) {
    if (id.empty() || id.size() > kRemoteMaxRequestId) return false;
    for (char c : id)
        if (!level_char(c) && c != ':') return false;
    return true;
}

std::string remote_reply_prefix(const std::string& topic_base) {
    return topic_base + "/" + kRemoteReplyLevel + "/";
}

bool remote_response_topic_valid(const std::string& topic_base, std::string_view topic,
                                 std::string* why) {
    const std::string prefix = remote_reply_prefix(topic_base);
    if (topic.empty()) return *why = "the request has no response topic", false;
    if (topic.size() > kMaxResponseTopic || topic.substr(0, prefix.size()) != prefix)
        return *why = "its response topic is not under " + prefix + " (at most " +
                      std::to_string(kMaxResponseTopic) + " bytes)",
               false;
    std::string_view rest = topic.substr(prefix.size());
    size_t levels = 0;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view level = rest.substr(0, slash);
        bool ok = !level.empty() && level.size() <= kMaxLevel;
        for (char c : level) ok = ok && level_char(c);
        if (!ok || ++levels > kMaxResponseLevels)
            return *why = "its response topic under " + prefix +
                          " may hold only 1 to 8 levels of letters, digits, _, - and .",
                   false;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return true;
}

std::string remote_topic_level(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() == kMaxLevel) break;
        out += level_char(c) ? c : '_';
    }
    return out.empty() ? std::string("client") : out;
}
