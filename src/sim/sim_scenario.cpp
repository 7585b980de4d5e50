// Scenario files and input activity (being written).
#include "sim_bus.h"

namespace vek_sim {

bool load_scenario(const std::string&, std::string* error) {
    if (error) *error = "scenario files are not supported yet";
    return false;
}
bool load_scenario_text(const std::string&, std::string* error) {
    if (error) *error = "scenario files are not supported yet";
    return false;
}
void advance(std::chrono::milliseconds) {}
void start_activity() {}
void stop_activity() {}
bool start_control_channel(const std::string&, std::string* error) {
    if (error) *error = "control channel not supported yet";
    return false;
}
void stop_control_channel() {}
std::string run_control_command(const std::string&) { return "error not supported yet"; }
std::string scenario_control_socket() { return {}; }

}  // namespace vek_sim
