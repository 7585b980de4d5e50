// Cost of one polling tick of the device list over emulated devices without transfer delay:
// idle (nothing changes) and busy (every line and counter changes each tick), next to the
// bare report-3 transfers of the same devices, so that the model's own share shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vek_devlist.h"
#include "vek_interfaces.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

// Counts the calls it gets and does nothing else.
class CountingSet : public VekCtrlsetInterface {
  public:
    CountingSet(VekCtrlsetCollection* owner, int device_id, int64_t* counter)
        : VekCtrlsetInterface(owner, device_id), calls(counter) {}
    void SetInputState(int, bool) override { ++*calls; }
    void SetOutputState(int, bool) override { ++*calls; }
    void SetCounterValue(int, int) override { ++*calls; }
    void RefreshTitle() override {}
    void RebuildControls() override {}

  private:
    int64_t* calls;
};

class CountingCollection : public VekCtrlsetCollection {
  public:
    explicit CountingCollection(VekDeviceCollection* devices) : VekCtrlsetCollection(devices) {}
    VekCtrlsetInterface* ControlSetFor(int id) override {
        for (VekCtrlsetInterface* set : ctrlsets)
            if (set->GetId() == id) return set;
        return new CountingSet(this, id, &calls);
    }
    int64_t calls = 0;
};

// N devices with input modules in both slots (12 lines, 8 counters each).
std::vector<int> plug_devices(int n) {
    vek_sim::reset();
    std::vector<int> sims;
    for (int i = 0; i < n; ++i) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = 0x1000 + i;
        spec.firmware.hw_word = 0x44;
        sims.push_back(vek_sim::plug(spec));
    }
    return sims;
}

// Every line and every counter of each device different from the last tick.
void change_everything(const std::vector<int>& sims, int tick) {
    for (int sim : sims) {
        auto fw = vek_sim::state(sim);
        fw->lines = (tick & 1) ? 0xFF0F : 0x0000;
        for (auto& c : fw->counters) c = static_cast<uint16_t>(c + 1);
        vek_sim::set_state(sim, *fw);
    }
}

// A poll that failed would close its device and make every later tick look cheap.
void check_all_connected(benchmark::State& state, const VekDevList& list, size_t count) {
    size_t connected = 0;
    for (const auto& dev : list.Devices()) connected += dev->IsConnected() && dev->HasCtrlset();
    if (connected != count) state.SkipWithError("a device was lost during the run");
}

// Per-device time and control-set calls per tick, then a check that nothing was lost.
void finish_poll_bench(benchmark::State& state, VekDevList& list, int64_t set_calls,
                       size_t devices) {
    state.counters["per_device"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(devices),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["set_calls_per_tick"] =
        static_cast<double>(set_calls) / static_cast<double>(state.iterations());
    check_all_connected(state, list, devices);
    list.Clear();
    vek_sim::reset();
}

void BM_PollIdle(benchmark::State& state) {
    const auto sims = plug_devices(static_cast<int>(state.range(0)));
    VekDevList list;
    CountingCollection sets(&list);
    list.SetCtrlsetCollection(&sets);
    list.Rescan(false);
    list.Poll();  // the first poll reports what is on; from here nothing changes
    sets.calls = 0;
    for (auto _ : state) list.Poll();
    finish_poll_bench(state, list, sets.calls, sims.size());
}

void BM_PollBusy(benchmark::State& state) {
    const auto sims = plug_devices(static_cast<int>(state.range(0)));
    VekDevList list;
    CountingCollection sets(&list);
    list.SetCtrlsetCollection(&sets);
    list.Rescan(false);
    list.Poll();
    sets.calls = 0;
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        change_everything(sims, ++tick);
        state.ResumeTiming();
        list.Poll();
    }
    finish_poll_bench(state, list, sets.calls, sims.size());
}

// The transfers alone: one report-3 fetch per device, as the poll makes it.
void BM_TransferOnly(benchmark::State& state) {
    const auto sims = plug_devices(static_cast<int>(state.range(0)));
    std::vector<hid_device*> handles;
    ScanList found(link_scan(0));
    for (found_device* rec = found.get(); rec != nullptr; rec = rec->next) {
        handles.push_back(rec->handle);
        rec->handle = nullptr;
    }
    unsigned char buf[kReportLen];
    int failures = 0;
    for (auto _ : state) {
        for (hid_device* h : handles) failures += link_read_state(h, buf) != 0;
    }
    if (failures != 0 || handles.size() != sims.size()) state.SkipWithError("a transfer failed");
    state.counters["per_device"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(handles.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (hid_device* h : handles) link_close(h);
    vek_sim::reset();
}

}  // namespace

BENCHMARK(BM_TransferOnly)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollIdle)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollBusy)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
