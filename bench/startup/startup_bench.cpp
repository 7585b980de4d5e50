// Start-up time and idle CPU of the windowed program, next to a bare toolkit frame.
//
// Start-up: time from fork/exec to the moment the program's main window is mapped on the X
// display (seen as a MapNotify on the root window for a top-level window with the expected
// title). Idle CPU: user + system time of the running program over a quiet stretch after its
// window appeared, as a share of one core.
//
// The bare frame is this same program started with --bare-frame: a toolkit application that
// shows one empty frame and nothing else, linked against the same toolkit libraries.
//
// Needs a display (run under xvfb-run). The windowed program is <build>/bin/vekmonitor-demo
// (override with VEK_BENCH_PROGRAM); its scenario and settings are written to a temporary
// folder. VEK_BENCH_IDLE_SECONDS sets the idle stretch (default 30).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kBareTitle = "Bare frame";
constexpr const char* kMainTitle = "VEK Monitor";

// ---- The bare frame program ---------------------------------------------------------------

class BareApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, kBareTitle, wxDefaultPosition, wxSize(400, 300));
        frame->Show();
        return true;
    }
};

int run_bare_frame(char** argv)
{
    wxApp::SetInstance(new BareApp());
    int argc = 1;  // the toolkit sees the program name only
    return wxEntry(argc, argv);
}

// ---- The driver ---------------------------------------------------------------------------

fs::path self_dir()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

fs::path program_path()
{
    if (const char* p = std::getenv("VEK_BENCH_PROGRAM"); p != nullptr && *p != '\0')
        return p;
    return self_dir().parent_path() / "bin" / "vekmonitor-demo";
}

int idle_seconds()
{
    const char* p = std::getenv("VEK_BENCH_IDLE_SECONDS");
    const int s = p != nullptr ? std::atoi(p) : 0;
    return s > 0 ? s : 30;
}

struct Workdir {
    Workdir()
    {
        char tmpl[] = "/tmp/vek-bench-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path = made != nullptr ? made : "/tmp";
    }
    ~Workdir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// A scenario of n switches (no input activity, so the bus is quiet).
fs::path write_scenario(const fs::path& dir, int n)
{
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
fs::path write_settings(const fs::path& dir, int n)
{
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
    MapWatcher() : display(XOpenDisplay(nullptr))
    {
        if (display != nullptr)
            XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    }
    ~MapWatcher()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    bool ok() const { return display != nullptr; }

    // Drops events already queued (windows of earlier runs).
    void drain()
    {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
        }
    }

    // Waits until a top-level window titled `title` is mapped, or the time is up.
    bool wait_for(const char* title, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(display) > 0) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type == MapNotify && titled(ev.xmap.window, title))
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd pfd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left.count()));
        }
    }

private:
    bool titled(Window w, const char* title)
    {
        XTextProperty prop{};
        bool match = false;
        if (XGetWMName(display, w, &prop) != 0 && prop.value != nullptr) {
            match = std::strncmp(reinterpret_cast<const char*>(prop.value), title, std::strlen(title)) == 0;
            XFree(prop.value);
        }
        return match;
    }

    Display* display;
};

pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Quiet toolkit warnings; keep the accessibility bridge out of the figures.
        setenv("NO_AT_BRIDGE", "1", 1);
        std::freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// utime + stime of a process, in seconds.
std::optional<double> cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < text.size()) {
        const size_t next = text.find(' ', pos);
        fields.push_back(text.substr(pos, next - pos));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Target {
    std::vector<std::string> args;
    const char* title;
};

Target bare_frame() { return {{(self_dir() / "bench_startup").string(), "--bare-frame"}, kBareTitle}; }

Target program(const Workdir& dir, int devices, int always_ids)
{
    return {{program_path().string(), "--scenario", write_scenario(dir.path, devices).string(),
             write_settings(dir.path, always_ids).string()},
            kMainTitle};
}

void time_startup(benchmark::State& state, const Target& target)
{
    MapWatcher x;
    if (!x.ok()) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        x.drain();
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(target.args);
        const bool shown = x.wait_for(target.title, std::chrono::seconds(30));
        const auto end = std::chrono::steady_clock::now();
        stop(pid);
        if (!shown) {
            state.SkipWithError("the window did not appear within 30 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void BM_StartupBareFrame(benchmark::State& state) { time_startup(state, bare_frame()); }

void BM_StartupProgram(benchmark::State& state)
{
    Workdir dir;
    if (!fs::exists(program_path())) {
        state.SkipWithError(("missing " + program_path().string()).c_str());
        return;
    }
    time_startup(state, program(dir, 0, static_cast<int>(state.range(0))));
}

void measure_idle(benchmark::State& state, const Target& target)
{
    MapWatcher x;
    if (!x.ok()) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        x.drain();
        const pid_t pid = spawn(target.args);
        if (!x.wait_for(target.title, std::chrono::seconds(30))) {
            stop(pid);
            state.SkipWithError("the window did not appear within 30 s");
            return;
        }
        // Let the first scan, layout and paint finish before measuring.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = cpu_seconds(pid);
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
        const auto c1 = cpu_seconds(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop(pid);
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

void BM_IdleCpuProgram(benchmark::State& state)
{
    Workdir dir;
    if (!fs::exists(program_path())) {
        state.SkipWithError(("missing " + program_path().string()).c_str());
        return;
    }
    measure_idle(state, program(dir, static_cast<int>(state.range(0)), 0));
}

}  // namespace

BENCHMARK(BM_StartupBareFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupProgram)->Arg(0)->Arg(100)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuBareFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuProgram)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--bare-frame") == 0)
        return run_bare_frame(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
