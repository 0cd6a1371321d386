#!/bin/sh
# Whole-system stress of the workbench under the ASan+UBSan build and a TSan
# build: 200 peers in waves against a "TCP Server" with the web reply on, while
# a "UDP Server" is flooded with datagrams. Builds what is missing, runs each
# inside a private network namespace and prints the figures.
#   scripts/stress-sockbench.sh [SECONDS] [address|thread|normal ...]
# Default: 40 s under address and thread. Exit status 0 only when every run was
# clean: no crash, no sanitizer report, every byte counted, nothing left open.
# Qt itself is not built with TSan, so the TSan run checks the workbench's and
# the stress program's own code (the workbench has one thread; the peers and
# the flood run on threads of the stress program).
set -eu
cd "$(dirname "$0")/.."

. scripts/stress-run.sh
stress_args "$@"
# Qt is not built with ThreadSanitizer: what its own code does (its helper
# threads, its locking) is not seen, so only accesses from our instrumented code
# are checked.
export TSAN_OPTIONS="$TSAN_OPTIONS:ignore_noninstrumented_modules=1"
export QT_QPA_PLATFORM=offscreen
for kind in $kinds; do
    case "$kind" in
    address) dir=build-asan; flags="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address" ;;
    thread) dir=build-tsan-sockbench; flags="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_SOCKBENCH=ON" ;;
    normal) dir=build; flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo"; kind="" ;;
    *) echo "stress-sockbench: unknown build '$kind' (use address, thread or normal)" >&2; exit 2 ;;
    esac
    if [ ! -f "$dir/build.ninja" ]; then
        # shellcheck disable=SC2086
        cmake -S . -B "$dir" -G Ninja $flags
    fi
    cmake --build "$dir" --target sockbench_stress
    stress_run "${kind:-normal}" "$dir/sockbench/stress/sockbench_stress" "$seconds"
done
stress_summary
