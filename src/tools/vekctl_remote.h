// vekctl's commands on the switches of other computers, through their bridges on an MQTT
// broker (the client library in src/remote): list of every node's switches, and get, set,
// reset-counters, config and watch of a switch named NODE/ID. Output and exit codes are
// those of the local commands.
#pragma once

#include <iosfwd>

#include "remote_options.h"
#include "vekctl.h"
#include "vekctl_parse.h"

namespace vekctl {

int run_remote(const Options& opt, const RemoteOptions& remote, std::ostream& out,
               std::ostream& err, const Runtime& runtime);

}  // namespace vekctl
