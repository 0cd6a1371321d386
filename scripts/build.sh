#!/bin/sh
# Configures and builds the project.
#   scripts/build.sh            normal build in build/
#   scripts/build.sh address    ASan+UBSan build in build-asan/
#   scripts/build.sh thread     TSan build of libTolvex in build-tsan/
#   scripts/build.sh thread-sockbench
#                               TSan build of the workbench's threaded parts
#                               (the UDP readers, the log files' writers and
#                               their tests) in build-tsan-sockbench/
#   scripts/build.sh fuzz       the fuzz targets of both tools (clang, libFuzzer
#                               with ASan+UBSan) in build-fuzz/; scripts/fuzz.sh
#                               runs them
#   scripts/build.sh clang-tsa  clang build of libTolvex and of the workbench's
#                               libraries in build-clang/ with the thread-safety
#                               analysis; any warning fails it
set -eu
cd "$(dirname "$0")/.."

kind="${1:-}"
targets=""
cxxflags=""
case "$kind" in
    "")      dir=build;      extra="-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    address) dir=build-asan; extra="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address" ;;
    thread)  dir=build-tsan; extra="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_SOCKBENCH=OFF" ;;
    thread-sockbench)
        dir=build-tsan-sockbench
        extra="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DBUILD_SOCKBENCH=ON"
        targets="--target tst_udpreader tst_nmudp tst_winsock tst_receivelog" ;;
    fuzz)
        dir=build-fuzz
        extra="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=fuzzer -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
        targets="--target fuzz_hextext fuzz_shown fuzz_loglines fuzz_logmemo fuzz_sendtemplate fuzz_blocks fuzz_frames" ;;
    clang-tsa)
        dir=build-clang
        extra="-DCMAKE_BUILD_TYPE=Debug -DBUILD_SOCKBENCH=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
        # All of libTolvex; of the workbench its libraries, which hold every
        # class the analysis has something to check in.
        targets="--target libTolvex/all sockbench_core"
        cxxflags="-Wthread-safety -Werror" ;;
    *) echo "build.sh: unknown build kind '$kind' (use nothing, address, thread, thread-sockbench, clang-tsa or fuzz)" >&2; exit 2 ;;
esac

# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja $extra ${cxxflags:+"-DCMAKE_CXX_FLAGS=$cxxflags"}
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" $targets
