#!/bin/sh
# The bridge's systemd unit as systemd reads it: every directive known and well-formed
# (systemd-analyze verify, on a copy whose ExecStart is the program just built and without
# the manual page, which the package test checks installed), and its exposure at most 2.0
# of 10 (systemd-analyze security). Skipped (77) without systemd-analyze.
#   vek2mqtt_unit_test.sh <unit file> <vek2mqtt program>
set -eu
unit=$(realpath "$1")
program=$2
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-unit-XXXXXX")
trap 'rm -rf "$work"' EXIT
sed -e "s#^ExecStart=/usr/bin/vek2mqtt #ExecStart=$program #" -e '/^Documentation=/d' "$unit" \
    >"$work/vek2mqtt.service"
grep -q "^ExecStart=$program " "$work/vek2mqtt.service" || { echo "no ExecStart=/usr/bin/vek2mqtt line"; exit 1; }
cd /
out=$(systemd-analyze verify "$work/vek2mqtt.service" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security" 2>&1 ||
    { cat "$work/security"; echo "exposure above 2.0"; exit 1; }
grep 'Overall exposure' "$work/security"
