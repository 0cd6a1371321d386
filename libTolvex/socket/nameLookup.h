// Host names turned into IPv4 addresses as the system's configuration says:
// /etc/hosts and the name servers of /etc/resolv.conf (with its options), in
// the order /etc/nsswitch.conf gives. The lookup runs on the calling thread
// and never waits longer than its time-out, however the name servers behave.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace stcp {

class CancelSignal;

enum class LookupStatus : std::uint8_t {
    Found,      // at least one IPv4 address
    NotFound,   // the name servers (or the hosts file) know no IPv4 address for the name
    Timeout,    // no answer within the time-out
    Failed,     // the name servers failed, refused or none could be asked
    NoHostName, // the text is empty or cannot be a host name
    Cancelled,  // the cancel signal was raised
};

struct LookupAnswer {
    LookupStatus status = LookupStatus::Failed;
    std::vector<in_addr> addresses; // in the order the answer gave them
    // The smallest time to live among the addresses, in seconds (0 for an
    // answer from the hosts file).
    std::uint32_t ttlS = 0;
};

// What `status` means, in words for the runtime's log.
const char* lookupReason(LookupStatus status) noexcept;

// Looks `name` up within `timeoutMs` (0: only what needs no waiting, e.g. the
// hosts file), cut short by `cancel` (may be null). Reads the system's
// configuration at each call, so a change of it counts from the next lookup.
// Never throws; thread-safe (each call has its own resolver state).
LookupAnswer lookupIPv4(const std::string& name, unsigned int timeoutMs,
                        const CancelSignal* cancel) noexcept;

} // namespace stcp
