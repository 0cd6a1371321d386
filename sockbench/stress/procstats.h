#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the kernel says about this process and its namespace, read from /proc.
// Plain functions without Qt, safe to call from any thread.
namespace stress {

// Open descriptors of this process by what they refer to (the one used to
// count them not included); all -1 when /proc/self/fd cannot be read.
struct Descriptors {
    int sockets = 0;
    // Event-loop wake-up descriptors (eventfd): one per thread that runs an
    // event loop, so they come and go with threads.
    int wakeups = 0;
    // Files, pipes and everything else.
    int others = 0;

    // The descriptors that an endpoint or a connection could leave open:
    // everything but the threads' wake-up descriptors.
    int Held() const { return sockets + others; }
};
// With a listing, also writes one line per descriptor counted into it
// ("  7 -> socket:[1234]"), for a leak report.
Descriptors OpenDescriptors(std::string* listing = nullptr);

// Datagrams the kernel dropped for the UDP socket bound to port on any local
// IPv4 address (the last column of /proc/net/udp), or nothing when no such
// socket is listed.
std::optional<std::uint64_t> UdpDrops(std::uint16_t port);

} // namespace stress
