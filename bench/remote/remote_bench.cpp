// Every switch of a building through the broker, on a Mosquitto with default limits on
// 127.0.0.1 (set_tcp_nodelay; every client sets TCP_NODELAY):
//   BM_BrokerList      10 bridges (vek2mqtt-demo processes, 64 emulated switches each,
//                      nodes n0..n9): wall time of "vekctl --broker URL list" of the 640
//                      switches, as a process, median of 5 (goal <= 1 s)
//   BM_LocalList       beside it: "vekctl-demo list" of 64 emulated switches of its own,
//                      as a process, median of 5
//   BM_RequestSet      a set_outputs request through the client library to a bridge with
//                      64 switches (in-process, on the emulator, the product's tick) until
//                      the answer with the switch's confirmed state is back: p50/p99 of 500
//                      (goal p99 <= 100 ms)
//   BM_RequestConfig   a write_user_config request (the bridge reads the switch, writes
//                      the word, reads it back) until its answer: p50/p99 of 200 (goal p99
//                      <= 200 ms)
// Each runs once (Iterations(1)); the figures are counters.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "bridge_fixture.h"
#include "child_process.h"
#include "device_settings.h"
#include "remote_client.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

double Ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A scenario of quiet switches, an input module and an output module each.
std::string Scenario(int switches) {
    std::string text;
    for (int n = 0; n < switches; ++n)
        text += "[Device s" + std::to_string(n) + "]\nid = " + Topics::IdText(0x1000 + n) +
                "\nslot0 = input\nslot1 = output\n";
    return text;
}

// Runs a program to its end with its output in a file; the wall time in ms, or -1 when it
// failed. *lines gets the number of lines it printed.
double TimedRun(const std::vector<std::string>& argv, const std::string& out, size_t* lines) {
    const auto t0 = clock_type::now();
    vek_test::ChildProcess p(argv, out);
    if (!p.Wait(60s) || p.ExitCode() != 0) return -1;
    const double ms = Ms(clock_type::now() - t0);
    std::istringstream text(p.Output());
    *lines = 0;
    for (std::string line; std::getline(text, line);) ++*lines;
    return ms;
}

void BM_BrokerList(benchmark::State& state) {
    constexpr int kBridges = 10;
    constexpr int kSwitches = 64;
    vek_test::TempDir dir;
    vek_test::TestBroker broker;
    if (!broker.Running()) return state.SkipWithError("broker did not start");
    vek_test::write_file(dir.file("s.scenario"), Scenario(kSwitches));
    vek_test::write_file(dir.file("empty.conf"), "");
    std::vector<std::unique_ptr<vek_test::ChildProcess>> bridges;
    for (int b = 0; b < kBridges; ++b) {
        // Appended: GCC 12 warns falsely (-Wrestrict) of a literal + string when optimising.
        std::string node = "n";
        node += std::to_string(b);
        std::string out = node;
        out += ".out";
        bridges.push_back(std::make_unique<vek_test::ChildProcess>(
            std::vector<std::string>{VEK2MQTT_DEMO, "--scenario", dir.file("s.scenario"),
                                     "--broker", broker.Url(), "--node", node, "--discovery", "off",
                                     dir.file("empty.conf")},
            dir.file(out)));
    }
    // Every switch of every node published.
    const std::vector<std::string> list = {VEKCTL,     "--settings", dir.file("empty.conf"),
                                           "--broker", broker.Url(), "list"};
    size_t lines = 0;
    const auto ready_by = clock_type::now() + 120s;
    while (clock_type::now() < ready_by &&
           (TimedRun(list, dir.file("list.out"), &lines) < 0 || lines != kBridges * kSwitches + 1))
        std::this_thread::sleep_for(500ms);
    if (lines != kBridges * kSwitches + 1)
        return state.SkipWithError("the 640 switches were not all published");
    std::vector<double> times;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            const double ms = TimedRun(list, dir.file("list.out"), &lines);
            if (ms < 0 || lines != kBridges * kSwitches + 1)
                return state.SkipWithError("vekctl --broker list failed");
            times.push_back(ms);
        }
    }
    state.counters["switches"] = kBridges * kSwitches;
    state.counters["median_ms"] = Percentile(times, 0.5);
    state.counters["max_ms"] = Percentile(times, 1.0);
}

void BM_LocalList(benchmark::State& state) {
    constexpr int kSwitches = 64;
    vek_test::TempDir dir;
    vek_test::write_file(dir.file("s.scenario"), Scenario(kSwitches));
    vek_test::write_file(dir.file("empty.conf"), "");
    const std::vector<std::string> list = {
        VEKCTL_DEMO,  "--scenario",           dir.file("s.scenario"),
        "--settings", dir.file("empty.conf"), "list"};
    std::vector<double> times;
    size_t lines = 0;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            const double ms = TimedRun(list, dir.file("list.out"), &lines);
            if (ms < 0 || lines != kSwitches + 1)
                return state.SkipWithError("vekctl-demo list failed");
            times.push_back(ms);
        }
    }
    state.counters["switches"] = kSwitches;
    state.counters["median_ms"] = Percentile(times, 0.5);
    state.counters["max_ms"] = Percentile(times, 1.0);
}

// A bridge with 64 switches in-process, and the client library synced with it.
struct Building {
    Building() {
        vek_sim::reset();
        settings_reset_for_testing();
        load_settings(dir.file("none.conf").c_str());
        for (int n = 0; n < 64; ++n) devs.push_back(vek_test::PlugSwitch({0x1000 + n, 0x460000F4}));
        runner = std::make_unique<vek_test::BridgeRunner>(
            std::vector<std::string>{"--broker", broker.Url(), "--node", "bench", "--discovery",
                                     "off", "--configure", "on"},
            Bridge::Timing{});
        RemoteClient::Config c;
        std::string error;
        if (!broker.Running() || !runner->Started() ||
            !remote_resolve_options(nullptr, {{"Broker", broker.Url()}}, &c.options, &error))
            return;
        client = std::make_unique<RemoteClient>(c, nullptr, nullptr);
        if (!client->Start(&error)) return;
        const auto ready_by = clock_type::now() + 60s;
        while (clock_type::now() < ready_by && !ok) {
            const auto all = client->Switches();
            ok = all.size() == 64 && std::all_of(all.begin(), all.end(), [](const auto& s) {
                     return s.Connected() && s.config.has_value();
                 });
            std::this_thread::sleep_for(50ms);
        }
    }
    ~Building() {
        client.reset();
        runner.reset();
        vek_sim::reset();
        settings_reset_for_testing();
    }
    vek_test::TempDir dir;
    vek_test::TestBroker broker;
    std::vector<int> devs;
    std::unique_ptr<vek_test::BridgeRunner> runner;
    std::unique_ptr<RemoteClient> client;
    bool ok = false;
};

void BM_RequestSet(benchmark::State& state) {
    Building b;
    if (!b.ok) return state.SkipWithError("the bridge or its switches did not come up");
    std::mt19937 random(4242);
    std::vector<double> latencies;
    for (auto _ : state) {
        while (latencies.size() < 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
            const int32_t id = 0x1000 + static_cast<int>(random() % 64);
            const int line = static_cast<int>(random() % 4);
            const bool on = random() % 2 != 0;
            const auto t0 = clock_type::now();
            const RemoteResult r =
                b.client->Call(RemoteRequest::SetOutputs("bench", id, {{line, on}}));
            const double ms = Ms(clock_type::now() - t0);
            const JsonValue* outputs = r.ok ? r.result.Find("outputs") : nullptr;
            if (outputs == nullptr || outputs->items.empty() ||
                outputs->items[0].Find("on")->boolean != on)
                return state.SkipWithError(("a set was not confirmed: " + r.message).c_str());
            latencies.push_back(ms);
        }
    }
    state.counters["requests"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["max_ms"] = Percentile(latencies, 1.0);
}

void BM_RequestConfig(benchmark::State& state) {
    Building b;
    if (!b.ok) return state.SkipWithError("the bridge or its switches did not come up");
    std::mt19937 random(2424);
    std::vector<double> latencies;
    for (auto _ : state) {
        while (latencies.size() < 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
            const int32_t id = 0x1000 + static_cast<int>(random() % 64);
            UserConfigEdit edit;
            edit.delay = static_cast<uint32_t>(random() % 256);
            const auto t0 = clock_type::now();
            const RemoteResult r =
                b.client->Call(RemoteRequest::WriteUserConfig("bench", id, edit));
            const double ms = Ms(clock_type::now() - t0);
            ConfigWords words;
            if (!r.ConfigResult(&words) || (words.user & 0xFF) != *edit.delay)
                return state.SkipWithError(("a write was not read back: " + r.message).c_str());
            latencies.push_back(ms);
        }
    }
    state.counters["requests"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["max_ms"] = Percentile(latencies, 1.0);
}

BENCHMARK(BM_BrokerList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestSet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestConfig)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
