#!/bin/sh
# Runs a command inside a private network namespace that holds only a loopback
# interface, with 224.0.0.0/4 routed on it, so nothing the command sends can
# leave the machine. Fails loudly when the namespace cannot be made; it never
# falls back to the real network.
#   scripts/netns-run.sh COMMAND [ARGS...]
# Making the namespace needs root. A user who may use sudo runs this script as
# themselves: it asks sudo for the namespace and its set-up only, and runs
# COMMAND as that user again, with the user's PATH and environment.
set -eu

fail() { echo "netns-run: $*; refusing to run on the real network" >&2; exit 3; }

if [ "${1:-}" != "--inside-new-netns" ]; then
    command -v unshare >/dev/null 2>&1 || fail "unshare is missing"
    command -v ip >/dev/null 2>&1 || fail "ip (iproute2) is missing"
    if [ "$(id -u)" = 0 ]; then
        # If unshare cannot make the namespace it exits non-zero with its own message.
        exec unshare -n -- "$0" --inside-new-netns --as root "$@"
    fi
    command -v sudo >/dev/null 2>&1 ||
        fail "making a network namespace needs root, and sudo is missing; run this as root"
    command -v setpriv >/dev/null 2>&1 || fail "setpriv (util-linux) is missing"
    # sudo keeps the environment (-E) but resets PATH: PATH is passed along.
    exec sudo -E -- unshare -n -- "$0" --inside-new-netns --as "$(id -u):$(id -g)" \
        env "PATH=$PATH" "$@"
fi
shift
[ "${1:-}" = "--as" ] || fail "internal: no user given"
as="$2"
shift 2

# Only lo may exist here; anything else means this is not a fresh namespace.
others=$(ip -o link show | awk -F': ' '{print $2}' | grep -v '^lo$' || true)
[ -z "$others" ] || fail "unexpected interfaces in the namespace: $others"

ip link set lo up || fail "cannot bring lo up"
ip route add 224.0.0.0/4 dev lo src 127.0.0.1 || fail "cannot route multicast on lo"

if [ "$as" = root ]; then
    exec "$@"
fi
# The user keeps two capabilities, so that tests can make namespaces and
# links of their own inside this one (a veth pair, a namespace with a
# one-port range); files they write belong to the user.
exec setpriv --reuid="${as%:*}" --regid="${as#*:}" --init-groups \
    --inh-caps=+net_admin,+sys_admin --ambient-caps=+net_admin,+sys_admin -- "$@"
