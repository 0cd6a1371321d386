#!/bin/sh
# Runs every fuzz target of build-fuzz/ (scripts/build.sh fuzz) for a bounded
# time, each on a copy of its seed corpus in build-fuzz/fuzz-runs/<target>/,
# so the repository stays as it is. Fails when a target finds a crash, a
# sanitizer report, a leak or a broken invariant; the input that did it is in
# build-fuzz/fuzz-runs/<target>/artifacts/ (copy it into the target's corpus
# as a regression case once the fault is mended). Prints how many inputs each
# target ran. fuzz_blocks opens sockets on loopback: run this inside
# scripts/netns-run.sh.
#   scripts/fuzz.sh [seconds per target]      (default: FUZZ_SECONDS or 30)
set -eu
cd "$(dirname "$0")/.."

seconds="${1:-${FUZZ_SECONDS:-30}}"
build="build-fuzz"
status=0
for entry in sockbench/fuzz_hextext sockbench/fuzz_shown sockbench/fuzz_loglines sockbench/fuzz_logmemo sockbench/fuzz_sendtemplate \
             libTolvex/fuzz_blocks libTolvex/fuzz_frames; do
    tool="${entry%%/*}"
    target="${entry#*/}"
    program="$build/$tool/fuzz/$target"
    seeds="$tool/fuzz/corpus/$target"
    work="$build/fuzz-runs/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$seeds"/* "$work/corpus/"
    rc=0
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
        >"$work/log" 2>&1 || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    if [ "$rc" != 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
        echo "fuzz: $target FAILED after ${runs:-?} inputs (exit $rc); log $work/log, inputs:"
        ls "$work/artifacts"
        grep -E 'ERROR|invariant broken|runtime error|SUMMARY' "$work/log" | head -n 20 || true
        status=1
    else
        echo "fuzz: $target ran ${runs:-?} inputs in ${seconds} s, nothing found"
    fi
done
exit "$status"
