#!/bin/sh
# The vekctl programs as processes: exit codes, one line on standard error, the README's
# columns of "list", and the watch ending cleanly on SIGINT and SIGTERM.
#   vekctl_programs_test.sh <vekctl> <vekctl-demo> <README.md>
set -u
vekctl=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
readme=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
fail() { echo "vekctl programs: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vekctl-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# The demo's working copy of its settings goes into a runtime folder of this test's own.
mkdir -m 700 "$work/run"
XDG_RUNTIME_DIR="$work/run"
export XDG_RUNTIME_DIR

# Exit status and standard error of one run: "<status> <lines on stderr>".
run() {
    "$@" >"$work/out" 2>"$work/err"
    echo "$? $(wc -l <"$work/err")"
}

[ "$(run "$vekctl" --help)" = "0 0" ] || fail "vekctl --help"
[ "$(run "$vekctl" --version)" = "0 0" ] && grep -qx 'vekctl [0-9][0-9.]*' "$work/out" || fail "vekctl --version"
[ "$(run "$demo" --version)" = "0 0" ] && grep -qx 'vekctl-demo [0-9][0-9.]*' "$work/out" || fail "vekctl-demo --version"
[ "$(run "$vekctl" bogus)" = "2 1" ] || fail "vekctl bogus: expected status 2 and one line"
[ "$(run "$vekctl" get 1e61x)" = "2 1" ] || fail "vekctl get 1e61x: expected status 2 and one line"
# No switch on this machine (or none with that Id): status 1, one line.
[ "$(run "$vekctl" get 7ffffff1)" = "1 1" ] || fail "vekctl get 7ffffff1: expected status 1 and one line"
# No switch: the header alone, and standard error says so.
[ "$(run "$vekctl" list)" = "0 1" ] || fail "vekctl list without a switch: expected status 0 and one line"
grep -q '^vekctl: No switch found\. ' "$work/err" || fail "vekctl list without a switch says: $(cat "$work/err")"

# Without --settings the demo works on a copy of its demo.conf, said once on standard error
# (beside the line about the demo's switch of a maker not accepted yet).
[ "$(run "$demo" --json list)" = "0 2" ] && grep -q "copy of the demo settings: $work/run/vek-demo/demo.conf" "$work/err" \
    || fail "vekctl-demo: the note of the settings copy: $(cat "$work/err")"
# The demo: the three switches of the demo scenario, with the demo's names; its fourth
# switch, of a maker not accepted yet, named on standard error with how to accept it.
[ "$(run "$demo" list)" = "0 1" ] || fail "vekctl-demo list: $(cat "$work/err")"
for id in 1a2b 0c01 7775; do grep -q "^$id " "$work/out" || fail "vekctl-demo list lacks $id"; done
grep -q '^2c3d ' "$work/out" && fail "vekctl-demo list shows the switch of a maker not accepted"
grep -q 'Workshop' "$work/out" || fail "vekctl-demo list shows no demo names"
grep -q "switch 2c3d .*vekctl-demo accept 'Lakeside Controls" "$work/err" ||
    fail "vekctl-demo list does not name the switch of a maker not accepted: $(cat "$work/err")"
# The README's column list is the header's.
columns=$(sed -n 's/^    vekctl list  *#.*: \([A-Z0-9 ]*\)$/\1/p' "$readme")
[ -n "$columns" ] || fail "the README's \"vekctl list\" line lists no columns"
[ "$columns" = "$(head -n 1 "$work/out" | tr -s ' ' | sed 's/ $//')" ] ||
    fail "the README's columns \"$columns\" are not the header's: $(head -n 1 "$work/out")"
[ "$(run "$demo" --scenario "$work/missing.scenario" list)" = "2 1" ] || fail "missing scenario"
[ "$(run "$demo" set 1a2b 4=on)" = "2 1" ] || fail "switching an input line"
[ "$(run "$demo" set 1a2b 1=on 9=off)" = "0 0" ] || fail "vekctl-demo set"

# watch runs until a signal and then exits 0; the demo's inputs keep changing, so lines come.
for sig in INT TERM; do
    : >"$work/watch"
    "$demo" watch 0c01 >"$work/watch" 2>"$work/watch.err" &
    pid=$!
    i=0
    while [ $i -lt 100 ] && [ "$(wc -l <"$work/watch")" -lt 12 ]; do sleep 0.1; i=$((i + 1)); done
    kill -s $sig $pid
    wait $pid
    status=$?
    [ $status = 0 ] || fail "watch ended by SIG$sig with status $status"
    [ "$(wc -l <"$work/watch")" -ge 12 ] || fail "watch printed too little: $(cat "$work/watch")"
    [ -s "$work/watch.err" ] && fail "watch wrote to standard error: $(cat "$work/watch.err")"
    grep -qv '^[0-9-]*T[0-9:.]* 0c01 ' "$work/watch" && fail "bad watch line: $(grep -v '^[0-9-]*T[0-9:.]* 0c01 ' "$work/watch" | head -n1)"
done
echo "vekctl programs: ok"
