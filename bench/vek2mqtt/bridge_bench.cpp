// The MQTT bridge with 16 and 64 emulated switches on a loopback broker (Mosquitto with
// set_tcp_nodelay; the clients set TCP_NODELAY). Arguments: switches, how many of them hang
// (every transfer blocks 5 s, then fails; set once all are published), PollInterval in ms.
//   BM_InputEdgeToMessage   an input edge in the emulator -> its message at a subscriber,
//                           p50/p99 over at least 1,000 edges on switches that answer
//                           (goal: p99 <= one poll interval + 50 ms; with 50 ms, 75 ms); with
//                           hung switches also the time from the hang to their "offline"
//   BM_SetToWire            a set published by a client -> report 4 of that command on the
//                           wire (the emulator's transfer observer), p50/p99 over 500
//                           commands to switches that answer: set arrival -> wire plus the
//                           broker's hop (goal p99 <= 50 ms)
//   BM_SetToConfirmedState  a set published by a client -> the switch's confirmed state at
//                           that client, p50/p99 (it contains "set arrival -> report 4 on
//                           the wire")
//   BM_PlugAndPull          a switch plugged in beside 16 others -> "online" at a subscriber,
//                           and pulled out -> "offline", 20 times each at random moments
//                           (goals: online within 2 s; offline at the first failed poll)
//   BM_Quiet                the vek2mqtt-demo program with 64 quiet switches: CPU of the
//                           process and messages per minute while nothing changes
//   BM_BridgeSoak           16 switches, 4 of them hung, an edge a second on the others, for
//                           VEK_BENCH_SOAK_SECONDS (default 600): the process's threads,
//                           open file descriptors and resident memory, sampled every 10 s
//                           from 30 s on (first, last, most)
//   BM_BirthStorm           the vek2mqtt-demo program with 64 switches and discovery on,
//                           300 "online" birth messages at once on homeassistant/status, then
//                           a command: the process's memory (resident before and after, and
//                           its peak), its CPU time for the storm, the republishes it made
//                           (over at least 12 s: they are paced 10 s apart), when the last
//                           of them came, and the command's time to its confirmed state
// Each runs once (Iterations(1)); the figures are counters. VEK_BENCH_IDLE_SECONDS sets the
// quiet stretch (default 30); VEK_BENCH_DEMO runs another vek2mqtt-demo in BM_Quiet and
// BM_BirthStorm (an earlier build, for a figure before and after).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "device_settings.h"
#include "vek_link.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using vek_test::Received;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

std::string IdText(int n) { return Topics::IdText(0x1000 + n); }

// The vek2mqtt-demo the process benchmarks run.
const char* DemoPath() {
    const char* other = std::getenv("VEK_BENCH_DEMO");
    return other != nullptr && *other != '\0' ? other : VEK2MQTT_DEMO;
}

// Milliseconds from `since` to the arrival of the first message with the topic and payload
// that the subscriber has, or -1.
double ArrivalMs(const vek_test::TestClient& watch, const std::string& topic,
                 const std::string& payload, clock_type::time_point since) {
    const std::vector<Received> got = watch.Messages();
    const auto arrivals = watch.ArrivalTimes();
    for (size_t j = 0; j < got.size() && j < arrivals.size(); ++j) {
        if (got[j].topic == topic && got[j].payload == payload)
            return std::chrono::duration<double, std::milli>(arrivals[j] - since).count();
    }
    return -1;
}

// As ArrivalMs, after waiting up to 10 s for the message.
double WaitArrivalMs(vek_test::TestClient& watch, const std::string& topic,
                     const std::string& payload, clock_type::time_point since) {
    const bool came = watch.WaitFor(
        [&](const std::vector<Received>& got) {
            return std::any_of(got.begin(), got.end(), [&](const Received& m) {
                return m.topic == topic && m.payload == payload;
            });
        },
        10s);
    return came ? ArrivalMs(watch, topic, payload, since) : -1;
}

void SetLatencyCounters(benchmark::State& state, const std::vector<double>& latencies) {
    state.counters["p50_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["max_ms"] = Percentile(latencies, 1.0);
}

// N switches with two input modules (8 inputs each), a broker, the bridge, a subscriber.
struct Setup {
    Setup(int switches, const std::vector<std::string>& filters, int poll_ms = 200) {
        vek_sim::reset();
        settings_reset_for_testing();
        load_settings(dir.file("none.conf").c_str());
        for (int n = 0; n < switches; ++n)
            devs.push_back(vek_test::PlugSwitch({0x1000 + n, 0x46000044}));
        watch = std::make_unique<vek_test::TestClient>(broker.Port(), filters);
        watch->WaitConnected();
        availability = std::make_unique<vek_test::TestClient>(
            broker.Port(), std::vector<std::string>{"vek/bench/+/availability"});
        availability->WaitConnected();
        runner = std::make_unique<vek_test::BridgeRunner>(
            std::vector<std::string>{"--broker", broker.Url(), "--node", "bench", "--discovery",
                                     "off", "--poll-interval", std::to_string(poll_ms)},
            Bridge::Timing{});
        ok = broker.Running() && runner->Started();
    }
    ~Setup() {
        runner.reset();
        watch.reset();
        availability.reset();
        vek_sim::reset();
        settings_reset_for_testing();
    }
    // Makes the first `count` switches hang (every transfer blocks 5 s, then fails); the
    // times from the hang to their "offline" at a subscriber, in ms (-1: not within 10 s).
    std::vector<double> Hang(int count) {
        std::vector<double> offline;
        availability->Clear();
        const auto t0 = clock_type::now();
        for (int n = 0; n < count; ++n) vek_sim::set_hang(devs[static_cast<size_t>(n)], 5s);
        for (int n = 0; n < count; ++n)
            offline.push_back(WaitArrivalMs(
                *availability, "vek/bench/" + IdText(n) + "/availability", "offline", t0));
        return offline;
    }
    vek_test::TempDir dir;
    vek_test::TestBroker broker;
    std::vector<int> devs;
    std::unique_ptr<vek_test::TestClient> watch;
    std::unique_ptr<vek_test::TestClient> availability;
    std::unique_ptr<vek_test::BridgeRunner> runner;
    bool ok = false;
};

// Hangs switches (the benchmark's second argument) and notes how soon they were offline.
bool HangFor(benchmark::State& state, Setup& s) {
    const int hung = static_cast<int>(state.range(1));
    state.counters["hung"] = hung;
    if (hung == 0) return true;
    const std::vector<double> offline = s.Hang(hung);
    if (std::any_of(offline.begin(), offline.end(), [](double ms) { return ms < 0; })) {
        state.SkipWithError("a hung switch was not offline within 10 s");
        return false;
    }
    state.counters["hung_offline_max_ms"] = Percentile(offline, 1.0);
    return true;
}

void BM_InputEdgeToMessage(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    const int hung = static_cast<int>(state.range(1));
    const int poll_ms = static_cast<int>(state.range(2));
    Setup s(switches, {"vek/bench/+/input/+"}, poll_ms);
    if (!s.ok) return state.SkipWithError("broker or bridge did not start");
    // Every switch published: its first input's OFF.
    if (!s.watch->WaitFor([&](const auto& all) { return all.size() >= size_t(8 * switches); }, 60s))
        return state.SkipWithError("the switches were not published");
    if (!HangFor(state, s)) return;
    state.counters["poll_ms"] = poll_ms;

    std::mt19937 random(12345);
    std::vector<std::array<bool, 8>> on(static_cast<size_t>(switches));
    std::vector<double> latencies;
    constexpr int kPerRound = 8;
    for (auto _ : state) {
        while (latencies.size() < 1000) {
            // Edges on kPerRound different switches that answer, at once, at a random phase
            // of their polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % poll_ms));
            std::vector<int> picked(static_cast<size_t>(switches - hung));
            for (int i = hung; i < switches; ++i) picked[static_cast<size_t>(i - hung)] = i;
            std::shuffle(picked.begin(), picked.end(), random);
            picked.resize(kPerRound);
            s.watch->Clear();
            std::vector<std::pair<std::string, std::string>> wanted;
            std::vector<clock_type::time_point> sent;
            for (int n : picked) {
                const int input = static_cast<int>(random() % 8);
                bool& value = on[static_cast<size_t>(n)][static_cast<size_t>(input)];
                value = !value;
                sent.push_back(clock_type::now());
                vek_sim::set_input(s.devs[static_cast<size_t>(n)], input, value);
                wanted.emplace_back(
                    "vek/bench/" + IdText(n) + "/input/" + std::to_string(input + 4),
                    value ? "ON" : "OFF");
            }
            const bool all = s.watch->WaitFor(
                [&](const std::vector<Received>& got) {
                    for (const auto& [topic, payload] : wanted) {
                        if (std::none_of(got.begin(), got.end(), [&](const Received& m) {
                                return m.topic == topic && m.payload == payload;
                            }))
                            return false;
                    }
                    return true;
                },
                10s);
            if (!all) return state.SkipWithError("an edge was not published within 10 s");
            for (size_t i = 0; i < wanted.size(); ++i) {
                const double ms = ArrivalMs(*s.watch, wanted[i].first, wanted[i].second, sent[i]);
                if (ms >= 0) latencies.push_back(ms);
            }
        }
    }
    state.counters["edges"] = static_cast<double>(latencies.size());
    SetLatencyCounters(state, latencies);
}

void BM_SetToWire(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    const int hung = static_cast<int>(state.range(1));
    Setup s(switches, {"vek/bench/+/output/+"});
    if (!s.ok) return state.SkipWithError("broker or bridge did not start");
    if (!s.watch->WaitFor([&](const auto& all) { return all.size() >= size_t(4 * switches); }, 60s))
        return state.SkipWithError("the switches were not published");
    if (!HangFor(state, s)) return;
    // When each switch last got a command 28 (outputs switched), by device number.
    std::vector<std::atomic<int64_t>> wire(static_cast<size_t>(switches) + 1);
    vek_sim::set_transfer_observer([&wire](int dev, const vek_sim::Transfer& t) {
        if (t.kind == vek_sim::TransferKind::SendFeature && t.report_id == 4 && t.data.size() > 1 &&
            t.data[1] == 28 && dev > 0 && static_cast<size_t>(dev) < wire.size())
            wire[static_cast<size_t>(dev)] = clock_type::now().time_since_epoch().count();
    });
    std::mt19937 random(2468);
    std::vector<std::array<bool, 4>> on(static_cast<size_t>(switches));
    std::vector<double> latencies;
    for (auto _ : state) {
        while (latencies.size() < 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
            const int n = hung + static_cast<int>(random() % (switches - hung));
            const int line = static_cast<int>(random() % 4);
            bool& value = on[static_cast<size_t>(n)][static_cast<size_t>(line)];
            value = !value;
            const int dev = s.devs[static_cast<size_t>(n)];
            std::atomic<int64_t>& sent_at = wire[static_cast<size_t>(dev)];
            const int64_t before = sent_at.load();
            const auto sent = clock_type::now();
            s.watch->Publish("vek/bench/" + IdText(n) + "/output/" + std::to_string(line) + "/set",
                             value ? "ON" : "OFF");
            const auto give_up = sent + 10s;
            while (sent_at.load() == before && clock_type::now() < give_up)
                std::this_thread::sleep_for(1ms);
            if (sent_at.load() == before) {
                vek_sim::set_transfer_observer(nullptr);
                return state.SkipWithError("a set did not reach the wire within 10 s");
            }
            const clock_type::time_point at{clock_type::duration(sent_at.load())};
            latencies.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
        }
    }
    vek_sim::set_transfer_observer(nullptr);
    state.counters["commands"] = static_cast<double>(latencies.size());
    SetLatencyCounters(state, latencies);
}

void BM_SetToConfirmedState(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    Setup s(switches, {"vek/bench/+/output/+"});
    if (!s.ok) return state.SkipWithError("broker or bridge did not start");
    if (!s.watch->WaitFor([&](const auto& all) { return all.size() >= size_t(4 * switches); }, 60s))
        return state.SkipWithError("the switches were not published");
    std::mt19937 random(54321);
    std::vector<std::array<bool, 4>> on(static_cast<size_t>(switches));
    std::vector<double> latencies;
    for (auto _ : state) {
        while (latencies.size() < 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
            const int n = static_cast<int>(random() % switches);
            const int line = static_cast<int>(random() % 4);
            bool& value = on[static_cast<size_t>(n)][static_cast<size_t>(line)];
            value = !value;
            const std::string topic = "vek/bench/" + IdText(n) + "/output/" + std::to_string(line);
            const std::string payload = value ? "ON" : "OFF";
            s.watch->Clear();
            const auto sent = clock_type::now();
            s.watch->Publish(topic + "/set", payload);
            const double ms = WaitArrivalMs(*s.watch, topic, payload, sent);
            if (ms < 0) return state.SkipWithError("a set was not confirmed within 10 s");
            latencies.push_back(ms);
        }
    }
    state.counters["commands"] = static_cast<double>(latencies.size());
    SetLatencyCounters(state, latencies);
}

void BM_PlugAndPull(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    Setup s(switches, {"vek/bench/+/availability"});
    if (!s.ok) return state.SkipWithError("broker or bridge did not start");
    if (!s.watch->WaitFor([&](const auto& all) { return all.size() >= size_t(switches); }, 60s))
        return state.SkipWithError("the switches were not published");
    const std::string topic = "vek/bench/" + Topics::IdText(0x2000) + "/availability";
    // The time from `change` until the subscriber has the payload on the topic, in ms; or -1.
    const auto time_to = [&](const std::function<void()>& change, const char* payload) {
        s.watch->Clear();
        const auto t0 = clock_type::now();
        change();
        return WaitArrivalMs(*s.watch, topic, payload, t0);
    };
    std::mt19937 random(777);
    std::vector<double> plugged, pulled;
    int dev = -1;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round) {
            // At a random moment of the bus watcher's one-second look and of the tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
            const double in = time_to(
                [&] {
                    if (dev < 0)
                        dev = vek_test::PlugSwitch({0x2000, 0x46000044});
                    else
                        vek_sim::replug(dev);
                },
                "online");
            if (in < 0) return state.SkipWithError("a switch plugged in was not online in 10 s");
            plugged.push_back(in);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
            const double out = time_to([&] { vek_sim::unplug(dev); }, "offline");
            if (out < 0) return state.SkipWithError("a switch pulled out was not offline in 10 s");
            pulled.push_back(out);
        }
    }
    state.counters["plugs"] = static_cast<double>(plugged.size());
    state.counters["online_p50_ms"] = Percentile(plugged, 0.5);
    state.counters["online_max_ms"] = Percentile(plugged, 1.0);
    state.counters["offline_p50_ms"] = Percentile(pulled, 0.5);
    state.counters["offline_max_ms"] = Percentile(pulled, 1.0);
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stod(f);
        if (i == 15) {
            stime = std::stod(f);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The demo program with the node NAME, its switches from NAME.scenario and its settings from
// NAME.conf in the folder, its output in demo.out there.
pid_t StartDemo(const vek_test::TempDir& dir, const vek_test::TestBroker& broker,
                const std::string& name) {
    const std::string out = dir.file("demo.out");
    const std::string url = broker.Url();
    const std::string sc = dir.file(name + ".scenario");
    const std::string conf = dir.file(name + ".conf");
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(DemoPath(), DemoPath(), "--scenario", sc.c_str(), "--broker", url.c_str(), "--node",
              name.c_str(), conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void BM_Quiet(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    const int poll_ms = static_cast<int>(state.range(1));
    const char* env = std::getenv("VEK_BENCH_IDLE_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 30;
    vek_test::TempDir dir;
    vek_test::TestBroker broker;
    if (!broker.Running()) return state.SkipWithError("broker did not start");
    std::string scenario;
    for (int n = 0; n < switches; ++n)
        scenario += "[Device s" + std::to_string(n) + "]\nid = " + IdText(n) +
                    "\nslot0 = input\nslot1 = output\n";
    vek_test::write_file(dir.file("quiet.scenario"), scenario);
    vek_test::write_file(dir.file("quiet.conf"),
                         "[MQTT]\nPollInterval = " + std::to_string(poll_ms) + "\n");
    vek_test::TestClient watch(broker.Port(), {"vek/#", "homeassistant/#"});
    watch.WaitConnected();

    const pid_t pid = StartDemo(dir, broker, "quiet");
    // The start-up burst: every switch published; then the burst has ended once nothing
    // came for two seconds.
    const std::string last = "vek/quiet/" + IdText(switches - 1) + "/availability";
    watch.WaitFor(
        [&](const auto& all) {
            return std::any_of(all.begin(), all.end(),
                               [&](const Received& m) { return m.topic == last; });
        },
        60s);
    for (size_t before = watch.Messages().size();;) {
        std::this_thread::sleep_for(2s);
        const size_t now = watch.Messages().size();
        if (now == before) break;
        before = now;
    }
    double cpu = 0;
    size_t messages = 0;
    for (auto _ : state) {
        const size_t m0 = watch.Messages().size();
        const double c0 = CpuSeconds(pid);
        const auto t0 = clock_type::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
        cpu = (CpuSeconds(pid) - c0) / elapsed * 100.0;
        messages = watch.Messages().size() - m0;
        state.SetIterationTime(elapsed);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    state.counters["cpu_percent"] = cpu;
    state.counters["messages_per_minute"] = static_cast<double>(messages) * 60.0 / seconds;
    state.counters["poll_ms"] = poll_ms;
}

// What /proc says of this process now.
struct Usage {
    double threads = 0;
    double fds = 0;
    double rss_kb = 0;
};

Usage UsageNow() {
    Usage u;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::stod(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::stod(line.substr(6));
    }
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) u.fds += 1;
        closedir(folder);
        u.fds -= 3;  // ".", ".." and the folder's own descriptor
    }
    return u;
}

void BM_BridgeSoak(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    const char* env = std::getenv("VEK_BENCH_SOAK_SECONDS");
    const int seconds = std::max(60, env ? std::atoi(env) : 600);
    Setup s(switches, {"vek/bench/+/input/+"});
    if (!s.ok) return state.SkipWithError("broker or bridge did not start");
    if (!s.watch->WaitFor([&](const auto& all) { return all.size() >= size_t(8 * switches); }, 60s))
        return state.SkipWithError("the switches were not published");
    if (!HangFor(state, s)) return;
    const int hung = static_cast<int>(state.range(1));
    std::vector<Usage> samples;
    std::mt19937 random(97531);
    std::vector<std::array<bool, 8>> on(static_cast<size_t>(switches));
    for (auto _ : state) {
        const auto start = clock_type::now();
        auto next_sample = start + 30s;
        while (clock_type::now() - start < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(1s);
            const int n = hung + static_cast<int>(random() % (switches - hung));
            const int input = static_cast<int>(random() % 8);
            bool& value = on[static_cast<size_t>(n)][static_cast<size_t>(input)];
            value = !value;
            vek_sim::set_input(s.devs[static_cast<size_t>(n)], input, value);
            // The subscriber's and the emulator's transfer logs are kept short, so that
            // their growth (theirs, not the bridge's) stays out of the memory figures.
            s.watch->Clear();
            for (int dev : s.devs) vek_sim::clear_log(dev);
            if (clock_type::now() >= next_sample) {
                samples.push_back(UsageNow());
                next_sample += 10s;
            }
        }
    }
    if (samples.size() < 2) return state.SkipWithError("too few samples");
    const auto most = [&](double Usage::*field) {
        double m = 0;
        for (const Usage& u : samples) m = std::max(m, u.*field);
        return m;
    };
    state.counters["threads_first"] = samples.front().threads;
    state.counters["threads_last"] = samples.back().threads;
    state.counters["threads_most"] = most(&Usage::threads);
    state.counters["fds_first"] = samples.front().fds;
    state.counters["fds_last"] = samples.back().fds;
    state.counters["fds_most"] = most(&Usage::fds);
    state.counters["rss_first_kb"] = samples.front().rss_kb;
    state.counters["rss_last_kb"] = samples.back().rss_kb;
    state.counters["rss_most_kb"] = most(&Usage::rss_kb);
    state.counters["seconds"] = seconds;
}

// The resident set of a process now and at its peak (VmRSS, VmHWM), in MB.
std::pair<double, double> MemoryMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    double rss = 0, peak = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        fields >> key >> kb;
        if (key == "VmRSS:") rss = kb / 1024.0;
        if (key == "VmHWM:") peak = kb / 1024.0;
    }
    return {rss, peak};
}

// Waits until the subscriber has had nothing for two seconds.
void WaitQuiet(vek_test::TestClient& watch) {
    for (size_t before = watch.Messages().size();;) {
        std::this_thread::sleep_for(2s);
        const size_t now = watch.Messages().size();
        if (now == before) return;
        before = now;
    }
}

void BM_BirthStorm(benchmark::State& state) {
    const int switches = static_cast<int>(state.range(0));
    const int births = 300;
    vek_test::TempDir dir;
    vek_test::TestBroker broker;
    if (!broker.Running()) return state.SkipWithError("broker did not start");
    std::string scenario;
    for (int n = 0; n < switches; ++n)
        scenario += "[Device s" + std::to_string(n) + "]\nid = " + IdText(n) +
                    "\nslot0 = input\nslot1 = output\n";
    vek_test::write_file(dir.file("storm.scenario"), scenario);
    vek_test::write_file(dir.file("storm.conf"), "");
    vek_test::TestClient watch(broker.Port(), {"vek/#", "homeassistant/#"});
    watch.WaitConnected();

    const pid_t pid = StartDemo(dir, broker, "storm");
    const std::string last = "vek/storm/" + IdText(switches - 1) + "/availability";
    watch.WaitFor(
        [&](const auto& all) {
            return std::any_of(all.begin(), all.end(),
                               [&](const Received& m) { return m.topic == last; });
        },
        60s);
    WaitQuiet(watch);
    vek_test::TestClient home_assistant(broker.Port(), {});
    home_assistant.WaitConnected();
    const std::string command = "vek/storm/" + IdText(0) + "/output/2";
    for (auto _ : state) {
        const auto [rss0, peak0] = MemoryMb(pid);
        const double cpu0 = CpuSeconds(pid);
        watch.Clear();
        for (int i = 0; i < births; ++i)
            home_assistant.Publish("homeassistant/status", "online", false, 0);
        const auto sent = clock_type::now();
        home_assistant.Publish(command + "/set", "ON");
        const double ms = WaitArrivalMs(watch, command, "ON", sent);
        if (ms < 0) return state.SkipWithError("the command was not confirmed within 10 s");
        // The bridge paces birth republishes (one per 10 s): a storm's second republish, if
        // it makes one, comes up to 10 s after the first, so the storm is over only once
        // that time has passed and nothing came for two seconds.
        std::this_thread::sleep_for(sent + 12s - clock_type::now());
        WaitQuiet(watch);
        const auto [rss1, peak1] = MemoryMb(pid);
        const std::vector<Received> got = watch.Messages();
        const auto arrivals = watch.ArrivalTimes();
        double last_republish_ms = 0;
        for (size_t j = 0; j < got.size() && j < arrivals.size(); ++j) {
            if (got[j].topic == "vek/storm/status")
                last_republish_ms =
                    std::chrono::duration<double, std::milli>(arrivals[j] - sent).count();
        }
        state.counters["last_republish_ms"] = last_republish_ms;
        state.counters["command_ms"] = ms;
        state.counters["rss_before_mb"] = rss0;
        state.counters["rss_after_mb"] = rss1;
        state.counters["peak_before_mb"] = peak0;
        state.counters["peak_after_mb"] = peak1;
        state.counters["cpu_s"] = CpuSeconds(pid) - cpu0;
        state.counters["republishes"] =
            static_cast<double>(std::count_if(got.begin(), got.end(), [](const Received& m) {
                return m.topic == "vek/storm/status";
            }));
        state.counters["messages"] = static_cast<double>(got.size());
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

BENCHMARK(BM_InputEdgeToMessage)
    ->Args({16, 0, 200})
    ->Args({16, 1, 200})
    ->Args({16, 4, 200})
    ->Args({64, 0, 200})
    ->Args({64, 0, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetToWire)
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({16, 4})
    ->Args({64, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetToConfirmedState)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlugAndPull)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quiet)->Args({64, 200})->Args({64, 50})->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_BridgeSoak)->Args({16, 4})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BirthStorm)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
