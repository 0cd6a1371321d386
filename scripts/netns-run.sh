#!/bin/sh
# Runs a command inside a private network namespace that holds only a loopback
# interface, with 224.0.0.0/4 routed on it, so nothing the command sends can
# leave the machine. Fails loudly when the namespace cannot be made; it never
# falls back to the real network.
#   scripts/netns-run.sh COMMAND [ARGS...]
set -eu

fail() { echo "netns-run: $*; refusing to run on the real network" >&2; exit 3; }

if [ "${1:-}" != "--inside-new-netns" ]; then
    command -v unshare >/dev/null 2>&1 || fail "unshare is missing"
    command -v ip >/dev/null 2>&1 || fail "ip (iproute2) is missing"
    # If unshare cannot make the namespace it exits non-zero with its own message.
    exec unshare -n -- "$0" --inside-new-netns "$@"
fi
shift

# Only lo may exist here; anything else means this is not a fresh namespace.
others=$(ip -o link show | awk -F': ' '{print $2}' | grep -v '^lo$' || true)
[ -z "$others" ] || fail "unexpected interfaces in the namespace: $others"

ip link set lo up || fail "cannot bring lo up"
ip route add 224.0.0.0/4 dev lo src 127.0.0.1 || fail "cannot route multicast on lo"

exec "$@"
