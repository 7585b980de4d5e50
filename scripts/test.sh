#!/bin/sh
# Installs what is missing, builds the debug preset and runs the whole test suite under
# Xvfb, then the same suite under the address/undefined-behaviour sanitizers.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
JOBS="${JOBS:-$(nproc)}"
run_suite() {
    preset="$1"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$JOBS"
    xvfb-run -a -s "-screen 0 1600x1200x24" ctest --preset "$preset" -j "$JOBS"
}
run_suite debug
if [ "${VEK_SKIP_ASAN:-0}" != 1 ]; then
    run_suite asan
fi
