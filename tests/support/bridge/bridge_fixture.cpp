// The bridge on its own loop thread, for the tests and the benchmark.
#include "bridge_fixture.h"

#include "config_store.h"
#include "device_settings.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace vek_test {

int PlugSwitch(const SwitchSpec& s) {
    vek_sim::DeviceSpec spec;
    spec.firmware.id = s.id;
    spec.firmware.hw_word = s.hw_word;
    spec.firmware.eeprom_hw_word = s.hw_word;
    spec.firmware.lines = s.lines;
    spec.firmware.counters = s.counters;
    return vek_sim::plug(spec);
}

Bridge::Timing TestTiming() {
    Bridge::Timing t;
    t.reconnect_min = std::chrono::milliseconds(50);
    t.reconnect_max = std::chrono::milliseconds(400);
    t.birth_pace = std::chrono::milliseconds(300);
    t.settle = std::chrono::milliseconds(300);
    t.slow_line = std::chrono::milliseconds(1000);
    return t;
}

BridgeRunner::BridgeRunner(const std::vector<std::string>& args, Bridge::Timing timing)
    : log("vek2mqtt", false, [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(line);
      }) {
    CommandLine cmd;
    if (!parse_command_line(args, &cmd, &error)) return;
    BridgeOptions options;
    if (!resolve_options(settings_store(), cmd, &options, &error)) return;
    log.SetVerbose(options.verbose);
    bridge = std::make_unique<Bridge>(cmd, options, &log, timing);
    if (!bridge->Start(&error)) return;
    started = true;
    loop = std::thread([this] { bridge->Run(); });
}

BridgeRunner::~BridgeRunner() { Stop(); }

void BridgeRunner::Stop() {
    if (loop.joinable()) {
        bridge->RequestStop();
        loop.join();
    }
    bridge.reset();
}

std::vector<std::string> BridgeRunner::LogLines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

int BridgeRunner::LogLinesWith(const std::string& part) const {
    int n = 0;
    for (const std::string& l : LogLines()) n += l.find(part) != std::string::npos;
    return n;
}

int CounterResets(int dev) {
    int n = 0;
    for (const vek_sim::Transfer& t : vek_sim::transfer_log(dev))
        n += t.kind == vek_sim::TransferKind::GetFeature && t.report_id == 6 && t.result > 0;
    return n;
}

}  // namespace vek_test
