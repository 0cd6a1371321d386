#!/bin/sh
# Sets up, builds (normal, ASan+UBSan, TSan) and runs every test inside a
# private network namespace. The workbench has threads only in its UDP
# readers and its log files' writers: its TSan build holds just their tests.
# The clang build of libTolvex only checks, at compile time, that every
# guarded member is touched with its lock held (thread-safety analysis); of
# its tests only the one that checks the analysis itself runs.
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh
scripts/build.sh address
scripts/build.sh thread
scripts/build.sh thread-sockbench
scripts/build.sh clang-tsa
scripts/build.sh fuzz

status=0
for dir in build build-asan build-tsan; do
    echo "=== tests in $dir ==="
    scripts/netns-run.sh ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 600 || status=1
done
echo "=== tests in build-tsan-sockbench ==="
scripts/netns-run.sh ctest --test-dir build-tsan-sockbench --output-on-failure -j 2 \
    --timeout 900 -R '^(tst_udpreader|tst_nmudp|tst_winsock|tst_receivelog)$' || status=1
echo "=== thread-safety analysis in build-clang ==="
scripts/netns-run.sh ctest --test-dir build-clang --output-on-failure \
    -R '^threadSafety_test$' || status=1
# Then every fuzz target (built by `build.sh fuzz`) for a bounded time.
echo "=== fuzz targets in build-fuzz ==="
scripts/netns-run.sh scripts/fuzz.sh || status=1
if [ "$status" != 0 ]; then
    echo "test.sh: some tests failed" >&2
fi
exit "$status"
