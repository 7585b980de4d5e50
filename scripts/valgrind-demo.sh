#!/bin/sh
# valgrind memcheck on a run of the demo program under Xvfb: the program starts on a copy of
# data/demo.conf, runs for the given time (default 30 s) with the demo bus's inputs moving,
# and is then closed as a user closes its window (WM_DELETE_WINDOW), so that it leaves
# through its normal exit path. Definite leaks are listed in the log; those inside the
# desktop libraries (GTK, GLib, fontconfig, ...) are not the program's own.
#   scripts/valgrind-demo.sh [seconds]        VEK_BUILD=<build folder> (default build/debug)
# The log is written to <build folder>/valgrind-demo.log; the exit status is 1 when the
# program's own code leaks definitely.
set -eu
cd "$(dirname "$0")/.."
RUN_SECONDS="${1:-30}"
BUILD="${VEK_BUILD:-build/debug}"
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$BUILD" -j "${JOBS:-2}" --target vekmonitor-demo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp data/demo.conf "$work/demo.conf"
log="$BUILD/valgrind-demo.log"

cat >"$work/close.py" <<'EOF'
# Sends WM_DELETE_WINDOW to the top-level window with the given title (waits up to 120 s
# for it to appear: the program is slow under valgrind).
import ctypes, ctypes.util, sys, time
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

d = x.XOpenDisplay(None)
title = sys.argv[1].encode()
root = x.XDefaultRootWindow(d)
deadline = time.time() + 120
while True:
    r, p, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
    kids = ctypes.POINTER(ctypes.c_ulong)()
    x.XQueryTree(d, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n))
    target = None
    for i in range(n.value):
        name = ctypes.c_char_p()
        if x.XFetchName(d, kids[i], ctypes.byref(name)) and name.value and name.value.startswith(title):
            target = kids[i]
    if target or time.time() > deadline:
        break
    time.sleep(0.5)
if not target:
    sys.exit("no window titled %s" % sys.argv[1])
ev = Event()
ev.xclient.type = 33  # ClientMessage
ev.xclient.window = target
ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.xclient.format = 32
ev.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, target, 0, 0, ctypes.byref(ev))
x.XFlush(d)
EOF

export NO_AT_BRIDGE=1
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --num-callers=40 --log-file="$1" "$2" "$3" &
    pid=$!
    sleep "$4"
    /usr/bin/python3 "$5" "VEK Monitor" || kill "$pid"
    wait "$pid"' sh "$log" "$BUILD/bin/vekmonitor-demo" "$work/demo.conf" "$RUN_SECONDS" "$work/close.py" || status=$?
echo "program exit status: $status"
sed -n '/LEAK SUMMARY/,/suppressed/p' "$log"
# Definite-leak records whose allocation was made by the program's own code: the first
# frame after the allocator is in one of the program's source files.
own_files=$(cd src && ls */*.cpp | sed 's|.*/||' | paste -sd'|' -)
own=$(awk -v files="$own_files" '
    /definitely lost in loss record/ {rec = 1; first = ""; next}
    rec && /^==[0-9]+== +(at|by) 0x/ {
        if (first == "" && $0 !~ /(malloc|calloc|realloc|memalign|operator new|strdup|g_malloc|g_slice)/)
            first = $0
        next
    }
    rec {rec = 0; if (first ~ ("\\((" files "):[0-9]+\\)")) {n++; print "own leak:" first > "/dev/stderr"}}
    END {print n + 0}' "$log")
echo "definite leak records allocated by the program's own code: $own (log: $log)"
[ "$own" -eq 0 ]
