#!/bin/sh
# Whole-system stress of libTolvex under the ASan+UBSan build and the TSan
# build: 8 PLC tasks x 50 client sessions against echo servers on 127.0.0.1,
# an application download every second. Builds what is missing (scripts/build.sh),
# runs each inside a private network namespace and prints the figures.
#   scripts/stress-tolvex.sh [SECONDS] [address|thread|normal ...]
# Default: 40 s under address and thread. Exit status 0 only when every run was
# clean: no crash, no sanitizer report, no mismatch, no late access, no leak.
set -eu
cd "$(dirname "$0")/.."

seconds=40
case "${1:-}" in
[0-9]*) seconds=$1; shift ;;
esac
kinds=${*:-address thread}

# The same sanitizer options as the tests (cmake/ProjectTests.cmake): any
# report ends the run with a failure.
supp=$(pwd)/cmake
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

summary=""
status=0
for kind in $kinds; do
    case "$kind" in
    address) dir=build-asan ;;
    thread) dir=build-tsan ;;
    normal) dir=build; kind="" ;;
    *) echo "stress-tolvex: unknown build '$kind' (use address, thread or normal)" >&2; exit 2 ;;
    esac
    if [ -f "$dir/build.ninja" ]; then
        cmake --build "$dir" --target tolvex_stress
    else
        scripts/build.sh $kind
    fi
    log=$(mktemp /tmp/stress-tolvex.XXXXXX)
    echo "=== stress under ${kind:-normal} ($dir), $seconds s ==="
    rc=0
    scripts/netns-run.sh "$dir/libTolvex/stress/tolvex_stress" --seconds "$seconds" >"$log" 2>&1 || rc=$?
    cat "$log"
    reports=$(grep -cE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:' "$log" || true)
    if [ "$rc" = 0 ] && [ "$reports" = 0 ] && grep -q '^stress result: clean$' "$log"; then
        line="${kind:-normal}: clean ($(grep '^wall time' "$log"))"
    else
        line="${kind:-normal}: FAILED (exit status $rc, $reports sanitizer report(s))"
        status=1
    fi
    summary="$summary$line
"
    rm -f "$log"
done
echo "=== summary ==="
printf '%s' "$summary"
exit "$status"
