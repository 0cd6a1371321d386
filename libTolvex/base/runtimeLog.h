// Lines for the PLC runtime's log: failures a PLC engineer needs to see, each
// kind rate-limited so that a flapping peer cannot flood the log. Written from
// worker threads and the runtime's event thread, never from a block's entry
// call (a line may take the runtime's own locks).
#pragma once

#include "base/checkedMutex.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace stcp::runtimelog {

enum class Kind : std::uint8_t {
    PortTaken,    // a listen found its address and port taken
    PeerLost,     // a connection was reset or its peer stopped answering
    CleanupLimit, // operations outlived Cleanup's safety limit and were fenced off
    EventOrder,   // an application event came in an order the component did not expect
    // Datagram (UDP) sockets.
    DatagramRefused,  // the system refused a UDP socket, a send, a group or an option
    DatagramsDropped, // the system dropped datagrams for a UDP socket: its buffer was full
    NameLookup,       // a host name could not be looked up
    // TLS.
    TlsRefused, // a TLS context could not be made, or a handshake failed
};
inline constexpr std::size_t kKinds = 8;

// Severity of a kind, as the runtime's log classes it.
enum class Severity : std::uint8_t { Warning, Error };
Severity severityOf(Kind kind) noexcept;

// Where the lines go: set by the binding once the runtime's log function is
// known; without a sink nothing is written. The text is complete (no format).
using Sink = void (*)(Kind kind, const char* text) noexcept;
void setSink(Sink sink) noexcept;

// At most kLinesPerWindow lines of one kind per window; the lines over it are
// counted, and the next line of that kind after the window says how many.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kLinesPerWindow = 5;
    static constexpr std::chrono::seconds kWindow{10};

    // Whether a line of `kind` at `now` is written; in `*suppressed` how many
    // of that kind were held back in the windows since the last one written.
    bool admit(Kind kind, Clock::time_point now, std::uint32_t* suppressed);

private:
    struct Count {
        Clock::time_point windowStart{};
        std::uint32_t written = 0;
        std::uint32_t held = 0;
        bool started = false;
    };
    Mutex mutex_;
    std::array<Count, kKinds> counts_ GUARDED_BY(mutex_){};
};

// Writes one line (printf format) to the runtime's log unless its kind is over
// its rate; never throws.
void report(Kind kind, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

} // namespace stcp::runtimelog
