// Network namespaces that a test program makes for itself, so that all its
// traffic stays inside them: loopback only, or with a veth pair whose far end
// sits in a second namespace for a peer (broadcasts and multicast go over that
// pair, never out of a real interface). Made before any other thread starts,
// so every thread of the program lives in its own namespace; only threads
// that inPeerNamespace runs live in the peer's.
#pragma once

#include <functional>
#include <string>

namespace testns {

// Runs a shell command; false (and a line on stderr) when it fails.
bool shell(const std::string& command);

// A namespace of this program's own with lo up.
bool enterLoopback();

// As enterLoopback, and a veth pair: v0 here with `ownAddress` (address/prefix,
// e.g. "10.77.0.1/24"), v1 in the peer's namespace with `peerAddress`, both
// up; each namespace also gets lo up.
bool enterWithPeer(const std::string& ownAddress, const std::string& peerAddress);

// A mount namespace of this program's own in which /etc/resolv.conf and
// /etc/hosts hold `resolvConf` and `hosts` (bind-mounted from files in a
// temporary folder), so that the system's name lookups ask a name server
// the test runs. Also lets the program bind ports below 1024 in its network
// namespace (a name server's port 53). Call after enterLoopback, before any
// other thread starts.
bool useNameFiles(const std::string& resolvConf, const std::string& hosts);

// Runs `f` on a thread that has entered the peer's namespace: the sockets it
// makes, and the commands it starts, belong to that namespace.
void inPeerNamespace(const std::function<void()>& f);

} // namespace testns
