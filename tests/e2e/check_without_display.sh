#!/bin/sh
# The window's programs where no window can be shown: without a display (over ssh, from a
# service) they say so in one line on standard error and end with status 1, before the
# toolkit prints anything of its own; "--help" prints the usage and needs no display. And
# where one can: the look for a display leaves a private X server usable.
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
demo_no_display      | demo    | -                       | ABSENT | 1 | | vekmonitor: no display could be opened (*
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
    # ABSENT: a settings file that does not exist (outside the working folder).
    [ "$argument" = "ABSENT" ] && argument="$work/absent.conf"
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

# An X server of the program's own (as xvfb-run starts it: it resets when its last client
# leaves): looking for the display must not leave it resetting while the toolkit connects.
# The window comes up every time (the race shows about one run in three).
if command -v Xvfb >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1; then
    for run in 1 2 3 4 5; do
        rm -f "$work/displayfd"
        mkfifo "$work/displayfd"
        Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/displayfd" 2>/dev/null &
        xvfb=$!
        display=""
        read -r display <"$work/displayfd" || true
        (
            cd "$work/cwd" || exit 99
            unset WAYLAND_DISPLAY WAYLAND_SOCKET GDK_BACKEND XAUTHORITY
            export DISPLAY=":$display" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
            exec timeout 60 "$product" "$work/none/settings.conf" >"$work/out" 2>"$work/err"
        ) &
        program=$!
        # Looked for every half second: a look is a client of its own, and one that came
        # at the very moment the program starts would keep the server from resetting.
        shown=0
        i=0
        while [ $i -lt 60 ] && kill -0 $program 2>/dev/null; do
            sleep 0.5
            if DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -q '"VEK Monitor"'; then
                shown=1
                break
            fi
            i=$((i + 1))
        done
        kill $program 2>/dev/null
        wait $program 2>/dev/null
        kill $xvfb 2>/dev/null
        wait $xvfb 2>/dev/null
        if [ "$shown" -eq 1 ]; then
            echo "ok: first client of its own X server, run $run"
        else
            echo "FAILED: first client of its own X server, run $run: no window; stderr:" >&2
            cat "$work/err" >&2
            echo failed >"$work/failed"
            break
        fi
    done
fi
[ -e "$work/failed" ] && exit 1
exit 0
