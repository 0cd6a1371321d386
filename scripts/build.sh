#!/bin/sh
# Configures and builds the project.
#   scripts/build.sh            normal build in build/
#   scripts/build.sh address    ASan+UBSan build in build-asan/
#   scripts/build.sh thread     TSan build of libTolvex in build-tsan/
set -eu
cd "$(dirname "$0")/.."

kind="${1:-}"
case "$kind" in
    "")      dir=build;      extra="-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    address) dir=build-asan; extra="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address" ;;
    thread)  dir=build-tsan; extra="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_SOCKBENCH=OFF" ;;
    *) echo "build.sh: unknown build kind '$kind' (use nothing, address or thread)" >&2; exit 2 ;;
esac

# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja $extra
cmake --build "$dir" -j "$(nproc)"
