#!/bin/sh
# The window's programs where no window can be shown: without a display (over ssh, from a
# service) they say so in one line on standard error and end with status 1, before the
# toolkit prints anything of its own; "--help" prints the usage and needs no display.
#   check_without_display.sh PRODUCT DEMO
set -u
product=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work="$(mktemp -d "${TMPDIR:-/tmp}/vek-nodisplay.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/cwd"
failed=0

# name | program | environment | argument | status | first line of stdout | stderr
cases='
no_display           | product | -                       | -      | 1 | | vekmonitor: no display could be opened (neither DISPLAY nor WAYLAND_DISPLAY is set): *
x11_not_there        | product | DISPLAY=:4093           | -      | 1 | | vekmonitor: no display could be opened (cannot open display :4093): *
wayland_not_there    | product | WAYLAND_DISPLAY=nothing | -      | 1 | | vekmonitor: no display could be opened (cannot open Wayland display nothing): *
demo_no_display      | demo    | -                       | -      | 1 | | vekmonitor: no display could be opened (*
help                 | product | -                       | --help | 0 | usage: vekmonitor [SETTINGS_FILE] |
help_with_a_display  | product | DISPLAY=:4093           | --help | 0 | usage: vekmonitor [SETTINGS_FILE] |
'

echo "$cases" | while IFS='|' read -r name which assignment argument status stdout stderr; do
    name=$(echo $name)
    [ -n "$name" ] || continue
    which=$(echo $which); assignment=$(echo $assignment); argument=$(echo $argument)
    status=$(echo $status); stdout=$(echo "$stdout" | sed 's/^ *//; s/ *$//')
    stderr=$(echo "$stderr" | sed 's/^ *//; s/ *$//')
    program="$product"; [ "$which" = demo ] && program="$demo"
    set --
    [ "$argument" != "-" ] && set -- "$argument"
    (
        cd "$work/cwd" || exit 99
        unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET GDK_BACKEND XAUTHORITY
        export XDG_RUNTIME_DIR="$work/runtime"
        [ "$assignment" != "-" ] && export "$assignment"
        exec timeout 60 "$program" "$@" >"$work/out" 2>"$work/err"
    )
    rc=$?
    first_out="$(head -n 1 "$work/out")"
    err_lines="$(wc -l <"$work/err")"
    err_text="$(cat "$work/err")"
    ok=1
    [ "$rc" -eq "$status" ] || ok=0
    if [ -n "$stdout" ]; then [ "$first_out" = "$stdout" ] || ok=0; else [ -s "$work/out" ] && ok=0; fi
    if [ -n "$stderr" ]; then
        [ "$err_lines" -eq 1 ] || ok=0
        case "$err_text" in $stderr) ;; *) ok=0 ;; esac
    else
        [ -s "$work/err" ] && ok=0
    fi
    [ -z "$(ls -A "$work/cwd")" ] || ok=0
    if [ "$ok" -eq 1 ]; then
        echo "ok: $name (status $rc)"
    else
        echo "FAILED: $name: status $rc (expected $status), stdout '$first_out', stderr ($err_lines lines):" >&2
        cat "$work/err" >&2
        ls -A "$work/cwd" >&2
        echo failed >"$work/failed"
    fi
done
[ -e "$work/failed" ] && exit 1
exit 0
