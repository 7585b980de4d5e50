// The window's event loop while one of eight switches does not answer: the device list as
// the program makes it (the window's answer bound, the enumerating bus watcher), the
// scrolled list of panels in a shown frame, the 200 ms polling timer, and a probe timer that
// fires every 5 ms and notes each gap between two of its firings. A gap is a time in which
// the GUI thread did nothing else: it was blocked.
//
//   BM_EventLoopGaps/<picture>   over VEK_BENCH_GAP_SECONDS (default 60) from the first
//                                scan on: the largest gap, the largest of the others, and
//                                how many gaps were over 100 ms; the transfers the GUI
//                                thread made to the switch. Picture 0: none stalls; 1: one
//                                hangs (every transfer blocks 5 s, then fails); 2: one
//                                answers every transfer after 300 ms.
//   BM_WindowSoak/<picture>      the same run over VEK_BENCH_SOAK_SECONDS (default 600):
//                                the process's threads, open file descriptors and resident
//                                memory, sampled every 10 s from 30 s on; first, last, most.
//
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_settings.h"
#include "scrolled_device_list.h"
#include "vek_app.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSwitches = 8;

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

// Dispatches what the toolkit has pending now, idle processing (deferred deletes) included.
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

int seconds_from(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

std::string settings_file() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/vek-window-bench-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        return std::string(dir != nullptr ? dir : "/tmp") + "/vekmonitor.conf";
    }();
    return path;
}

// Eight switches, an input module in each; switch 1 is the one that stalls.
void plug_switches(int picture) {
    vek_sim::reset();
    for (int i = 0; i < kSwitches; ++i) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = 0x3000 + i;
        spec.firmware.hw_word = 0x460000F4;
        spec.firmware.eeprom_hw_word = 0x460000F4;
        if (i == 0 && picture == 1) spec.hang_ms = 5000;
        if (i == 0 && picture == 2) spec.delay_ms = 300;
        vek_sim::plug(spec);
    }
}

// Notes the gaps between the firings of a fast timer on the GUI thread: the longest few and
// how many were over 100 ms. A list of every gap (200 a second) would grow by 1.6 kB a
// second and show in the soak's memory figures as if the window grew.
class GapProbe : public wxTimer {
  public:
    void Notify() override {
        const Clock::time_point now = Clock::now();
        if (last != Clock::time_point{}) {
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            if (gap > 100) ++over_100ms;
            longest.push_back(gap);
            std::sort(longest.begin(), longest.end(), std::greater<>());
            if (longest.size() > kKept) longest.pop_back();
        }
        last = now;
    }
    static constexpr size_t kKept = 4;
    std::vector<double> longest;  // longest first
    int over_100ms = 0;
    Clock::time_point last{};
};

class EndLoop : public wxTimer {
  public:
    explicit EndLoop(wxEventLoopBase* to_end) : loop(to_end) {}
    void Notify() override { loop->Exit(); }

  private:
    wxEventLoopBase* loop;
};

// What /proc says of this process now.
struct Usage {
    double threads = 0;
    double fds = 0;
    double rss_kb = 0;
};

Usage usage_now() {
    Usage u;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::stod(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::stod(line.substr(6));
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) u.fds += 1;
        closedir(dir);
        u.fds -= 3;  // ".", ".." and the folder's own descriptor
    }
    return u;
}

// Calls the function at each firing, on the GUI thread.
class Sampler : public wxTimer {
  public:
    explicit Sampler(std::function<void()> take) : sample(std::move(take)) {}
    void Notify() override { sample(); }

  private:
    std::function<void()> sample;
};

struct Run {
    std::vector<double> longest_gaps;  // longest first
    int gaps_over_100ms = 0;
    int gui_transfers_to_stalled = 0;
    bool stalled_left_out = false;
    std::vector<Usage> samples;
};

// The window over `seconds`; samples /proc every 10 s from 30 s on when asked.
Run run_window(int picture, int seconds, bool sample_usage) {
    settings_reset_for_testing();
    load_settings(settings_file().c_str());
    plug_switches(picture);
    Run run;
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<int> gui_transfers{0};
    vek_sim::set_transfer_observer([&](int dev, const vek_sim::Transfer&) {
        if (dev == 1 && std::this_thread::get_id() == gui) ++gui_transfers;
    });

    auto devices = std::make_unique<VekDevList>();
    devices->SetBusWatcher(VekBusWatcher::CreateEnumerating());
    devices->SetAnswerBound(kAnswerBound);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxPoint(0, 0), wxSize(600, 300));
    auto* list = new ScrolledDeviceList(frame, wxID_ANY, devices.get());
    devices->SetCtrlsetCollection(list);
    frame->Show();

    wxEventLoop loop;
    PollingTimer ticks(devices.get(), kPollInterval);
    GapProbe probe;
    EndLoop end(&loop);
    Sampler sampler([&] { run.samples.push_back(usage_now()); });
    // As the program: the first scan once the loop runs, then the timer.
    // From 30 s on, every 10 s.
    Sampler starter([&] {
        run.samples.push_back(usage_now());
        sampler.Start(10000);
    });
    // The emulator's transfer logs are kept short, so that their growth (theirs, not the
    // program's) stays out of the memory figures.
    Sampler clear_logs([] {
        for (int dev = 1; dev <= kSwitches; ++dev) vek_sim::clear_log(dev);
    });
    // The probe first, then (a little later, from the running loop) the first scan, as the
    // program makes it, and the polling timer.
    Sampler first_scan([&] {
        devices->Rescan(false);
        ticks.StartPolling();
    });
    wxTheApp->CallAfter([&] {
        probe.last = Clock::now();
        probe.Start(5);
        end.StartOnce(seconds * 1000);
        if (sample_usage) starter.StartOnce(30000);
        first_scan.StartOnce(100);
        clear_logs.Start(1000);
    });
    {
        wxEventLoopActivator activate(&loop);
        loop.Run();
    }
    ticks.Stop();
    probe.Stop();
    sampler.Stop();
    starter.Stop();
    first_scan.Stop();
    clear_logs.Stop();
    run.longest_gaps = probe.longest;
    run.gaps_over_100ms = probe.over_100ms;
    run.gui_transfers_to_stalled = gui_transfers.load();
    run.stalled_left_out = devices->NotAnswering().count("sim/1") == 1;
    vek_sim::set_transfer_observer(nullptr);
    frame->Destroy();
    pump_pending();
    // Lets the prober's look end (a hung transfer fails at once on a reset), then goes.
    vek_sim::reset();
    devices.reset();
    return run;
}

void BM_EventLoopGaps(benchmark::State& state) {
    const int picture = static_cast<int>(state.range(0));
    const int seconds = seconds_from("VEK_BENCH_GAP_SECONDS", 60);
    Run run;
    for (auto _ : state) run = run_window(picture, seconds, false);
    const std::vector<double>& gaps = run.longest_gaps;
    state.counters["largest_gap_ms"] = gaps.empty() ? 0 : gaps[0];
    state.counters["next_gap_ms"] = gaps.size() < 2 ? 0 : gaps[1];
    state.counters["gaps_over_100ms"] = run.gaps_over_100ms;
    state.counters["gui_transfers_to_it"] = run.gui_transfers_to_stalled;
    state.counters["left_out"] = run.stalled_left_out ? 1 : 0;
    state.counters["seconds"] = seconds;
}

void BM_WindowSoak(benchmark::State& state) {
    const int picture = static_cast<int>(state.range(0));
    const int seconds = std::max(60, seconds_from("VEK_BENCH_SOAK_SECONDS", 600));
    Run run;
    for (auto _ : state) run = run_window(picture, seconds, true);
    if (run.samples.size() < 2) return state.SkipWithError("too few samples");
    const auto most = [&](double Usage::*field) {
        double m = 0;
        for (const Usage& u : run.samples) m = std::max(m, u.*field);
        return m;
    };
    state.counters["threads_first"] = run.samples.front().threads;
    state.counters["threads_last"] = run.samples.back().threads;
    state.counters["threads_most"] = most(&Usage::threads);
    state.counters["fds_first"] = run.samples.front().fds;
    state.counters["fds_last"] = run.samples.back().fds;
    state.counters["fds_most"] = most(&Usage::fds);
    state.counters["rss_first_kb"] = run.samples.front().rss_kb;
    state.counters["rss_last_kb"] = run.samples.back().rss_kb;
    state.counters["rss_most_kb"] = most(&Usage::rss_kb);
    state.counters["samples"] = static_cast<double>(run.samples.size());
    state.counters["seconds"] = seconds;
}

}  // namespace

BENCHMARK(BM_EventLoopGaps)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSoak)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(settings_file()).parent_path(), ec);
    wxEntryCleanup();
    return 0;
}
