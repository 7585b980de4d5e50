// vekctl's output: the tables of the text output and the JSON of --json, from what the
// commands found. Names come from the settings file; JSON text goes through json_string.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "device_settings.h"
#include "headless_ctrlset.h"
#include "switch_json.h"
#include "vek_link.h"

namespace vekctl {

// One row of "list": a listed device, an Id shown always with no device connected, or a
// switch that a node publishes on the broker.
struct ListRow {
    SwitchDescription description;
    bool connected = false;
    bool has_info = false;  // false for an Id without a device, or a configuration not read
    uint32_t info_word = 0;
    std::optional<ShowMode> show;  // the settings' Show (none for a switch of another node)
};
// with_node: the rows are switches of the broker's nodes, and a node column comes first.
void print_list(std::ostream& out, const std::vector<ListRow>& rows, bool json, bool with_node);

// "list --all": every device with the switches' USB ids and why it is or is not used; the
// hints name the program ("vekctl accept ...").
void print_bus_devices(std::ostream& out, const std::vector<LinkCandidate>& devices,
                       const std::string& program, bool json);

// Why a device is not used, as a message goes on after "is not used: " (a verdict other
// than Usable): "cannot be opened (Permission denied); see ...", "its maker "X" is not
// accepted (to use it: vekctl accept "X")", "Show = Ignore".
std::string not_used_reason(const LinkCandidate& device, const std::string& program);

// A switch as the text output names it: "1a2b", or "NODE/1a2b" for a switch of a node.
std::string switch_place(const SwitchDescription& description);

// "get": the lines the switch has, with their state as the set reports it.
void print_get(std::ostream& out, const SwitchDescription& description, const SwitchState& state,
               bool json);

// "config": the words as the device reports them (ConfigWords, see switch_json.h).
void print_config(std::ostream& out, const SwitchDescription& description, const ConfigWords& words,
                  bool json);

// "watch": one line per change (flushed, for pipes); the description names the switch
// and its lines.
void print_change(std::ostream& out, const SwitchDescription& description,
                  const SwitchChange& change, std::chrono::system_clock::time_point when,
                  bool json);

}  // namespace vekctl
