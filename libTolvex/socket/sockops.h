// The one place where the socket layer talks to the kernel: waits, non-blocking
// set-up, and the send and receive loops that client and server share.
#pragma once

#include "socket/tcpBase.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct sockaddr_in;
struct pollfd;

namespace stcp {

class CancelSignal;

namespace sockops {

enum class WaitResult { Ready, Timeout, Failed, Cancelled };

// Every connection starts with these: a dead peer is noticed after about 45 s
// (probes at 20, 25, ... s; the user time-out ends it at 45 s), while a live
// peer answers every probe and so keeps a quiet connection open for ever.
inline constexpr KeepAlive kDefaultKeepAlive{};

// Applies `options` to a TCP socket. False (errno kept) when the system
// refuses one of them; a value out of the system's range is refused (EINVAL)
// before anything is set, also with `enabled` false, which leaves the
// timings as they are.
bool setKeepAlive(int fd, const KeepAlive& options) noexcept;

// Largest buffer one receive allocates, whatever length the caller asks for.
inline constexpr std::size_t kMaxReceiveChunk = 256 * 1024;

// Waits up to `timeoutMs` for `events` (POLLIN/POLLOUT) on `fd`, or until
// `cancel` (may be null) is raised. Works for every descriptor number. A signal
// that interrupts the wait does not end it early; the wait goes on for the time
// that is left. Timeout 0 polls once.
WaitResult waitFor(int fd, short events, unsigned int timeoutMs,
                   const CancelSignal* cancel) noexcept;

// Waits, as waitFor does, until one of `count` descriptors (at most
// kMaxWaitFds) shows one of its events; each one's `revents` tells which.
// Ready, Timeout, Failed (also for a count above the limit) or Cancelled.
inline constexpr std::size_t kMaxWaitFds = 16;
WaitResult waitForAny(pollfd* fds, std::size_t count, unsigned int timeoutMs,
                      const CancelSignal* cancel) noexcept;

// Adds O_NONBLOCK through F_GETFL/F_SETFL. False (errno kept) when either fails.
bool setNonBlocking(int fd) noexcept;

// What a transfer did besides its result: the bytes it moved, the system's
// error number when a call failed (0 for none), and whether a receive read the
// end of the stream (the peer closed its side).
struct TransferNote {
    std::uint64_t bytes = 0;
    int error = 0;
    bool endOfStream = false;
};

// Sends every byte; gives Timeout once the socket has taken nothing for
// `timeoutMs`, counted from `since` (the operation's start, which may lie
// before this call) and afresh after every byte that goes out. Never raises
// SIGPIPE: a closed or reset peer gives Error. The count of bytes sent is 64-bit.
DataStatus sendAll(int fd, const void* data, std::uint64_t length, unsigned int timeoutMs,
                   const CancelSignal* cancel, std::chrono::steady_clock::time_point since,
                   TransferNote* note = nullptr) noexcept;
inline DataStatus sendAll(int fd, const void* data, std::uint64_t length, unsigned int timeoutMs,
                          const CancelSignal* cancel, TransferNote* note = nullptr) noexcept {
    return sendAll(fd, data, length, timeoutMs, cancel, std::chrono::steady_clock::now(), note);
}

// Waits up to `timeoutMs` for readability, then one recv of at most `room`
// bytes into `into`; the count received, 0 unless *status is Ok. A room of 0
// reads nothing and gives Error once the socket is readable.
std::size_t receiveInto(int fd, unsigned char* into, std::size_t room, DataStatus* status,
                        unsigned int timeoutMs, const CancelSignal* cancel,
                        TransferNote* note = nullptr) noexcept;

// Waits up to `timeoutMs` for readability, then one recv of at most
// min(length, kMaxReceiveChunk) bytes. Only allocation may throw.
std::vector<unsigned char> receiveOnce(int fd, std::uint64_t length, DataStatus* status,
                                       unsigned int timeoutMs, const CancelSignal* cancel,
                                       TransferNote* note = nullptr);

// One send that never waits and never raises SIGPIPE, and one recv that
// never waits, each retried when a signal interrupts it: the bytes moved, or
// -1 with errno as the system set it. The TLS layer's reads and writes.
ssize_t sendSome(int fd, const void* data, std::size_t length) noexcept;
ssize_t receiveSome(int fd, void* into, std::size_t room) noexcept;

// "a.b.c.d:port" with the port as unsigned decimal.
std::string endpointKey(const char* ip, std::uint32_t port);

// Writes the dotted form of `addr` into `out` (16 bytes, NUL-terminated) and
// returns the port in host order.
std::uint16_t dottedAddress(const sockaddr_in& addr, char (&out)[16]) noexcept;

} // namespace sockops
} // namespace stcp
