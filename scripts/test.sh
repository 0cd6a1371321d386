#!/bin/sh
# Sets up, builds (normal, ASan+UBSan, TSan) and runs every test inside a
# private network namespace. The workbench has threads only in its UDP
# readers and its log files' writers: its TSan build holds just their tests.
# The clang build of libTolvex and the workbench only checks, at compile
# time, that every guarded member is touched with its lock held
# (thread-safety analysis); of its tests only the two that check the
# analysis itself run.
set -eu
cd "$(dirname "$0")/.."

# Not root: sudo is needed for the packages at the start and for the tests'
# network namespaces at the end, maybe an hour later. Ask once, now, and keep
# the credentials fresh until this script ends, so nobody has to come back to
# type the password when the builds are done.
if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "test.sh: the tests run in a private network namespace, which needs root or sudo; sudo is missing: run this as root" >&2
        exit 1
    fi
    echo "test.sh: sudo is asked now, once, for the package installation and the tests' network namespaces"
    sudo -v
    (
        while kill -0 $$ 2>/dev/null; do
            sudo -n -v 2>/dev/null || exit 0
            sleep 60
        done
    ) &
fi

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
    -R '^(threadSafety_test|tst_threadsafety)$' || status=1
# Then every fuzz target (built by `build.sh fuzz`) for a bounded time.
echo "=== fuzz targets in build-fuzz ==="
scripts/netns-run.sh scripts/fuzz.sh || status=1
if [ "$status" != 0 ]; then
    echo "test.sh: some tests failed" >&2
fi
exit "$status"
