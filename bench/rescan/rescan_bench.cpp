// Cost of a rescan in the window when nothing changed on the bus: N emulated switches, each
// paired with its panel in a scrolled device list inside a shown frame, then one
// Rescan(false), the first poll of the new device objects and the toolkit work the two leave
// pending (layout, repaints). Reported per panel, with the number of panels whose line
// controls were rebuilt by the rescan (their old controls destroyed).
//
// Needs a display (run under xvfb-run). Timed on the GUI thread's CPU clock as well as the
// wall clock: on a shared machine the CPU time is the steadier figure.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "vek_devlist.h"
#include "vek_sim.h"

namespace {

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

// Dispatches what the toolkit has pending now, idle processing included.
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

// N switches with an input module in slot 0 and an output module in slot 1, some lines on
// and some counters counted, so that the first poll has something to report.
void plug_switches(int n) {
    vek_sim::reset();
    for (int i = 0; i < n; ++i) {
        vek_sim::DeviceSpec spec;
        spec.firmware.id = 0x3000 + i;
        spec.firmware.hw_word = 0x460000F4;
        spec.firmware.eeprom_hw_word = 0x460000F4;
        spec.firmware.lines = 0x2105;
        spec.firmware.counters = {7, 0, 300, 0, 0, 0, 0, 0};
        vek_sim::plug(spec);
    }
}

std::string settings_file() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/vek-rescan-bench-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        return std::string(dir != nullptr ? dir : "/tmp") + "/vekmonitor.conf";
    }();
    return path;
}

void BM_RescanUnchanged(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    settings_reset_for_testing();
    load_settings(settings_file().c_str());
    plug_switches(n);

    auto devices = std::make_unique<VekDevList>();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "VEK Monitor", wxPoint(0, 0), wxSize(600, 300));
    auto* list = new ScrolledDeviceList(frame, wxID_ANY, devices.get());
    devices->SetCtrlsetCollection(list);
    frame->Show();
    devices->Rescan(false);
    devices->Poll();
    pump_pending();
    if (list->ControlSets().size() != static_cast<size_t>(n))
        state.SkipWithError("not every switch got its panel");

    int64_t rebuilt = 0;
    std::vector<wxWeakRef<wxWindow>> marks;
    for (auto _ : state) {
        state.PauseTiming();
        // A line control of every panel: gone after the rescan when the panel was rebuilt.
        marks.clear();
        for (VekCtrlsetInterface* set : list->ControlSets()) {
            auto* panel = dynamic_cast<SingleDevicePanel*>(set);
            marks.emplace_back(panel != nullptr ? panel->GetOutputToggle(0) : nullptr);
        }
        state.ResumeTiming();

        devices->Rescan(false);
        devices->Poll();
        pump_pending();

        state.PauseTiming();
        for (const auto& mark : marks) rebuilt += mark ? 0 : 1;
        state.ResumeTiming();
    }

    for (VekCtrlsetInterface* set : list->ControlSets()) {
        if (set->GetDevice() == nullptr) state.SkipWithError("a panel lost its switch");
    }
    state.counters["per_panel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["panels_rebuilt_per_rescan"] =
        static_cast<double>(rebuilt) / static_cast<double>(state.iterations());

    frame->Destroy();
    pump_pending();
    devices.reset();
    vek_sim::reset();
}

}  // namespace

BENCHMARK(BM_RescanUnchanged)
    ->Arg(16)
    ->Arg(64)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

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
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(settings_file()).parent_path(), ec);
    wxEntryCleanup();
    return 0;
}
