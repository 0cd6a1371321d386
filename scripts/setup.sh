#!/bin/sh
# Installs every Debian package that building, testing, packaging and running need.
# Safe to run again: it only calls apt-get when something is missing.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config libc-ares-dev
qt6-base-dev qt6-base-dev-tools libxkbcommon-dev qt6-translations-l10n
googletest libgtest-dev libgmock-dev libbenchmark-dev
fonts-noto-cjk
xvfb xauth imagemagick
iproute2 util-linux procps curl netcat-openbsd python3
clang-format clang libclang-rt-dev
libssl-dev openssl
dpkg-dev file librsvg2-bin desktop-file-utils
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
    echo "setup: installing:$missing"
    $SUDO apt-get update
    # The variable goes through env: sudo's env_reset would drop it.
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
else
    echo "setup: all packages present"
fi
