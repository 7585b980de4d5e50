#!/bin/sh
# Builds the libFuzzer targets with clang (preset "fuzz") and runs each one.
#   scripts/fuzz.sh [seconds per target]        default 20: the smoke run of the test command
#   FUZZ_RUNS=10000000 scripts/fuzz.sh          a bounded number of executions per target
#   FUZZ_TARGETS="poll settings" scripts/fuzz.sh   a subset
#   FUZZ_JOBS=2 scripts/fuzz.sh ...             run that many targets at once (default 1)
#   FUZZ_FLAGS="-only_ascii=1" scripts/fuzz.sh  more libFuzzer options for every target
# The poll target reads its inputs as a sequence of device operations; it is run with
# -max_len=128 (some 30 to 60 operations per input), which keeps it at thousands of
# executions per second.
# Crashes are written to build/fuzz/findings/<target>-crash-*; the run fails on any.
# The committed seed corpora (tests/fuzz/corpus/) are copied, never written to; what the
# fuzzer adds stays in build/fuzz/corpus/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-20}"
TARGETS="${FUZZ_TARGETS:-settings serial numbers poll requests}"
PARALLEL="${FUZZ_JOBS:-1}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found, skipped"
    exit 0
fi
cmake --preset fuzz >/dev/null
# The build's output is kept, and shown when it fails.
if ! cmake --build --preset fuzz -j "${JOBS:-2}" \
        --target $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done) >build/fuzz/build.log 2>&1; then
    grep -E 'error|FAILED' build/fuzz/build.log | head -40
    echo "fuzz: the fuzz targets did not build (build/fuzz/build.log)"
    exit 1
fi

mkdir -p build/fuzz/findings
# Undefined behaviour stops the run like a crash (the build lets UBSan recover otherwise).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
run_target() {
    target="$1"
    work="build/fuzz/corpus/$target"
    mkdir -p "$work"
    cp -n tests/fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
    if [ -n "${FUZZ_RUNS:-}" ]; then bound="-runs=$FUZZ_RUNS"; else bound="-max_total_time=$SECONDS_PER_TARGET"; fi
    extra=""
    if [ "$target" = poll ]; then extra="-max_len=128"; fi
    # A request is read only up to 4096 bytes; longer inputs only test the length check.
    if [ "$target" = requests ]; then extra="-max_len=600"; fi
    # shellcheck disable=SC2086
    if build/fuzz/fuzz/fuzz_"$target" "$bound" $extra ${FUZZ_FLAGS:-} -print_final_stats=1 \
            -artifact_prefix=build/fuzz/findings/"$target"- "$work" >build/fuzz/"$target".log 2>&1; then
        echo ok >build/fuzz/"$target".status
    else
        echo failed >build/fuzz/"$target".status
    fi
}

running=0
for target in $TARGETS; do
    rm -f build/fuzz/"$target".status
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$PARALLEL" ]; then
        wait
        running=0
    fi
done
wait

passed=0
failed=0
printf '%-10s %12s %10s %8s  %s\n' target executions seconds exec/s result
for target in $TARGETS; do
    log=build/fuzz/"$target".log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    result=$(cat build/fuzz/"$target".status 2>/dev/null || echo failed)
    printf '%-10s %12s %10s %8s  %s\n' "fuzz_$target" "${runs:-?}" "${secs:-?}" "${speed:-?}" "$result"
    if [ "$result" = ok ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        tail -40 "$log"
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
