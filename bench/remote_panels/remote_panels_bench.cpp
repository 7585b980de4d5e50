// The window watching a building: 10 bridges (vek2mqtt-demo processes, nodes n0..n9, 64
// emulated switches each with an input module and an output module, the product's tick),
// a Mosquitto with default limits on 127.0.0.1, and in this process the scrolled device
// list with 640 Always-shown local Ids (no switch plugged: unpaired panels, seen before with
// the same modules, so that they have the remote panels' controls) and the remote panels,
// as the window sets them up, the event loop running as the window's own does (with its
// poll of the local switches every 200 ms; nothing of the benchmark wakes it):
//   BM_RemotePanels/start    the first scan's 640 local panels, from the scan to the list
//                            shown; then, in the building already published, from the
//                            client's start to 640 remote panels shown and connected below
//                            them (wall and CPU of this process for each, and their ratio)
//   BM_RemotePanels/edge     an input edge in a bridge's emulator (its control socket) to
//                            the lit indicator of the panel: p50/p99 of 300 edges on random
//                            switches (the bridge's 200 ms tick is in it)
//   BM_RemotePanels/click    a toggle click to the switch's confirmed answer in the panel:
//                            p50/p99 of 300 clicks
//   BM_RemotePanels/idle     CPU of this process (GUI thread and the client's threads) over
//                            the idle stretch with the 640 quiet remote panels, as a share
//                            of one core (VEK_BENCH_IDLE_SECONDS, default 30)
//   BM_RemotePanels/close    the window closed with its 640 local and 640 remote panels,
//                            until the frame is gone (last: it closes the window)
// Needs a display (xvfb-run). One iteration each; the figures are counters.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "child_process.h"
#include "device_settings.h"
#include "remote_options.h"
#include "remote_panels.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "test_support.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int kBridges = 10;
constexpr int kSwitches = 64;

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

void pump_pending() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int i = 0; i < 50; ++i) {
        if (loop != nullptr) {
            while (loop->Pending()) loop->Dispatch();
        }
        wxTheApp->ProcessPendingEvents();
        if (loop == nullptr || !loop->Pending()) break;
    }
    wxTheApp->ProcessIdle();
}

// Runs the event loop as the window's own does, with nothing of this benchmark waking it:
// the condition is looked at each time the loop has handled what came and goes idle.
// settle: once it holds, the loop goes on until the toolkit has drawn and gone idle again.
// False when the bound passes first.
bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds bound,
               bool settle = false) {
    if (cond() && !settle) return true;
    wxEventLoop loop;
    bool held = false;
    bool ok = false;
    wxTimer deadline;
    deadline.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    const auto on_idle = [&](wxIdleEvent& event) {
        event.Skip();
        if (ok) return;
        if (held) {
            ok = true;
            loop.Exit();
        } else if (cond()) {
            held = true;
            if (!settle) {
                ok = true;
                loop.Exit();
            } else {
                event.RequestMore();
            }
        }
    };
    wxTheApp->Bind(wxEVT_IDLE, on_idle);
    deadline.StartOnce(static_cast<int>(bound.count()));
    wxWakeUpIdle();
    loop.Run();
    deadline.Stop();
    wxTheApp->Unbind(wxEVT_IDLE, on_idle);
    return ok;
}

double Ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1,
                      static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

std::string Hex(int id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
    return buf;
}

// Waits until the bridges have published every switch, described and online, as a window
// that starts in a running building finds them.
class BuildingWatch : public RemoteListener {
  public:
    bool WaitForAll(const RemoteOptions& options, size_t count, std::chrono::seconds bound) {
        RemoteClient::Config config;
        config.options = options;
        RemoteClient client(config, this, nullptr);
        std::string error;
        if (!client.Start(&error)) return false;
        std::unique_lock<std::mutex> lock(mutex);
        const bool all = changed.wait_for(lock, bound, [&] { return ready.size() >= count; });
        lock.unlock();
        client.Stop();
        return all;
    }

  private:
    void OnSwitchChanged(const RemoteSwitch& now, const RemoteChange&) override {
        const std::lock_guard<std::mutex> lock(mutex);
        if (now.described && now.Connected()) ready.insert({now.node, now.id});
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::pair<std::string, int32_t>> ready;
};

// The building and the window's list, set up once for every figure.
struct Building {
    vek_test::TempDir dir;
    std::unique_ptr<vek_test::TestBroker> broker;
    std::vector<std::unique_ptr<vek_test::ChildProcess>> bridges;
    std::vector<std::string> socks;
    std::unique_ptr<VekDevList> devices;
    wxTimer poll_tick;  // the window's poll of its switches, every 200 ms
    wxFrame* frame = nullptr;
    ScrolledDeviceList* list = nullptr;
    std::unique_ptr<RemotePanels> remote;
    int failures = 0;
    double local_ms = 0;  // the 640 local panels, from the first scan to the list shown
    double local_cpu_ms = 0;
    double start_ms = 0;
    double start_cpu_ms = 0;
    int start_drains = 0;
    int start_layouts = 0;  // of the whole column
    std::string error;

    bool Ready() const { return error.empty(); }

    Building() {
        vek_sim::reset();
        settings_reset_for_testing();
        std::string local;
        // The local switches were seen with the modules of the remote ones, so that their
        // panels have the same controls.
        for (int n = 0; n < kBridges * kSwitches; ++n)
            local += "[Device " + Hex(0x2000 + n) +
                     "]\nShow = Always\nModule0 = input\nModule1 = output\n";
        vek_test::write_file(dir.file("vekmonitor.conf"), local);
        load_settings(dir.file("vekmonitor.conf").c_str());
        devices = std::make_unique<VekDevList>();
        poll_tick.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { devices->Poll(); });
        frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxPoint(0, 0), wxSize(700, 900));
        list = new ScrolledDeviceList(frame, wxID_ANY, devices.get());
        devices->SetCtrlsetCollection(list);
        frame->Show();
        pump_pending();
        {
            const double cpu0 = ProcessCpuSeconds();
            const auto t0 = clock_type::now();
            devices->Rescan(false);
            poll_tick.Start(200);
            run_until([] { return true; }, 60s, true);
            local_ms = Ms(clock_type::now() - t0);
            local_cpu_ms = (ProcessCpuSeconds() - cpu0) * 1000;
        }

        broker = std::make_unique<vek_test::TestBroker>();
        if (!broker->Running()) {
            error = "the broker did not start";
            return;
        }
        vek_test::write_file(dir.file("empty.conf"), "");
        for (int b = 0; b < kBridges; ++b) {
            std::string node = "n";
            node += std::to_string(b);
            socks.push_back(dir.file(node + ".sock"));
            std::string scenario = "[Bus]\ncontrol = " + socks.back() + "\n";
            for (int n = 0; n < kSwitches; ++n)
                scenario += "[Device s" + std::to_string(n) + "]\nid = " + Hex(0x1000 + n) +
                            "\nslot0 = input\nslot1 = output\n";
            vek_test::write_file(dir.file(node + ".scenario"), scenario);
            bridges.push_back(std::make_unique<vek_test::ChildProcess>(
                std::vector<std::string>{VEK2MQTT_DEMO, "--scenario", dir.file(node + ".scenario"),
                                         "--broker", broker->Url(), "--node", node, "--discovery",
                                         "off", dir.file("empty.conf")},
                dir.file(node + ".out")));
        }

        RemotePanelsSetup setup;
        if (!remote_resolve_options(nullptr, {{"Broker", broker->Url()}}, &setup.options, &error))
            return;
        setup.on_failure = [this](const std::string&, const std::string&) { ++failures; };
        if (!BuildingWatch().WaitForAll(setup.options, size_t(kBridges * kSwitches), 120s)) {
            error = "the bridges did not publish their 640 switches";
            return;
        }
        remote = std::make_unique<RemotePanels>(list, devices.get(), setup);
        const int layouts0 = list->ColumnLayouts();
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = clock_type::now();
        if (!remote->Start(&error)) return;
        const auto all_connected = [this] {
            if (remote->Shown().size() != size_t(kBridges * kSwitches)) return false;
            for (const auto& [node, id] : remote->Shown()) {
                SingleDevicePanel* panel = remote->PanelFor(node, id);
                if (!remote->Connected({node, id}) || panel->GetInputIndicator(0) == nullptr)
                    return false;
            }
            return true;
        };
        if (!run_until(all_connected, 180s, true)) {
            error = "the 640 remote panels did not all come";
            return;
        }
        start_ms = Ms(clock_type::now() - t0);
        start_cpu_ms = (ProcessCpuSeconds() - cpu0) * 1000;
        start_drains = remote->Drains();
        start_layouts = list->ColumnLayouts() - layouts0;
    }

    // Closes the window as the program does: the remote panels' client and panels first,
    // then the frame with every panel. The time until the frame is gone.
    double Close() {
        const auto t0 = clock_type::now();
        remote.reset();
        wxWeakRef<wxFrame> gone(frame);
        frame->Destroy();
        frame = nullptr;
        poll_tick.Stop();
        run_until([&] { return !gone; }, 600s);
        return Ms(clock_type::now() - t0);
    }

    ~Building() {
        if (frame != nullptr) Close();
        bridges.clear();
        broker.reset();
        devices.reset();
        vek_sim::reset();
    }

    SingleDevicePanel* Panel(int bridge, int sw) const {
        std::string node = "n";  // appended: GCC 12 warns falsely of "n" + string
        node += std::to_string(bridge);
        return remote->PanelFor(node, 0x1000 + sw);
    }
};

Building* building = nullptr;

Building& TheBuilding() {
    if (building == nullptr) building = new Building();
    return *building;
}

void BM_RemotePanels_Start(benchmark::State& state) {
    Building& b = TheBuilding();
    if (!b.Ready()) return state.SkipWithError(b.error.c_str());
    for (auto _ : state) {
    }
    state.counters["local_panels"] = static_cast<double>(b.list->ControlSets().size());
    state.counters["remote_panels"] = static_cast<double>(b.remote->Shown().size());
    state.counters["wall_ms"] = b.start_ms;
    state.counters["cpu_ms"] = b.start_cpu_ms;
    state.counters["local_wall_ms"] = b.local_ms;
    state.counters["local_cpu_ms"] = b.local_cpu_ms;
    state.counters["ratio"] = b.local_ms > 0 ? b.start_ms / b.local_ms : 0;
    state.counters["queue_takes"] = b.start_drains;
    state.counters["column_layouts"] = b.start_layouts;
}

void BM_RemotePanels_Edge(benchmark::State& state) {
    Building& b = TheBuilding();
    if (!b.Ready()) return state.SkipWithError(b.error.c_str());
    std::mt19937 random(7);
    std::vector<double> times;
    for (auto _ : state) {
        for (int n = 0; n < 300; ++n) {
            const int bridge = static_cast<int>(random() % kBridges);
            const int sw = static_cast<int>(random() % kSwitches);
            const int input = static_cast<int>(random() % 4);
            SingleDevicePanel* panel = b.Panel(bridge, sw);
            wxGauge* indicator = panel->GetInputIndicator(input);
            const std::string dev = std::to_string(sw + 1) + " " + std::to_string(input);
            // The last edge was seen right after a poll of its bridge: the next one falls at
            // a random point of the bridges' 200 ms tick, as edges in a building do.
            run_until([] { return false; }, std::chrono::milliseconds(random() % 200));
            const auto t0 = clock_type::now();
            vek_test::sim_control(b.socks[static_cast<size_t>(bridge)], "input " + dev + " on");
            if (!run_until([&] { return indicator->GetValue() == 100; }, 10s))
                return state.SkipWithError("an edge did not reach its indicator");
            times.push_back(Ms(clock_type::now() - t0));
            vek_test::sim_control(b.socks[static_cast<size_t>(bridge)], "input " + dev + " off");
            if (!run_until([&] { return indicator->GetValue() == 0; }, 10s))
                return state.SkipWithError("an edge did not go out");
        }
    }
    state.counters["edges"] = static_cast<double>(times.size());
    state.counters["p50_ms"] = Percentile(times, 0.5);
    state.counters["p99_ms"] = Percentile(times, 0.99);
}

void BM_RemotePanels_Click(benchmark::State& state) {
    Building& b = TheBuilding();
    if (!b.Ready()) return state.SkipWithError(b.error.c_str());
    std::mt19937 random(11);
    std::vector<double> times;
    const int failures_before = b.failures;
    for (auto _ : state) {
        for (int n = 0; n < 300; ++n) {
            const int bridge = static_cast<int>(random() % kBridges);
            const int sw = static_cast<int>(random() % kSwitches);
            const int line = static_cast<int>(random() % 4);
            wxToggleButton* toggle = b.Panel(bridge, sw)->GetOutputToggle(line);
            const bool on = !toggle->GetValue();
            const auto t0 = clock_type::now();
            toggle->SetValue(on);
            wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
            event.SetEventObject(toggle);
            event.SetInt(on ? 1 : 0);
            toggle->HandleWindowEvent(event);
            if (!run_until([&] { return b.remote->RequestsOut() == 0; }, 10s))
                return state.SkipWithError("a click was not answered");
            times.push_back(Ms(clock_type::now() - t0));
            if (toggle->GetValue() != on) return state.SkipWithError("a click was not carried out");
        }
    }
    state.counters["clicks"] = static_cast<double>(times.size());
    state.counters["failed"] = b.failures - failures_before;
    state.counters["p50_ms"] = Percentile(times, 0.5);
    state.counters["p99_ms"] = Percentile(times, 0.99);
}

void BM_RemotePanels_Idle(benchmark::State& state) {
    Building& b = TheBuilding();
    if (!b.Ready()) return state.SkipWithError(b.error.c_str());
    int seconds = 30;
    if (const char* s = std::getenv("VEK_BENCH_IDLE_SECONDS")) seconds = std::max(1, std::atoi(s));
    // What the clicks and edges left pending settles first.
    run_until([] { return false; }, 2s);
    double cpu = 0;
    int drains = 0;
    for (auto _ : state) {
        const int drains0 = b.remote->Drains();
        const double cpu0 = ProcessCpuSeconds();
        wxEventLoop loop;
        wxTimer stop;
        stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
        stop.StartOnce(seconds * 1000);
        loop.Run();
        cpu = ProcessCpuSeconds() - cpu0;
        drains = b.remote->Drains() - drains0;
    }
    state.counters["seconds"] = seconds;
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["queue_takes"] = drains;
}

void BM_RemotePanels_Close(benchmark::State& state) {
    Building& b = TheBuilding();
    if (!b.Ready()) return state.SkipWithError(b.error.c_str());
    double close_ms = 0;
    for (auto _ : state) close_ms = b.Close();
    state.counters["close_ms"] = close_ms;
}

BENCHMARK(BM_RemotePanels_Start)
    ->Name("BM_RemotePanels/start")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemotePanels_Edge)
    ->Name("BM_RemotePanels/edge")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemotePanels_Click)
    ->Name("BM_RemotePanels/click")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemotePanels_Idle)
    ->Name("BM_RemotePanels/idle")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Last: it closes the window.
BENCHMARK(BM_RemotePanels_Close)
    ->Name("BM_RemotePanels/close")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    wxApp::SetInstance(new BenchApp());
    int wx_argc = 1;
    char* wx_argv[] = {argv[0], nullptr};
    if (!wxEntryStart(wx_argc, wx_argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxTheApp->SetExitOnFrameDelete(false);
    {
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        benchmark::RunSpecifiedBenchmarks();
        delete building;
        building = nullptr;
    }
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
