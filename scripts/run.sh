#!/bin/sh
# Installs what is missing, builds the release program (and vekctl, to look at the bus)
# and starts it. Arguments go to the program (the settings file path). The program runs
# in the folder this script was called from, so a relative settings path, and the default
# vekmonitor.conf, are the caller's files and never the checkout's.
#   JOBS=N   build with at most N jobs at once (default: ninja's, one or two more than the
#            cores; a job needs up to about 350 MB of memory)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
(
    cd "$src"
    scripts/deps.sh
    cmake --preset release >/dev/null
    cmake --build --preset release ${JOBS:+-j "$JOBS"} --target vekmonitor vekctl
)
exec "$src/build/release/bin/vekmonitor" "$@"
