#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target]   (default 20; the long run: 3600)
# Crashes are written to build/fuzz/findings/. The committed seed corpora are copied,
# never written to.
set -eu
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-20}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}"
mkdir -p build/fuzz/findings
status=0
for target in settings serial numbers poll; do
    work="build/fuzz/corpus/$target"
    mkdir -p "$work"
    cp -n tests/fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
    echo "fuzz_$target: ${SECONDS_PER_TARGET}s"
    if ! build/fuzz/fuzz/fuzz_"$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
            -artifact_prefix=build/fuzz/findings/"$target"- "$work" 2>build/fuzz/"$target".log; then
        status=1
        tail -40 build/fuzz/"$target".log
    fi
    grep -E 'stat::number_of_executed_units' build/fuzz/"$target".log || true
done
if [ "$status" -eq 0 ]; then echo "fuzz: 4 passed, 0 failed"; else echo "fuzz: failures, see build/fuzz/findings"; fi
exit "$status"
