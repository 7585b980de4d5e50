// vekctl's output: the tables of the text output and the JSON of --json, from what the
// commands found. Names come from the settings file; JSON text goes through json_string.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "headless_ctrlset.h"
#include "vek_link.h"

namespace vekctl {

// One row of "list": a listed device, or an Id shown always with no device connected.
struct ListRow {
    int32_t id = 0;
    bool connected = false;
    bool has_info = false;  // false for an Id without a device
    uint32_t info_word = 0;
};
void print_list(std::ostream& out, const std::vector<ListRow>& rows, bool json);

// "list --all": every device with the switches' USB ids and why it is or is not used; the
// hints name the program ("vekctl accept ...").
void print_bus_devices(std::ostream& out, const std::vector<LinkCandidate>& devices,
                       const std::string& program, bool json);

// Why a device is not used, as a message goes on after "is not used: " (a verdict other
// than Usable): "cannot be opened (Permission denied); see ...", "its maker "X" is not
// accepted (to use it: vekctl accept "X")", "Show = Ignore".
std::string not_used_reason(const LinkCandidate& device, const std::string& program);

// "get": the lines the switch has, with their state as the set reports it.
void print_get(std::ostream& out, int32_t id, const SwitchState& state, bool json);

// "config": the words as the device reports them.
struct ConfigWords {
    uint32_t info = 0;
    uint32_t hardware = 0;
    uint32_t user = 0;
    std::array<uint32_t, 8> registers{};
};
void print_config(std::ostream& out, int32_t id, const ConfigWords& words, bool json);

// "watch": one line per change (flushed, for pipes).
void print_change(std::ostream& out, const SwitchChange& change,
                  std::chrono::system_clock::time_point when, bool json);

}  // namespace vekctl
