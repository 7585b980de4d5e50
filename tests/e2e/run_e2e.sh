#!/bin/sh
# End-to-end run of the real program under its own X server and D-Bus session, driven
# through the accessibility bus.
#   run_e2e.sh demo PROGRAM SOURCE_DIR [SCREENSHOT.png]
#   run_e2e.sh hotplug PROGRAM SOURCE_DIR
#   run_e2e.sh product PROGRAM
#   run_e2e.sh makers DEMO_PROGRAM
#   run_e2e.sh notices DEMO_PROGRAM
# The X server picks a free display itself (-displayfd): choosing a number beforehand, as
# xvfb-run -a does, races with other servers started at the same moment. -noreset: the
# server must not reset when its first client (the accessibility bus launcher) leaves, or
# the program may connect during the reset and fail.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
W="$(mktemp -d "${TMPDIR:-/tmp}/vek-e2e.XXXXXX")"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mode="${1:-}"
case "$mode" in
    demo) [ $# -ge 3 ] || { echo "usage: $0 demo PROGRAM SOURCE_DIR [SCREENSHOT]" >&2; exit 2; }
          set -- demo "$2" "$3" "$W/work" ${4:+"$4"} ;;
    hotplug) [ $# -ge 3 ] || { echo "usage: $0 hotplug PROGRAM SOURCE_DIR" >&2; exit 2; }
             set -- hotplug "$2" "$3" "$W/work" ;;
    product) [ $# -ge 2 ] || { echo "usage: $0 product PROGRAM" >&2; exit 2; }
             set -- product "$2" "$W/work" ;;
    makers) [ $# -ge 2 ] || { echo "usage: $0 makers DEMO_PROGRAM" >&2; exit 2; }
            set -- makers "$2" "$W/work" ;;
    notices) [ $# -ge 2 ] || { echo "usage: $0 notices DEMO_PROGRAM" >&2; exit 2; }
             set -- notices "$2" "$W/work" ;;
    *) echo "usage: $0 demo PROGRAM SOURCE_DIR [SCREENSHOT] | hotplug PROGRAM SOURCE_DIR | product PROGRAM | makers DEMO_PROGRAM | notices DEMO_PROGRAM" >&2; exit 2 ;;
esac

mkdir -p "$W/xdg/config" "$W/xdg/cache" "$W/xdg/runtime" "$W/work"
chmod 700 "$W/xdg/runtime"
export XDG_CONFIG_HOME="$W/xdg/config" XDG_CACHE_HOME="$W/xdg/cache" XDG_RUNTIME_DIR="$W/xdg/runtime"
unset NO_AT_BRIDGE

mkfifo "$W/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$W/displayfd" 2>"$W/xvfb.log" &
xvfb_pid=$!
display=""
read -r display <"$W/displayfd" || true
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$W/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
unset XAUTHORITY

# Debian's python with its pyatspi; the driver's own modules beside it.
export PYTHONPATH="$here"
dbus-run-session -- /usr/bin/python3 "$here/drive.py" "$@"
