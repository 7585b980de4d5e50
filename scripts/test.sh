#!/bin/sh
# Installs what is missing, then: the format check of every tracked C++ file, a short
# fuzzing run of every fuzz target (clang), the whole test suite of the debug build under
# Xvfb, the same suite under the address and undefined-behaviour sanitizers, and the tests
# of the layers that run threads (the switch workers, the window's prober, the MQTT client,
# the emulator they share) under the thread sanitizer; every build treats every warning of
# the project's code as an error. Ends with ctest's summary.
#   VEK_SKIP_ASAN=1   skip the address sanitizer pass
#   VEK_SKIP_TSAN=1   skip the thread sanitizer pass
#   VEK_FUZZ_SECONDS  seconds per fuzz target (default 20; 0 skips fuzzing)
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
JOBS="${JOBS:-$(nproc)}"
export JOBS

scripts/check-format.sh

FUZZ_SECONDS="${VEK_FUZZ_SECONDS:-20}"
if [ "$FUZZ_SECONDS" != 0 ] && command -v clang++ >/dev/null 2>&1; then
    scripts/fuzz.sh "$FUZZ_SECONDS"
fi

run_suite() {
    preset="$1"
    shift
    cmake --preset "$preset" -DVEK_WERROR=ON >/dev/null
    cmake --build --preset "$preset" -j "$JOBS"
    xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --preset "$preset" -j "$JOBS" "$@"
}
run_suite debug
if [ "${VEK_SKIP_ASAN:-0}" != 1 ]; then
    # The package test installs a release build; once is enough.
    run_suite asan -LE package
fi
if [ "${VEK_SKIP_TSAN:-0}" != 1 ]; then
    # Without the window (its tests run above); the install and package tests once is enough.
    run_suite tsan -L 'sim|link|model|headless|mqtt|vek2mqtt|tools' -LE 'install|package'
fi
