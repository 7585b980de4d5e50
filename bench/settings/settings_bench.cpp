// Settings store speed: a generated settings file of 10,000 and 20,000 devices read,
// looked up through the per-device accessors, written, and, side by side, parsed by
// inih's INIReader. Prints the times and the ratios ours / INIReader after the run.
#include <INIReader.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "config_store.h"
#include "device_settings.h"

namespace {

// Set once by main, before the benchmarks run. The generated inputs and written outputs all lie
// under it, so removing this one folder cleans up everything.
std::string g_dir;

// Returns the settings file for that many devices, generating it on first use. The file's
// existence serves as the cache: benchmarks of the same size share one file, so none of them may
// write to it.
std::string file_for(int devices) {
    std::string path = g_dir + "/devices-" + std::to_string(devices) + ".conf";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::string text;
    text.reserve(static_cast<size_t>(devices) * 200);
    char buf[128];
    for (int i = 0; i < devices; ++i) {
        // Ids count up from 0x1000, and look_up_all uses the same base, so change both together.
        // With 20,000 devices the last Id is 0x5e1f, which still fits the four hex digits of the
        // section name.
        int id = 0x1000 + i;
        std::snprintf(buf, sizeof buf, "[Device %04x]\n\n", id);
        text += buf;
        text += i % 10 == 0 ? "Show = Always\n" : "Show = Default\n";
        std::snprintf(buf, sizeof buf, "Name = Switch cabinet %d, floor %d\n", i, i % 7);
        text += buf;
        text += "Module0:seen = input\nModule1:seen = output\n";
        // Only four of the twelve lines get a name, so eight of the twelve line look-ups per
        // device in look_up_all ask for a line the file doesn't mention.
        for (int line : {0, 4, 5, 9}) {
            std::snprintf(buf, sizeof buf, "Line:%d = Line %d of device %d\n", line, line, i);
            text += buf;
        }
        text += "\n\n";
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void set_size(benchmark::State& state, const std::string& path) {
    // Opened positioned at the end, so tellg gives the file size in bytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    state.counters["bytes"] = static_cast<double>(in.tellg());
}

void BM_ConfigRead(benchmark::State& state) {
    std::string path = file_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The store lives for one iteration, so its creation and its release are timed along with
        // the parse. BM_INIReader does the same with its reader, which keeps the two comparable.
        ConfigStorePtr store(config_new());
        if (!config_read(store.get(), path.c_str())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(store.get());
    }
    set_size(state, path);
}

// Every device's name and all twelve line names through the accessors.
size_t look_up_all(int devices) {
    // Summing the lengths makes the total depend on each look-up, and callers pass it to
    // DoNotOptimize so the work can't be dropped.
    size_t total = 0;
    for (int i = 0; i < devices; ++i) {
        const DeviceSettings* dev = device_settings(0x1000 + i);
        total += device_name(dev).size();
        for (int line = 0; line < 12; ++line) total += line_name(dev, line).size();
    }
    return total;
}

void BM_LookUps(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    // The accessors read settings shared by the whole process, so they are reset before the load
    // and again after the loop. Loading happens outside the loop and isn't timed.
    settings_reset_for_testing();
    load_settings(file_for(devices).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(look_up_all(devices));
    settings_reset_for_testing();
}

void BM_ConfigWrite(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    ConfigStorePtr store(config_new());
    config_read(store.get(), file_for(devices).c_str());
    std::string out = g_dir + "/written-" + std::to_string(devices) + ".conf";
    for (auto _ : state)
        if (!config_write(store.get(), out.c_str())) state.SkipWithError("write failed");
}

// The safe save into a folder crowded with 5,000 other files (a home folder): after each
// save the folder is looked through for temporary files that killed saves left behind.
void BM_ConfigWriteCrowdedFolder(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    std::string folder = g_dir + "/crowded";
    // create_directory returns true only when it made the folder, so the 5,000 empty files are
    // created once, however often the library calls this function and for whichever size.
    if (std::filesystem::create_directory(folder))
        for (int i = 0; i < 5000; ++i) std::ofstream(folder + "/other-" + std::to_string(i));
    ConfigStorePtr store(config_new());
    config_read(store.get(), file_for(devices).c_str());
    std::string out = folder + "/written-" + std::to_string(devices) + ".conf";
    for (auto _ : state)
        if (!config_write(store.get(), out.c_str())) state.SkipWithError("write failed");
}

void BM_ConfigWriteText(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    ConfigStorePtr store(config_new());
    config_read(store.get(), file_for(devices).c_str());
    // Builds the text without being given a path; the difference from BM_ConfigWrite shows what
    // the file handling costs.
    for (auto _ : state) benchmark::DoNotOptimize(config_write_text(store.get()));
}

// What the program does: load, look everything up, save (safely, synced to disk).
void BM_ReadLookUpWrite(benchmark::State& state) {
    int devices = static_cast<int>(state.range(0));
    std::string path = g_dir + "/program-" + std::to_string(devices) + ".conf";
    {
        // Works on a private copy, so that saving can't change the input the other benchmarks
        // share. The block closes the reading stream before timing starts.
        std::ifstream in(file_for(devices), std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    for (auto _ : state) {
        // Inside the loop, so each iteration loads into empty settings as a fresh start would.
        settings_reset_for_testing();
        load_settings(path.c_str());
        benchmark::DoNotOptimize(look_up_all(devices));
        if (!save_settings()) state.SkipWithError("save failed");
    }
    settings_reset_for_testing();
}

void BM_INIReader(benchmark::State& state) {
    std::string path = file_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The constructor does the parsing; ParseError returns 0 on success.
        INIReader reader(path);
        if (reader.ParseError() != 0) state.SkipWithError("INIReader failed");
        benchmark::DoNotOptimize(&reader);
    }
    set_size(state, path);
}

// MinTime also becomes part of each benchmark's reported name, as "/min_time:0.500". The summary
// in main looks results up by that full name, so a change here needs the same change there.
#define SIZES Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(0.5)
BENCHMARK(BM_ConfigRead)->SIZES;
BENCHMARK(BM_LookUps)->SIZES;
BENCHMARK(BM_ConfigWriteText)->SIZES;
BENCHMARK(BM_ConfigWrite)->SIZES;
BENCHMARK(BM_ConfigWriteCrowdedFolder)->SIZES;
BENCHMARK(BM_ReadLookUpWrite)->SIZES;
BENCHMARK(BM_INIReader)->SIZES;

// Keeps the mean time per iteration of each run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
                // Accumulated time is in seconds over all iterations: 1.5 s over 300 iterations
                // gives 5 ms.
                ms[r.benchmark_name()] =
                    r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
                cpu_ms[r.benchmark_name()] =
                    r.cpu_accumulated_time * 1e3 / static_cast<double>(r.iterations);
            }
    }
    std::map<std::string, double> ms;      // wall-clock time (includes waiting for the disk)
    std::map<std::string, double> cpu_ms;  // processor time of this process
};

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/vek-settings-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    g_dir = templ;
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::map<std::string, double>* table = &reporter.ms;
    // Captures the table pointer by reference, so the same lambda reads wall-clock or CPU figures
    // depending on where the loop below points it. A benchmark with no recorded result, for
    // example one excluded by a filter, gives -1.
    auto get = [&](const char* name, int n) {
        auto it = table->find(std::string(name) + "/" + std::to_string(n) + "/min_time:0.500");
        return it == table->end() ? -1.0 : it->second;
    };
    for (const char* kind : {"wall-clock", "CPU"}) {
        table = kind[0] == 'C' ? &reporter.cpu_ms : &reporter.ms;
        std::printf("\nSummary, %s time (ms per run; ratios ours / INIReader parse)\n", kind);
        for (int n : {10000, 20000}) {
            double read = get("BM_ConfigRead", n), look = get("BM_LookUps", n),
                   write = get("BM_ConfigWrite", n);
            double all = get("BM_ReadLookUpWrite", n), ini = get("BM_INIReader", n);
            std::printf(
                "%5d devices: read %.2f, look-ups %.2f, write %.2f, read+look-ups+write %.2f, "
                "INIReader %.2f\n",
                n, read, look, write, all, ini);
            // Skips the ratios when INIReader has no result (-1), and avoids dividing by zero.
            if (ini > 0)
                std::printf(
                    "               read / INIReader = %.2f (target <= 0.5), "
                    "read+look-ups+write / INIReader = %.2f (target <= 1.0)\n",
                    read / ini, all / ini);
        }
        // Shows how the cost grows when the number of devices doubles: linear work gives about 2,
        // quadratic work about 4.
        double r10 = get("BM_ConfigRead", 10000), r20 = get("BM_ConfigRead", 20000);
        double a10 = get("BM_ReadLookUpWrite", 10000), a20 = get("BM_ReadLookUpWrite", 20000);
        if (r10 > 0 && a10 > 0)
            std::printf("20k / 10k: read %.2f, read+look-ups+write %.2f (target <= 2.2)\n",
                        r20 / r10, a20 / a10);
    }
    benchmark::Shutdown();
    // With an error code passed in, a failed removal doesn't throw and the exit status stays 0.
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
