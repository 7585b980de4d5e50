#!/bin/sh
# Each program prints exactly the expected line for --version and ends with status 0,
# with nothing on standard error and without a window: it runs with no display at all
# (a program that tried to open a window would complain on standard error).
#   check_version.sh "vekmonitor 0.1.0" PROGRAM...
set -u
expected="$1"
shift
err="$(mktemp "${TMPDIR:-/tmp}/vek-version.XXXXXX")"
trap 'rm -f "$err"' EXIT
failed=0
for program in "$@"; do
    out="$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" --version 2>"$err")"
    rc=$?
    if [ "$rc" -ne 0 ] || [ "$out" != "$expected" ] || [ -s "$err" ]; then
        echo "FAILED: $program --version: status $rc, output '$out' (expected '$expected'), errors:" >&2
        cat "$err" >&2
        failed=1
    else
        echo "ok: $program --version prints '$out'"
    fi
done
exit "$failed"
