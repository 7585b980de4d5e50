#!/bin/sh
# Builds the benchmarks (preset "bench": Release, VEK_BUILD_BENCH=ON) and prints one table:
# settings store vs INIReader, model poll per device, the stalled-device figures, a rescan of
# the window with nothing changed, start-up with many panels vs a bare toolkit frame, idle
# CPU of the programs, the window's event loop beside a switch that hangs, and the MQTT
# bridge's latencies (also beside hung switches), idle CPU and quiet message rate (against a
# Mosquitto it starts on 127.0.0.1), with threads, descriptors and memory over long runs,
# and the window with 640 remote panels of 10 bridges. Ratios are the figures to quote.
#   scripts/bench.sh               everything (about 45 minutes: three 10-minute runs of a
#                                  hung switch, beside the rest)
#   VEK_BENCH_IDLE_SECONDS=10 scripts/bench.sh   shorter idle stretches
#   VEK_BENCH_SOAK_SECONDS=60 scripts/bench.sh   shorter long runs (the flat lines then
#                                  say less)
# The window figures need a display: they run under xvfb-run when DISPLAY is unset.
# Raw Google Benchmark results are kept in build/bench/results/*.json.
set -eu
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
targets=""
for t in bench_settings bench_model bench_startup bench_rescan bench_stall bench_window vekmonitor-demo vekmonitor bench_vek2mqtt vek2mqtt-demo bench_remote vekctl vekctl-demo bench_remote_panels; do
    if cmake --build --preset bench --target help 2>/dev/null | grep -q "^$t:"; then
        targets="$targets $t"
    fi
done
cmake --build --preset bench -j "${JOBS:-2}" --target $targets >/dev/null

out=build/bench/results
mkdir -p "$out"
rm -f "$out"/*.json
run() {
    name="$1"
    shift
    if [ -x build/bench/bench/"$name" ]; then
        echo "running $name ..." >&2
        "$@" build/bench/bench/"$name" --benchmark_format=json --benchmark_out="$out/$name.json" \
            --benchmark_out_format=json >/dev/null 2>"$out/$name.log" || echo "$name failed, see $out/$name.log" >&2
    fi
}
run bench_settings
run bench_model
run bench_stall
run bench_vek2mqtt
run bench_remote
for gui in bench_rescan bench_startup bench_window bench_remote_panels; do
    if [ -n "${DISPLAY:-}" ]; then
        run $gui
    else
        run $gui xvfb-run -a -s "-screen 0 1280x1024x24"
    fi
done

/usr/bin/python3 - "$out" <<'EOF'
import json, os, re, sys

out = sys.argv[1]

def load(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        data = json.load(f)
    res = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            b["real_time"] = float("nan")
        res[b["name"]] = b
    return res

def ms(b):
    t, unit = b["real_time"], b.get("time_unit", "ns")
    return t * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]

def fmt_ms(x):
    if x != x:
        return "failed"
    if x >= 100: return "%.0f ms" % x
    if x >= 1: return "%.1f ms" % x
    if x >= 0.001: return "%.1f us" % (x * 1e3)
    return "%.0f ns" % (x * 1e6)

def find(res, pattern):
    if not res:
        return None
    for name, b in res.items():
        if re.fullmatch(pattern, name):
            return b
    return None

rows = []
def row(what, value, ratio=""):
    rows.append((what, value, ratio))

# Settings store vs INIReader: every operation of the store next to INIReader's parse of
# the same file (BM_<operation>/<devices>).
settings = load("bench_settings")
if settings:
    labels = {"BM_ConfigRead": "read", "BM_LookUps": "look-ups (name + 12 line names each)",
              "BM_ConfigWriteText": "write to text", "BM_ConfigWrite": "write file (safe save)",
              "BM_ConfigWriteCrowdedFolder": "write file (safe save) among 5,000 other files",
              "BM_ReadLookUpWrite": "load + look-ups + save"}
    for name, b in settings.items():
        m = re.fullmatch(r"(BM_\w+)/(\d+)(/.*)?", name)
        if not m or m.group(1) == "BM_INIReader":
            continue
        ini = find(settings, r"BM_INIReader/%s(/.*)?" % m.group(2))
        what = labels.get(m.group(1), m.group(1))
        ratio = ("%.2fx INIReader's parse (%s)" % (ms(b) / ms(ini), fmt_ms(ms(ini)))) if ini else ""
        row("settings %s, %s devices" % (what, m.group(2)), fmt_ms(ms(b)), ratio)
else:
    row("settings vs INIReader", "-", "not built (bench/settings missing or INIReader not found)")

model = load("bench_model")
if model:
    for n in (1, 16, 64):
        tr = find(model, r"BM_TransferOnly/%d" % n)
        for kind in ("Idle", "Busy"):
            b = find(model, r"BM_Poll%s/%d" % (kind, n))
            if not b:
                continue
            per = b.get("per_device", float("nan")) * 1e3  # seconds -> ms
            ratio = ""
            if tr and tr.get("per_device"):
                ratio = "%.2fx the bare report-3 transfer" % (b["per_device"] / tr["per_device"])
            row("model poll per device, %s, %d devices" % (kind.lower(), n), fmt_ms(per), ratio)

stall = load("bench_stall")
if stall:
    base = find(stall, r"BM_PollTick/0/.*")
    for n in (1, 2):
        b = find(stall, r"BM_PollTick/%d/.*" % n)
        if b:
            row("poll tick blocked, %d of 8 devices stalling %.0f ms" % (n, b.get("stall_ms", 1000)), fmt_ms(ms(b)),
                "%.1fx the 200 ms tick period" % (ms(b) / 200.0))
    if base:
        row("poll tick, 8 devices, none stalling", fmt_ms(ms(base)))
    r0, r1 = find(stall, r"BM_Rescan/0/.*"), find(stall, r"BM_Rescan/1/.*")
    if r1:
        row("rescan blocked, 1 of 8 devices stalling %.0f ms" % r1.get("stall_ms", 1000), fmt_ms(ms(r1)),
            ("%.0fx the rescan without stall (%s)" % (ms(r1) / ms(r0), fmt_ms(ms(r0)))) if r0 else "")

def usage_rows(what, b):
    row("%s: threads over %d s" % (what, b.get("seconds", 0)),
        "%.0f -> %.0f" % (b.get("threads_first", float("nan")), b.get("threads_last", float("nan"))),
        "most %.0f (from 30 s on; flat is the goal)" % b.get("threads_most", float("nan")))
    row("%s: file descriptors" % what,
        "%.0f -> %.0f" % (b.get("fds_first", float("nan")), b.get("fds_last", float("nan"))),
        "most %.0f" % b.get("fds_most", float("nan")))
    row("%s: resident memory" % what,
        "%.1f -> %.1f MB" % (b.get("rss_first_kb", float("nan")) / 1024, b.get("rss_last_kb", float("nan")) / 1024),
        "most %.1f MB" % (b.get("rss_most_kb", float("nan")) / 1024))

window = load("bench_window")
if window:
    pictures = {0: "no switch stalling", 1: "1 of 8 hung (5 s, then fails)", 2: "1 of 8 answering after 300 ms"}
    for p, what in pictures.items():
        b = find(window, r"BM_EventLoopGaps/%d/.*" % p)
        if b:
            row("window event loop, %s, over %d s: longest block" % (what, b.get("seconds", 0)),
                fmt_ms(b.get("largest_gap_ms", float("nan"))),
                "%d over 100 ms; the next longest %s; %d transfers to that switch on the GUI thread" % (
                    b.get("gaps_over_100ms", -1), fmt_ms(b.get("next_gap_ms", float("nan"))),
                    b.get("gui_transfers_to_it", -1)))
    for p in (1, 2):
        b = find(window, r"BM_WindowSoak/%d/.*" % p)
        if b:
            usage_rows("window, %s" % pictures[p], b)
else:
    row("window beside a hung switch", "-", "not run (see build/bench/results/bench_window.log)")

rescan = load("bench_rescan")
if rescan:
    for n in (16, 64):
        b = find(rescan, r"BM_RescanUnchanged/%d/.*_median" % n)
        if b:
            row("rescan, nothing changed, %d paired panels, per panel (CPU)" % n,
                fmt_ms(b.get("per_panel", float("nan")) * 1e3),
                "%.1f panels rebuilt per rescan; whole rescan %s wall" % (
                    b.get("panels_rebuilt_per_rescan", float("nan")), fmt_ms(ms(b))))
else:
    row("rescan of the window", "-", "not run (see build/bench/results/bench_rescan.log)")

# Start-up: wall time to a shown and responsive window (medians), with the CPU time the
# program used until then beside it; ratios to the bare frame, and 1000 Ids against 100.
start = load("bench_startup")
if start:
    bare = find(start, r"BM_StartupBareFrame.*_median")
    progs = {n: find(start, r"BM_StartupProgram/%d/.*_median" % n) for n in (0, 100, 200, 1000)}
    if bare:
        row("start-up to shown and responsive bare frame", fmt_ms(ms(bare)),
            "CPU %.0f ms" % bare.get("cpu_ms", float("nan")))
    for n, b in progs.items():
        if b:
            ratio = ""
            if bare:
                ratio = "%.2fx the bare frame; CPU %.0f ms, %.2fx" % (
                    ms(b) / ms(bare), b.get("cpu_ms", float("nan")),
                    b.get("cpu_ms", float("nan")) / bare.get("cpu_ms", float("nan")))
            row("start-up to shown and responsive window, %d Always Ids" % n, fmt_ms(ms(b)), ratio)
    if progs[100] and progs[1000]:
        row("start-up, 1000 Always Ids against 100", "%.1fx" % (ms(progs[1000]) / ms(progs[100])),
            "CPU %.1fx" % (progs[1000].get("cpu_ms", float("nan")) / progs[100].get("cpu_ms", float("nan"))))
    ib = find(start, r"BM_IdleCpuBareFrame.*")
    for what, pattern in (("demo, 8 quiet switches", r"BM_IdleCpuProgram/8/.*"),
                          ("product, no switch (real hidapi)", r"BM_IdleCpuProduct.*")):
        ip = find(start, pattern)
        if ip:
            row("idle CPU of the %s, bus watcher on" % what,
                "%.2f %% of a core" % ip.get("cpu_percent", float("nan")),
                ("bare frame %.2f %%" % ib.get("cpu_percent", float("nan"))) if ib else "")
else:
    row("start-up / idle CPU", "-", "not run (see build/bench/results/bench_startup.log)")

bridge = load("bench_vek2mqtt")
if bridge:
    for n, hung, poll in ((16, 0, 200), (16, 1, 200), (16, 4, 200), (64, 0, 200), (64, 0, 50)):
        b = find(bridge, r"BM_InputEdgeToMessage/%d/%d/%d/.*" % (n, hung, poll))
        if b:
            beside = (", %d hung" % hung) if hung else ""
            goal = poll + 50 if poll > 50 else 75
            extra = ("; hung ones offline after %.0f ms at most (goal <= 1000 ms + one poll + one 100 ms tick)" %
                     b.get("hung_offline_max_ms", float("nan"))) if hung else ""
            row("MQTT input edge -> subscriber, %d switches%s, PollInterval %d (%d edges)" % (
                    n, beside, poll, b.get("edges", 0)),
                "p50 %.0f ms, p99 %.0f ms" % (b.get("p50_ms", float("nan")), b.get("p99_ms", float("nan"))),
                "goal p99 <= %d ms; max %.0f ms%s" % (goal, b.get("max_ms", float("nan")), extra))
    for n, hung in ((16, 0), (16, 1), (16, 4), (64, 0)):
        b = find(bridge, r"BM_SetToWire/%d/%d/.*" % (n, hung))
        if b:
            beside = (", %d hung" % hung) if hung else ""
            row("MQTT set published -> report 4 on the wire, %d switches%s" % (n, beside),
                "p50 %.1f ms, p99 %.1f ms" % (b.get("p50_ms", float("nan")), b.get("p99_ms", float("nan"))),
                "goal p99 <= 50 ms (set arrival -> wire, plus the broker's hop); max %.1f ms" % b.get("max_ms", float("nan")))
    for n in (16, 64):
        b = find(bridge, r"BM_SetToConfirmedState/%d/.*" % n)
        if b:
            row("MQTT set -> confirmed state at the client, %d switches" % n,
                "p50 %.1f ms, p99 %.1f ms" % (b.get("p50_ms", float("nan")), b.get("p99_ms", float("nan"))),
                "holds set arrival -> report 4 and the poll after it; max %.1f ms" % b.get("max_ms", float("nan")))
    b = find(bridge, r"BM_PlugAndPull/16/.*")
    if b:
        row("MQTT switch plugged in -> online, beside 16 (%d plugs)" % b.get("plugs", 0),
            "p50 %.0f ms, max %.0f ms" % (b.get("online_p50_ms", float("nan")), b.get("online_max_ms", float("nan"))),
            "goal <= 2000 ms")
        row("MQTT switch pulled out -> offline, beside 16 (%d pulls)" % b.get("plugs", 0),
            "p50 %.0f ms, max %.0f ms" % (b.get("offline_p50_ms", float("nan")), b.get("offline_max_ms", float("nan"))),
            "goal: at the first failed poll (one 200 ms poll)")
    for poll, goal in ((200, "1 %"), (50, "2 %")):
        q = find(bridge, r"BM_Quiet/64/%d/.*" % poll)
        if q:
            row("MQTT bridge idle CPU, 64 quiet switches, PollInterval %d" % poll,
                "%.2f %% of a core" % q.get("cpu_percent", float("nan")), "goal <= %s" % goal)
            row("MQTT messages per minute while quiet, 64 switches, PollInterval %d" % poll,
                "%.1f" % q.get("messages_per_minute", float("nan")), "goal 0")
    b = find(bridge, r"BM_BridgeSoak/16/4/.*")
    if b:
        usage_rows("MQTT bridge, 16 switches, 4 hung", b)
    b = find(bridge, r"BM_BirthStorm/64.*")
    if b:
        row("MQTT 300 birth messages, 64 switches: resident memory",
            "%.1f -> %.1f MB" % (b.get("rss_before_mb", float("nan")), b.get("rss_after_mb", float("nan"))),
            "peak %.1f -> %.1f MB (bounded is the goal)" % (b.get("peak_before_mb", float("nan")),
                                                          b.get("peak_after_mb", float("nan"))))
        row("MQTT 300 birth messages, 64 switches: republishes",
            "%.0f" % b.get("republishes", float("nan")),
            "CPU %.2f s; last republish %.1f s after the storm; %.0f messages" % (
                b.get("cpu_s", float("nan")), b.get("last_republish_ms", float("nan")) / 1000,
                b.get("messages", float("nan"))))
        row("MQTT command right after 300 birth messages -> confirmed state",
            "%.1f ms" % b.get("command_ms", float("nan")), "carried out, not dropped")
else:
    row("MQTT bridge", "-", "not run (see build/bench/results/bench_vek2mqtt.log)")

remote = load("bench_remote")
if remote:
    bl = find(remote, r"BM_BrokerList.*")
    ll = find(remote, r"BM_LocalList.*")
    if bl:
        local = ll.get("median_ms", float("nan")) if ll else float("nan")
        row("vekctl --broker list, %d switches of 10 nodes (process)" % bl.get("switches", 0),
            fmt_ms(bl.get("median_ms", float("nan"))),
            "goal <= 1 s; %.2fx local vekctl list of 64 (%s); max %s" % (
                bl.get("median_ms", float("nan")) / local, fmt_ms(local), fmt_ms(bl.get("max_ms", float("nan")))))
    for name, what, goal in (("BM_RequestSet", "set_outputs request -> confirmed state in the answer", 100),
                             ("BM_RequestConfig", "write_user_config request -> read-back in the answer", 200)):
        b = find(remote, name + r".*")
        if b:
            row("%s, 64 switches (%d)" % (what, b.get("requests", 0)),
                "p50 %.1f ms, p99 %.1f ms" % (b.get("p50_ms", float("nan")), b.get("p99_ms", float("nan"))),
                "goal p99 <= %d ms; max %.1f ms" % (goal, b.get("max_ms", float("nan"))))
else:
    row("requests over the broker", "-", "not run (see build/bench/results/bench_remote.log)")

# The window watching 10 bridges of 64 switches: its 640 remote panels beside 640 local
# Always Ids; the local start-up per panel (1000 Always Ids) is the yardstick.
panels = load("bench_remote_panels")
if panels:
    b = find(panels, r"BM_RemotePanels/start.*")
    if b:
        row("window: 640 local Always panels (same controls) shown, first scan",
            fmt_ms(b.get("local_wall_ms", float("nan"))),
            "CPU %.0f ms" % b.get("local_cpu_ms", float("nan")))
        row("window: 640 remote panels (10 bridges x 64) shown beside them",
            fmt_ms(b.get("wall_ms", float("nan"))),
            "CPU %.0f ms; %.2fx the local start (goal 1.5x); %d column layouts" % (
                b.get("cpu_ms", float("nan")), b.get("ratio", float("nan")),
                b.get("column_layouts", 0)))
    for what, name, goal in (("input edge -> lit indicator", "edge", "the bridge's 200 ms tick is in it"),
                             ("toggle click -> confirmed in the panel", "click", "")):
        b = find(panels, r"BM_RemotePanels/%s.*" % name)
        if b:
            row("window: remote %s, 640 remote panels" % what,
                "p50 %.0f ms, p99 %.0f ms" % (b.get("p50_ms", float("nan")), b.get("p99_ms", float("nan"))), goal)
    b = find(panels, r"BM_RemotePanels/idle.*")
    if b:
        row("window: idle CPU with 640 quiet remote panels", "%.2f %% of a core" % b.get("cpu_percent", float("nan")),
            "%d queue takes in %.0f s; the 640 local panels and the 200 ms poll too" % (
                b.get("queue_takes", 0), b.get("seconds", 0)))
    b = find(panels, r"BM_RemotePanels/close.*")
    if b:
        row("window: closed with its 1,280 panels, until gone", fmt_ms(b.get("close_ms", float("nan"))), "")
else:
    row("window with remote panels", "-", "not run (see build/bench/results/bench_remote_panels.log)")

w0 = max(len(r[0]) for r in rows)
w1 = max(len(r[1]) for r in rows)
print("%-*s  %*s  %s" % (w0, "measure", w1, "value", "ratio"))
print("-" * (w0 + w1 + 40))
for r in rows:
    print("%-*s  %*s  %s" % (w0, r[0], w1, r[1], r[2]))
EOF
