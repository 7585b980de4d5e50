// The JSON payloads of the bridge: a switch's attributes, Home Assistant's discovery configs
// (one per switch, or one per entity for Home Assistant before 2024.12) and the bridge's
// manifest. Names come from the settings file and appear only inside these payloads, quoted
// by json_string (UTF-8 as it is, other bytes read as Latin-1).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "headless_ctrlset.h"
#include "remote_protocol.h"
#include "switch_json.h"
#include "topics.h"

// What the payloads say about one switch: its Id, name, slot modules and line names, as
// the settings (with the modules the switch last reported) give them, and the strings its
// USB descriptor gave when it was last seen ("" while unknown).
struct SwitchInfo {
    int32_t id = 0;
    std::string name;
    std::array<int, 2> slots{};  // module codes of slot 0 and slot 1
    std::array<std::string, 12> line_names;
    std::string manufacturer;  // the maker's string
    std::string product;       // "Electric circuit switch VEK001"
    std::string serial;        // "1:2:1a2b"

    // The lines the switch has: 0..3 always outputs; the lines of an output module are
    // outputs, those of an input module inputs (with counters).
    bool IsOutput(int line) const;
    bool IsInput(int line) const;
    bool HasCounters() const;
};

// The switch as the settings describe it now (without the USB strings).
SwitchInfo switch_info_from_settings(int32_t id);

struct Message {
    std::string topic;
    std::string payload;
};

// B/ID/attributes: {"id", "name", "lines" (number -> name, the lines the switch has),
// "slots" (module per slot: "input", "output" or "none"), "connected"}.
std::string attributes_payload(const SwitchInfo& info, bool connected);

// Home Assistant's discovery configs of a switch: a switch per output, a binary_sensor per
// input, a sensor per counter and a button for the counter reset (when the switch has
// inputs), all retained. device: one message at Topics::DeviceConfig with the entities as
// components; else one message per entity. Nothing when discovery is off.
std::vector<Message> discovery_messages(const Topics& topics, const SwitchInfo& info,
                                        bool device = true);

// The bridge's own device in Home Assistant: its connection (a connectivity binary_sensor
// on B/status) and the number of switches it serves (from the manifest), both diagnostic,
// with the bridge's version.
std::vector<Message> bridge_discovery_messages(const Topics& topics, bool device = true);

// Home Assistant's hand-over of an entity from one discovery topic to another, published on
// the old topic before the new config: the entity keeps its entity id, name and area.
inline constexpr std::string_view kMigrateDiscovery = "{\"migrate_discovery\":true}";

// B/switches, retained: what this run of the bridge publishes, so that the next run (or
// this one after a reconnect) can tell what an earlier one left behind.
struct Manifest {
    std::string instance;   // a token per run of the bridge
    std::string discovery;  // the discovery prefix then, or "off"
    std::string layout;     // "device" or "entity"
    std::set<int32_t> switches;
};
std::string manifest_payload(const Manifest& manifest, const std::string& version);
// The inverse, for a manifest of this form only; nullopt for anything else (garbage, a
// payload over 256 KB, an Id not in IdText form).
std::optional<Manifest> parse_manifest(std::string_view payload);

// B/ID/config: the configuration as the switch reported it, and the name from the
// settings (see config_json_members).
std::string config_payload(int32_t id, const ConfigWords& words);

// ---- Answers to requests ------------------------------------------------------------------

// What every answer says about its request: the request id (null when the request had none
// that could be read), the node, and the switch and operation when known.
struct AnswerHeader {
    std::optional<std::string> request_id;
    std::string node;
    std::optional<int32_t> id;
    std::optional<RemoteOp> op;
};

// {"request_id":"r1","ok":true,"node":"boiler-pc","id":"1a2b","op":"read_config",
//  "result":RESULT}; result is a JSON object.
std::string answer_payload(const AnswerHeader& header, const std::string& result);
// {"request_id":"r1","ok":false,"node":...,"id":...,"op":...,
//  "error":{"code":"bad_value","message":"...","field":"outputs[0].line"}}; the field is
// null when the error is not about one field.
std::string error_payload(const AnswerHeader& header, RemoteError error, const std::string& message,
                          const std::string& field = "");

// The results: the output lines asked for, as the switch reported them after the switch
// ({"outputs":[{"line":2,"on":true},...]}); the counters after a reset
// ({"inputs":[{"input":0,"line":4,"counter":0},...]}); an Id change
// ({"id":"1a2b","new_id":"1a2c"}); the names after a change (the switch's description,
// see switch_json_members).
std::string outputs_result(const std::vector<int>& lines, const SwitchState& state);
std::string counters_result(const SwitchInfo& info, const SwitchState& state);
std::string change_id_result(int32_t id, int32_t new_id);
std::string names_result(int32_t id, bool connected);
