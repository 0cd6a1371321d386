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

. scripts/stress-run.sh
stress_args "$@"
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
    stress_run "${kind:-normal}" "$dir/libTolvex/stress/tolvex_stress" "$seconds"
done
stress_summary
