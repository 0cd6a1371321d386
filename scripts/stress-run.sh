# Shared by the stress scripts (sourced, not run): their arguments, the tests'
# sanitizer options and one stress run with its verdict.

supp=$(pwd)/cmake
# The same sanitizer options as the tests (cmake/ProjectTests.cmake): any
# report ends the run with a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

summary=""
status=0

# stress_args [SECONDS] [KIND ...]: sets seconds (default 40) and kinds
# (default "address thread") from the script's arguments.
stress_args() {
    seconds=40
    case "${1:-}" in
    [0-9]*) seconds=$1; shift ;;
    esac
    kinds=${*:-address thread}
}

# stress_run LABEL PROGRAM SECONDS: runs the stress program inside a private
# network namespace, prints its output and adds a summary line; a crash, a
# sanitizer report or a result other than "clean" sets status to 1.
stress_run() {
    log=$(mktemp /tmp/stress.XXXXXX)
    echo "=== stress under $1 ($2), $3 s ==="
    rc=0
    scripts/netns-run.sh "$2" --seconds "$3" >"$log" 2>&1 || rc=$?
    cat "$log"
    reports=$(grep -cE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:' "$log" || true)
    if [ "$rc" = 0 ] && [ "$reports" = 0 ] && grep -q '^stress result: clean$' "$log"; then
        line="$1: clean ($(grep '^wall time' "$log"))"
    else
        line="$1: FAILED (exit status $rc, $reports sanitizer report(s))"
        status=1
    fi
    summary="$summary$line
"
    rm -f "$log"
}

# stress_summary: prints the summary lines and exits with the status.
stress_summary() {
    echo "=== summary ==="
    printf '%s' "$summary"
    exit "$status"
}
