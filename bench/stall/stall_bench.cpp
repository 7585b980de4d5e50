// A stalled device: the emulator delays every transfer of some switches by a fixed time
// (1 s by default), and the device list's Poll and Rescan, which run on the GUI thread, are
// timed. The time of one Poll is how long the event loop is blocked per timer tick; the
// time of one Rescan is how long a scan (the user's, or the automatic one) blocks it.
//
// Eight switches on the bus; the argument is the number of them that stall. Override the
// delay with VEK_BENCH_STALL_MS.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "vek_devlist.h"
#include "vek_interfaces.h"
#include "vek_sim.h"

namespace {

constexpr int kSwitches = 8;

std::chrono::milliseconds stall_delay() {
    const char* p = std::getenv("VEK_BENCH_STALL_MS");
    const int ms = p != nullptr ? std::atoi(p) : 0;
    return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}

class NullSet : public VekCtrlsetInterface {
  public:
    NullSet(VekCtrlsetCollection* owner, int id) : VekCtrlsetInterface(owner, id) {}
    void SetInputState(int, bool) override {}
    void SetOutputState(int, bool) override {}
    void SetCounterValue(int, int) override {}
    void RefreshTitle() override {}
    void RebuildControls() override {}
};

class NullSets : public VekCtrlsetCollection {
  public:
    explicit NullSets(VekDeviceCollection* devices) : VekCtrlsetCollection(devices) {}
    VekCtrlsetInterface* ControlSetFor(int id) override {
        for (VekCtrlsetInterface* set : ctrlsets) {
            if (set->GetId() == id) return set;
        }
        return new NullSet(this, id);
    }
};

std::vector<int> plug_switches() {
    vek_sim::reset();
    std::vector<int> sims;
    for (int i = 0; i < kSwitches; ++i) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = 0x3000 + i;
        spec.firmware.hw_word = 0x460000F4;
        sims.push_back(vek_sim::plug(spec));
    }
    return sims;
}

void stall(const std::vector<int>& sims, int count, std::chrono::milliseconds delay) {
    for (int i = 0; i < count && i < static_cast<int>(sims.size()); ++i)
        vek_sim::set_delay(sims[static_cast<size_t>(i)], delay);
}

// One tick of the polling timer.
void BM_PollTick(benchmark::State& state) {
    const auto sims = plug_switches();
    VekDevList list;
    NullSets sets(&list);
    list.SetCtrlsetCollection(&sets);
    list.Rescan(false);
    list.Poll();
    stall(sims, static_cast<int>(state.range(0)), stall_delay());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        list.Poll();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["stall_ms"] = static_cast<double>(stall_delay().count());
    size_t connected = 0;
    for (const auto& dev : list.Devices()) connected += dev->IsConnected();
    if (connected != sims.size())
        state.SkipWithError("a stalled device was dropped: the figure would not be a stall");
    list.Clear();
    vek_sim::reset();
}

// One scan (the user's "Rescan", or the automatic one after a disconnection).
void BM_Rescan(benchmark::State& state) {
    const auto sims = plug_switches();
    VekDevList list;
    NullSets sets(&list);
    list.SetCtrlsetCollection(&sets);
    list.Rescan(false);
    stall(sims, static_cast<int>(state.range(0)), stall_delay());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        list.Rescan(true);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["stall_ms"] = static_cast<double>(stall_delay().count());
    list.Clear();
    vek_sim::reset();
}

}  // namespace

BENCHMARK(BM_PollTick)->Arg(0)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollTick)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescan)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescan)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
