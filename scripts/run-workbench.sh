#!/bin/sh
# Sets up, builds and starts the workbench.
set -eu
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run-workbench: built build/sockbench/sockbench, but no display is set (DISPLAY)." >&2
    echo "run-workbench: start it from a desktop session, or: xvfb-run -a build/sockbench/sockbench" >&2
    exit 1
fi
exec build/sockbench/sockbench
