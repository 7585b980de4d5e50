#!/bin/sh
# Installs what is missing, builds the three demo programs (the window, vekctl and the MQTT
# bridge on emulated switches: no hardware needed) and starts the window's demo. Arguments
# go to it ([--scenario FILE] [--control SOCKET] [settings file]). It runs in the folder
# this script was called from, so relative paths are the caller's, never the checkout's.
#   JOBS=N   build with at most N jobs at once (default: ninja's, one or two more than the
#            cores; a job needs up to about 350 MB of memory)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
(
    cd "$src"
    scripts/deps.sh
    cmake --preset release >/dev/null
    cmake --build --preset release ${JOBS:+-j "$JOBS"} --target vekmonitor-demo vekctl-demo vek2mqtt-demo
)
exec "$src/build/release/bin/vekmonitor-demo" "$@"
