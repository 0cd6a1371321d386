// Where a connection's received bytes come from, as the framing sees them.
#pragma once

#include "socket/tcpBase.h"

#include <cstddef>

namespace stcp {

// Reads what has arrived on a stream. A connection reads its socket; a layer
// between the socket and the framing (decryption) implements the same call.
// The framing never calls the kernel itself.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Waits up to `timeoutMs` (0: looks once) for bytes, then copies at most
    // `room` (at least 1) of those that have arrived to `into`. Ok with *got
    // between 1 and `room`; Timeout when none came in time; Error when the
    // stream ended (the peer closed it) or failed.
    virtual DataStatus readSome(unsigned char* into, std::size_t room, unsigned int timeoutMs,
                                std::size_t* got) = 0;

protected:
    ~ByteSource() = default;
};

} // namespace stcp
