// Start-up time and idle CPU of the windowed program, next to a bare toolkit frame.
//
// Start-up: time from fork/exec until the program is shown and responsive: its main window
// is mapped on the X display (seen as a MapNotify on the root window for a top-level window
// with the expected title), and its event loop has come to rest with every panel of the
// first scan in the list (a probe inside the program writes one byte to file descriptor 3
// at the first idle event at which that holds). The programs timed are this same binary
// started with --program (the demo's start-up: the emulator with a scenario, then the
// program's own vek_main) or with --bare-frame (a toolkit application that shows one empty
// frame and nothing else, with the same probe). The CPU time the program used until then is
// kept beside the wall time: on a shared, loaded machine it is the steadier figure.
//
// Idle CPU: user + system time of the running program over a quiet stretch after its window
// appeared, as a share of one core, for <build>/bin/vekmonitor-demo on 8 quiet switches and
// for <build>/bin/vekmonitor (the real hidapi, no switch) next to the bare frame.
//
// Needs a display (run under xvfb-run). The programs are taken from <build>/bin (override
// the demo with VEK_BENCH_PROGRAM); scenarios and settings are written to a temporary
// folder. VEK_BENCH_IDLE_SECONDS sets the idle stretch (default 30).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scrolled_device_list.h"
#include "vek_app.h"
#include "vek_sim.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBareTitle = "Bare frame";
constexpr const char* kMainTitle = "VEK Monitor";
constexpr int kReadyFd = 3;  // where a timed program reports that it is ready

// ---- The programs timed ---------------------------------------------------------------------

// Writes one byte to kReadyFd at the first idle event at which `ready` holds: the event loop
// has nothing left to do, so the window answers the user from here on.
class ReadyProbe : public wxEventFilter {
  public:
    explicit ReadyProbe(std::function<bool()> ready) : ready_(std::move(ready)) {
        wxEvtHandler::AddFilter(this);
    }
    ~ReadyProbe() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override {
        if (!sent_ && event.GetEventType() == wxEVT_IDLE && ready_()) {
            sent_ = true;
            const char byte = 'r';
            [[maybe_unused]] const ssize_t n = write(kReadyFd, &byte, 1);
        }
        return Event_Skip;
    }

  private:
    std::function<bool()> ready_;
    bool sent_ = false;
};

// The shown top-level window with that title, or null.
wxTopLevelWindow* shown_window(const char* title) {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(window);
        if (top != nullptr && top->IsShown() && top->GetTitle() == title) return top;
    }
    return nullptr;
}

class BareApp : public wxApp {
  public:
    bool OnInit() override {
        auto* frame =
            new wxFrame(nullptr, wxID_ANY, kBareTitle, wxDefaultPosition, wxSize(400, 300));
        frame->Show();
        return true;
    }
};

int run_bare_frame(char** argv) {
    ReadyProbe probe([] { return shown_window(kBareTitle) != nullptr; });
    wxApp::SetInstance(new BareApp());
    int argc = 1;  // the toolkit sees the program name only
    return wxEntry(argc, argv);
}

// bench_startup --program SCENARIO SETTINGS PANELS: the demo's start-up (the emulator with
// the scenario, then the program's own start-up sequence on the settings file), ready once
// the main window lists PANELS panels.
int run_program(char** argv) {
    const std::string scenario = argv[2];
    char* settings = argv[3];
    const size_t panels = static_cast<size_t>(std::atoi(argv[4]));
    std::string error;
    if (!vek_sim::load_scenario(scenario, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", scenario.c_str(), error.c_str());
        return 1;
    }
    ReadyProbe probe([panels] {
        wxTopLevelWindow* frame = shown_window(kMainTitle);
        if (frame == nullptr) return false;
        for (wxWindow* child : frame->GetChildren()) {
            if (auto* list = dynamic_cast<ScrolledDeviceList*>(child))
                return list->ControlSets().size() >= panels;
        }
        return false;
    });
    char* args[] = {argv[0], settings, nullptr};
    return vek_main(2, args);
}

// ---- The driver -----------------------------------------------------------------------------

fs::path self_dir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

fs::path demo_path() {
    if (const char* p = std::getenv("VEK_BENCH_PROGRAM"); p != nullptr && *p != '\0') return p;
    return self_dir().parent_path() / "bin" / "vekmonitor-demo";
}

fs::path product_path() { return self_dir().parent_path() / "bin" / "vekmonitor"; }

int idle_seconds() {
    const char* p = std::getenv("VEK_BENCH_IDLE_SECONDS");
    const int s = p != nullptr ? std::atoi(p) : 0;
    return s > 0 ? s : 30;
}

struct Workdir {
    Workdir() {
        char tmpl[] = "/tmp/vek-bench-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path = made != nullptr ? made : "/tmp";
    }
    ~Workdir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    Workdir(const Workdir&) = delete;
    Workdir& operator=(const Workdir&) = delete;
    fs::path path;
};

// A scenario of n switches (no input activity, so the bus is quiet).
fs::path write_scenario(const fs::path& dir, int n) {
    fs::path file = dir / ("bus" + std::to_string(n) + ".scenario");
    std::ofstream out(file);
    out << "# " << n << " quiet switches\n";
    for (int i = 0; i < n; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%04x", 0x2000 + i);
        out << "[Device " << i + 1 << "]\nid = " << id << "\nslot0 = input\nslot1 = output\n\n";
    }
    return file;
}

// A settings file with n Ids marked Always (no device has them).
fs::path write_settings(const fs::path& dir, int n) {
    fs::path file = dir / ("always" + std::to_string(n) + ".conf");
    std::ofstream out(file);
    for (int i = 0; i < n; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%04x", 0x4000 + i);
        out << "[Device " << id << "]\nShow = Always\nName = Shown " << i << "\n\n";
    }
    return file;
}

// X connection that watches the root window for top-level windows being mapped.
class MapWatcher {
  public:
    MapWatcher() : display(XOpenDisplay(nullptr)) {
        if (display != nullptr)
            XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    }
    ~MapWatcher() {
        if (display != nullptr) XCloseDisplay(display);
    }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;
    bool ok() const { return display != nullptr; }
    int fd() const { return ConnectionNumber(display); }

    // Drops events already queued (windows of earlier runs).
    void drain() {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
        }
    }

    // Handles the queued events; true when a top-level window titled `title` was mapped.
    bool mapped(const char* title) {
        bool seen = false;
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == MapNotify && titled(ev.xmap.window, title)) seen = true;
        }
        return seen;
    }

  private:
    bool titled(Window w, const char* title) {
        XTextProperty prop{};
        bool match = false;
        if (XGetWMName(display, w, &prop) != 0 && prop.value != nullptr) {
            match = std::strncmp(reinterpret_cast<const char*>(prop.value), title,
                                 std::strlen(title)) == 0;
            XFree(prop.value);
        }
        return match;
    }

    Display* display;
};

// A started program; its ready_fd reads the byte of its ReadyProbe (the timed programs only).
struct Child {
    pid_t pid = -1;
    int ready_fd = -1;
};

Child spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], kReadyFd);  // the copy stays open across exec
        // Quiet toolkit warnings; keep the accessibility bridge out of the figures.
        setenv("NO_AT_BRIDGE", "1", 1);
        std::freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

void stop(Child& child) {
    if (child.ready_fd >= 0) close(child.ready_fd);
    child.ready_fd = -1;
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
}

// utime + stime of a process, in seconds.
std::optional<double> cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < text.size()) {
        const size_t next = text.find(' ', pos);
        fields.push_back(text.substr(pos, next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    if (fields.size() < 13) return std::nullopt;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Target {
    std::vector<std::string> args;
    const char* title;
};

Target bare_frame() {
    return {{(self_dir() / "bench_startup").string(), "--bare-frame"}, kBareTitle};
}

// The timed demo start-up with n Always-shown Ids and no switch.
Target timed_program(const Workdir& dir, int always_ids) {
    return {
        {(self_dir() / "bench_startup").string(), "--program", write_scenario(dir.path, 0).string(),
         write_settings(dir.path, always_ids).string(), std::to_string(always_ids)},
        kMainTitle};
}

// Starts the target and waits (bounded) until its window is mapped and it reported ready.
// Records the wall time, the time to the map alone and the CPU time used until ready.
void time_startup(benchmark::State& state, const Target& target) {
    MapWatcher x;
    if (!x.ok()) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    constexpr auto kBound = std::chrono::seconds(300);
    double map_s = 0;
    double cpu_s = 0;
    for (auto _ : state) {
        x.drain();
        const auto start = std::chrono::steady_clock::now();
        Child child = spawn(target.args);
        std::optional<std::chrono::steady_clock::time_point> mapped, ready;
        while (!(mapped && ready) && std::chrono::steady_clock::now() - start < kBound) {
            // Only what is still awaited: X events left unread would keep the poll
            // returning at once, and a busy driver slows the program it times.
            pollfd fds[2] = {{mapped ? -1 : x.fd(), POLLIN, 0},
                             {ready ? -1 : child.ready_fd, POLLIN, 0}};
            ::poll(fds, 2, 100);
            const auto now = std::chrono::steady_clock::now();
            if (!mapped && x.mapped(target.title)) mapped = now;
            if (!ready && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                char byte = 0;
                if (read(child.ready_fd, &byte, 1) == 1) {
                    ready = now;
                } else {
                    break;  // the program ended without being ready
                }
            }
        }
        const auto cpu = cpu_seconds(child.pid);
        stop(child);
        if (!mapped || !ready || !cpu) {
            state.SkipWithError("the window was not shown and ready within the bound");
            return;
        }
        const auto end = std::max(*mapped, *ready);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        map_s += std::chrono::duration<double>(*mapped - start).count();
        cpu_s += *cpu;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["map_ms"] = map_s / n * 1e3;
    state.counters["cpu_ms"] = cpu_s / n * 1e3;
}

void BM_StartupBareFrame(benchmark::State& state) { time_startup(state, bare_frame()); }

void BM_StartupProgram(benchmark::State& state) {
    Workdir dir;
    time_startup(state, timed_program(dir, static_cast<int>(state.range(0))));
}

void measure_idle(benchmark::State& state, const Target& target) {
    MapWatcher x;
    if (!x.ok()) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    if (!fs::exists(target.args.front())) {
        state.SkipWithError(("missing " + target.args.front()).c_str());
        return;
    }
    double share = 0;
    for (auto _ : state) {
        x.drain();
        Child child = spawn(target.args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{x.fd(), POLLIN, 0};
            ::poll(&pfd, 1, 100);
            shown = x.mapped(target.title);
        }
        if (!shown) {
            stop(child);
            state.SkipWithError("the window did not appear within 30 s");
            return;
        }
        // Let the first scan, layout and paint finish before measuring.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = cpu_seconds(child.pid);
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
        const auto c1 = cpu_seconds(child.pid);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop(child);
        if (!c0 || !c1) {
            state.SkipWithError("cannot read the program's CPU time");
            return;
        }
        share = (*c1 - *c0) / wall;
        state.SetIterationTime(*c1 - *c0);
    }
    state.counters["cpu_percent"] = share * 100.0;
}

void BM_IdleCpuBareFrame(benchmark::State& state) { measure_idle(state, bare_frame()); }

// The demo on n quiet switches.
void BM_IdleCpuProgram(benchmark::State& state) {
    Workdir dir;
    const int n = static_cast<int>(state.range(0));
    measure_idle(state, {{demo_path().string(), "--scenario", write_scenario(dir.path, n).string(),
                          write_settings(dir.path, 0).string()},
                         kMainTitle});
}

// The product on the real hidapi: no switch here, so the bus watcher is all it runs besides
// the timer.
void BM_IdleCpuProduct(benchmark::State& state) {
    Workdir dir;
    measure_idle(state,
                 {{product_path().string(), write_settings(dir.path, 0).string()}, kMainTitle});
}

}  // namespace

BENCHMARK(BM_StartupBareFrame)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupProgram)
    ->Arg(0)
    ->Arg(100)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuBareFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuProgram)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuProduct)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--bare-frame") == 0) return run_bare_frame(argv);
    if (argc >= 5 && std::strcmp(argv[1], "--program") == 0) return run_program(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
