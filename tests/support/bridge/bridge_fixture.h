// The bridge in-process on the device emulator, against a real broker, watched by a real
// MQTT client: the fixture of the bridge's tests and of its benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "broker_fixture.h"
#include "test_support.h"

namespace vek_test {

// A switch on the emulated bus.
struct SwitchSpec {
    int32_t id = 0x1a2b;
    uint32_t hw_word = 0x460000F4;  // slot 0 input, slot 1 output
    uint16_t lines = 0;
    std::array<uint16_t, 8> counters{};
};
int PlugSwitch(const SwitchSpec& spec);

// Runs a Bridge on its own thread (the loop thread) until Stop or destruction.
class BridgeRunner {
  public:
    // args: the command line (the settings file and options). Resolves the options against
    // the loaded settings, starts the bridge and its loop. Check Started().
    BridgeRunner(const std::vector<std::string>& args, Bridge::Timing timing);
    ~BridgeRunner();
    BridgeRunner(const BridgeRunner&) = delete;
    BridgeRunner& operator=(const BridgeRunner&) = delete;

    bool Started() const { return started; }
    const std::string& Error() const { return error; }
    Bridge& Get() { return *bridge; }
    void Stop();

    std::vector<std::string> LogLines() const;
    int LogLinesWith(const std::string& part) const;

  private:
    BridgeLog log;
    std::unique_ptr<Bridge> bridge;
    std::thread loop;
    bool started = false;
    std::string error;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// The test timing: the product's tick; short reconnect delays, birth pace, settling time and
// slow-line period.
Bridge::Timing TestTiming();

// How many report-6 reads (counter resets) the emulator answered.
int CounterResets(int dev);

}  // namespace vek_test
