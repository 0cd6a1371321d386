#!/bin/sh
# Builds the Debian packages of a build directory, checks their control fields
# and contents, unpacks them into a scratch root and runs what they installed:
# the workbench on the offscreen platform and the echo demo on 127.0.0.1.
#   package_test.sh BUILD_DIR VERSION LIBDIR
# Run it inside a private network namespace (scripts/netns-run.sh).
set -eu

build=$(cd "$1" && pwd)
version=$2
libdir=$3
arch=$(dpkg --print-architecture)

work=$(mktemp -d /tmp/package-test.XXXXXX)
pids=""
cleanup() {
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# ---- build the packages -----------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the packages"
    exit 1
fi
sockbench_deb="$work/out/sockbench_${version}_${arch}.deb"
tolvex_deb="$work/out/libtolvex_${version}_${arch}.deb"
for deb in "$sockbench_deb" "$tolvex_deb"; do
    [ -f "$deb" ] || { ls -l "$work/out"; echo "FAIL: cpack made no $(basename "$deb")"; exit 1; }
done
pass "cpack built $(basename "$sockbench_deb") and $(basename "$tolvex_deb")"

# ---- control fields -----------------------------------------------------------
field() { dpkg-deb --field "$1" "$2"; }

# expect_field DEB FIELD VALUE: the field holds exactly VALUE.
expect_field() {
    got=$(field "$1" "$2")
    if [ "$got" = "$3" ]; then pass "$(basename "$1"): $2 is '$3'"; else fail "$(basename "$1"): $2 is '$got', not '$3'"; fi
}

# Names of the packages a Depends field lists (versions and alternatives dropped).
depends_names() {
    field "$1" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -v '^$' | sort -u
}

# expect_depends DEB yes|no PACKAGE...: each PACKAGE is (or is not) depended on.
expect_depends() {
    deb=$1 want=$2
    shift 2
    names=$(depends_names "$deb")
    for p in "$@"; do
        if echo "$names" | grep -qx "$p"; then has=yes; else has=no; fi
        if [ "$has" = "$want" ]; then
            pass "$(basename "$deb"): depends on $p: $want"
        else
            fail "$(basename "$deb"): depends on $p: $has, expected $want (Depends: $(field "$deb" Depends))"
        fi
    done
}

for deb in "$sockbench_deb" "$tolvex_deb"; do
    expect_field "$deb" Version "$version"
    expect_field "$deb" Architecture "$arch"
    [ -n "$(field "$deb" Maintainer)" ] || fail "$(basename "$deb"): no Maintainer"
    [ -n "$(field "$deb" Description)" ] || fail "$(basename "$deb"): no Description"
done
expect_field "$sockbench_deb" Package sockbench
expect_field "$tolvex_deb" Package libtolvex
expect_depends "$sockbench_deb" yes fonts-noto-cjk qt6-translations-l10n libqt6widgets6 libqt6network6 libqt6gui6 \
    libqt6core6 libc6 libstdc++6
expect_depends "$tolvex_deb" yes libc6 libstdc++6 libc-ares2 libssl3
expect_depends "$tolvex_deb" no libqt6core6 fonts-noto-cjk qt6-translations-l10n sockbench

# ---- the files each package holds -------------------------------------------------
# Paths of regular files, without the leading ".".
files_of() { dpkg-deb --contents "$1" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }' | sort; }
files_of "$sockbench_deb" >"$work/sockbench.files"
files_of "$tolvex_deb" >"$work/libtolvex.files"

# expect_files LIST PATH...: each PATH is a file of the package.
expect_files() {
    list=$1
    shift
    for f in "$@"; do
        if grep -qx "$f" "$work/$list.files"; then pass "$list holds $f"; else fail "$list lacks $f"; fi
    done
}
expect_files sockbench /usr/bin/sockbench /usr/share/applications/sockbench.desktop \
    /usr/share/icons/hicolor/scalable/apps/sockbench.svg /usr/share/doc/sockbench/README.md \
    /usr/share/doc/sockbench/docs/sockbench-guide.md /usr/share/doc/sockbench/docs/figures.md
for size in 16 24 32 48 64 128 256; do
    expect_files sockbench "/usr/share/icons/hicolor/${size}x${size}/apps/sockbench.png"
done
expect_files libtolvex "/usr/$libdir/libTolvex.so" /usr/bin/tolvex_echo_demo \
    "/usr/$libdir/libtolvex_standin.a" /usr/include/tolvex/fbrecords.h \
    /usr/include/tolvex/standin/runtime.h /usr/include/tolvex/standin/runtime_abi.h \
    /usr/include/tolvex/standin/plc_task.h /usr/include/tolvex/standin/block_entry.h \
    /usr/include/tolvex/standin/instance_memory.h /usr/include/tolvex/standin/component_library.h \
    /usr/share/libtolvex/plc/README.md /usr/share/libtolvex/plc/ST_HSOCKET.st \
    /usr/share/libtolvex/plc/examples/EchoServer.st /usr/share/libtolvex/plc/examples/EchoClient.st \
    /usr/share/doc/libtolvex/README.md
for block in listen accept connect send receive close; do
    expect_files libtolvex "/usr/share/libtolvex/plc/fb_socket$block.st"
done
# the receive of whole messages and its example
expect_files libtolvex /usr/share/libtolvex/plc/fb_socketreceiveframe.st \
    /usr/share/libtolvex/plc/examples/ModbusServer.st
# the TLS blocks and their examples
for block in context connect listen status; do
    expect_files libtolvex "/usr/share/libtolvex/plc/fb_sockettls$block.st"
done
expect_files libtolvex /usr/share/libtolvex/plc/examples/TlsEchoServer.st \
    /usr/share/libtolvex/plc/examples/TlsClient.st
# Every file lies under /usr, and no file is in both packages.
for list in sockbench libtolvex; do
    outside=$(grep -v '^/usr/' "$work/$list.files" || true)
    [ -z "$outside" ] || fail "$list holds files outside /usr: $outside"
done
both=$(comm -12 "$work/sockbench.files" "$work/libtolvex.files")
[ -z "$both" ] || fail "files in both packages: $both"

# ---- unpack into a scratch root ------------------------------------------------------
root="$work/root"
mkdir -p "$root"
dpkg-deb --extract "$sockbench_deb" "$root"
dpkg-deb --extract "$tolvex_deb" "$root"

if desktop-file-validate "$root/usr/share/applications/sockbench.desktop" >"$work/desktop.log" 2>&1; then
    pass "the desktop entry is valid"
else
    fail "the desktop entry is not valid: $(cat "$work/desktop.log")"
fi
grep -qx 'Exec=sockbench' "$root/usr/share/applications/sockbench.desktop" || fail "desktop entry does not start sockbench"
grep -qx 'Icon=sockbench' "$root/usr/share/applications/sockbench.desktop" || fail "desktop entry does not name the icon"
for size in 16 48 256; do
    kind=$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/sockbench.png")
    case "$kind" in
    "PNG image data, $size x $size,"*) pass "the ${size}x${size} icon is a PNG of that size" ;;
    *) fail "the ${size}x${size} icon is: $kind" ;;
    esac
done

# The installed documents show their pictures; the guide's and the PLC guide's
# links hold inside the packages (the front page's lead to the developer notes
# and to the other package, so only its pictures are checked).
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3
check_links="$here/../../scripts/check-doc-links.py"
doc="$root/usr/share/doc/sockbench"
if "$python" "$check_links" "$doc/docs/sockbench-guide.md" "$doc/docs/figures.md" \
    "$root/usr/share/libtolvex/plc/README.md" >"$work/links.log" 2>&1 &&
    "$python" "$check_links" --images-only "$doc/README.md" >>"$work/links.log" 2>&1; then
    pass "the installed guides' links and the installed documents' pictures resolve"
else
    fail "broken links in the installed documents: $(cat "$work/links.log")"
fi

# Installed programs carry no path of the build tree: no run path, no string.
for f in usr/bin/sockbench usr/bin/tolvex_echo_demo "usr/$libdir/libTolvex.so"; do
    if readelf -d "$root/$f" | grep -Eq 'RPATH|RUNPATH'; then fail "$f has a run path: $(readelf -d "$root/$f" | grep -E 'RPATH|RUNPATH')"; fi
    if grep -qaF "$build" "$root/$f"; then fail "$f contains the build directory $build"; else pass "$f names no build path"; fi
done

# ---- the installed stand-in builds a runtime of a user's own ---------------------------
if ${CXX:-c++} -std=c++20 -I"$root/usr/include/tolvex" -o "$work/standin_consumer" \
    "$here/standin_consumer.cpp" "$root/usr/$libdir/libtolvex_standin.a" -ldl -pthread \
    >"$work/consumer.log" 2>&1; then
    pass "a program builds against the installed stand-in headers and library"
    got=$("$work/standin_consumer" "$root/usr/$libdir/libTolvex.so" 2>&1 || true)
    want="blocks 6, event callbacks 8, connect found, after shut-down 0"
    if [ "$got" = "$want" ]; then pass "it starts the installed component: $got"; else fail "the stand-in program said: $got"; fi
else
    fail "no program builds against the installed stand-in: $(cat "$work/consumer.log")"
fi

# ---- the installed workbench comes up and stays up ------------------------------------
QT_QPA_PLATFORM=offscreen "$root/usr/bin/sockbench" >"$work/sockbench.log" 2>&1 &
bench=$!
pids="$pids $bench"
sleep 1
if kill -0 "$bench" 2>/dev/null; then
    pass "the installed workbench is running after a second"
    kill -TERM "$bench"
    status=0
    wait "$bench" || status=$?
    # Ended by the SIGTERM sent (128 + 15), not by a crash of its own.
    if [ "$status" = 143 ]; then pass "the workbench ended on SIGTERM"; else fail "the workbench ended with status $status on SIGTERM"; fi
else
    status=0
    wait "$bench" || status=$?
    fail "the installed workbench ended within a second (status $status): $(cat "$work/sockbench.log")"
fi
if grep -qiE 'could not (load|find) the qt platform plugin|cannot load library|fatal' "$work/sockbench.log"; then
    fail "the workbench reported: $(cat "$work/sockbench.log")"
fi

# ---- the installed echo demo finds the installed component and echoes ---------------
# A port below the ephemeral range and above the ones other tests pick; the
# next one is tried when it is taken.
start_demo() {
    "$root/usr/bin/tolvex_echo_demo" "$1" </dev/null >"$work/demo.log" 2>&1 &
    demo=$!
    pids="$pids $demo"
    i=0
    while [ $i -lt 100 ]; do
        grep -q "listening on 127.0.0.1:$1" "$work/demo.log" && return 0
        grep -q "failed (is the port taken?)" "$work/demo.log" && break
        kill -0 "$demo" 2>/dev/null || break
        sleep 0.1
        i=$((i + 1))
    done
    kill -KILL "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
    return 1
}
port=$((32000 + $$ % 700))
attempt=0
until start_demo "$port"; do
    attempt=$((attempt + 1))
    if [ $attempt -ge 5 ]; then
        fail "the installed echo demo is not listening: $(cat "$work/demo.log")"
        break
    fi
    port=$((port + 1))
done
grep -q "listening on 127.0.0.1:$port" "$work/demo.log" &&
    pass "the installed echo demo listens on 127.0.0.1:$port"
if grep -q "component $root/usr/$libdir/libTolvex.so loaded" "$work/demo.log"; then
    pass "the demo loaded the installed component"
else
    fail "the demo did not load $root/usr/$libdir/libTolvex.so: $(grep component "$work/demo.log" || true)"
fi

message="hello from the package test $$"
echoed=$(printf '%s\n' "$message" | nc -N -w 10 127.0.0.1 "$port" || true)
if [ "$echoed" = "$message" ]; then pass "the demo echoed '$message'"; else fail "the demo echoed '$echoed', not '$message'"; fi

kill -TERM "$demo" 2>/dev/null || true
status=0
wait "$demo" || status=$?
if [ "$status" = 0 ]; then pass "the demo stopped cleanly on SIGTERM"; else fail "the demo ended with status $status: $(cat "$work/demo.log")"; fi
pids=""

echo "$failures check(s) failed"
[ "$failures" = 0 ]
