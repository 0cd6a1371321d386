/*
 * Waits, sends and receives on raw descriptors and sets TCP options, keeping no state between
 * calls. Each timed operation comes down to one poll loop, which measures against a steady-clock
 * deadline and watches the cancel descriptor beside the caller's. The transfers pair that wait
 * with calls flagged MSG_DONTWAIT, so a descriptor that turns out not to be ready cannot hold a
 * thread past its time-out. Results are status values, with errno or the optional note for
 * details.
 */
#include "socket/sockops.h"

#include "socket/cancelSignal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace stcp::sockops {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Polls a private copy of the entries with the cancel descriptor appended, so a single poll
// watches both. The caller's revents are written only on Ready.
WaitResult waitForAny(pollfd* fds, std::size_t count, unsigned int timeoutMs,
                      const CancelSignal* cancel) noexcept {
    if (count > kMaxWaitFds) {
        return WaitResult::Failed;
    }
    if (cancel && cancel->raised()) {
        return WaitResult::Cancelled;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    long long leftMs = timeoutMs;
    for (;;) {
        // poll takes an int, so a longer time-out is served in rounds: 3,000,000,000 ms waits
        // 2,147,483,647 ms first and the remaining 852,516,353 ms or so in the next.
        const int thisRound = static_cast<int>(std::min<long long>(leftMs, INT_MAX));
        pollfd all[kMaxWaitFds + 1];
        for (std::size_t i = 0; i < count; ++i) {
            all[i] = {fds[i].fd, fds[i].events, 0};
        }
        // poll skips an entry with a negative descriptor and leaves its revents 0, so without a
        // signal this slot never fires.
        all[count] = {cancel ? cancel->fd() : -1, POLLIN, 0};
        const int n = ::poll(all, static_cast<nfds_t>(count + 1), thisRound);
        if (n < 0 && errno != EINTR) {
            return WaitResult::Failed;
        }
        // Checked ahead of readiness, so a raised signal wins when both come in the same round.
        // Past this point n counts only the caller's descriptors.
        if (cancel && (cancel->raised() || (n > 0 && all[count].revents != 0))) {
            return WaitResult::Cancelled;
        }
        if (n > 0) {
            for (std::size_t i = 0; i < count; ++i) {
                fds[i].revents = all[i].revents;
            }
            return WaitResult::Ready;
        }
        if (n == 0 && thisRound == leftMs) {
            return WaitResult::Timeout;
        }
        // Rounded up, since 0.4 ms left would otherwise become 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return WaitResult::Timeout;
        }
        leftMs = left.count();
    }
}

WaitResult waitFor(int fd, short events, unsigned int timeoutMs,
                   const CancelSignal* cancel) noexcept {
    pollfd one{fd, events, 0};
    const WaitResult result = waitForAny(&one, 1, timeoutMs, cancel);
    // poll reports a descriptor that is not open as an event, which would look like Ready. Errors
    // and hang-ups stay Ready, so that the next send or recv picks up the cause.
    return result == WaitResult::Ready && (one.revents & POLLNVAL) ? WaitResult::Failed : result;
}

bool setKeepAlive(int fd, const KeepAlive& options) noexcept {
    // The system's own bounds, checked first so that a refused value leaves
    // every setting as it was. Also when the probes go off: whether a value
    // is taken does not depend on another input.
    constexpr unsigned int kMaxSeconds = 32767;
    constexpr unsigned int kMaxCount = 127;
    // 0 is refused for idle, interval and count, but a user time-out of 0 passes: it hands the
    // matter back to the system's default.
    if (options.idleS == 0 || options.idleS > kMaxSeconds || options.intervalS == 0 ||
        options.intervalS > kMaxSeconds || options.count == 0 || options.count > kMaxCount ||
        options.userTimeoutMs > static_cast<unsigned int>(INT_MAX)) {
        errno = EINVAL;
        return false;
    }
    const int on = options.enabled ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        return false;
    }
    // The user time-out also bounds unacknowledged data, so it is set (or
    // cleared with 0) whether probes run or not.
    const unsigned int userTimeout = options.enabled ? options.userTimeoutMs : 0;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) != 0) {
        return false;
    }
    if (!options.enabled) {
        return true;
    }
    const int values[3][2] = {{TCP_KEEPIDLE, static_cast<int>(options.idleS)},
                              {TCP_KEEPINTVL, static_cast<int>(options.intervalS)},
                              {TCP_KEEPCNT, static_cast<int>(options.count)}};
    for (const auto& [name, value] : values) {
        if (::setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value) != 0) {
            return false;
        }
    }
    return true;
}

bool setNonBlocking(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    // F_SETFL replaces the whole flag set, so the flags read above go back in with the new one.
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

DataStatus sendAll(int fd, const void* data, std::uint64_t length, unsigned int timeoutMs,
                   const CancelSignal* cancel, Clock::time_point since,
                   TransferNote* note) noexcept {
    TransferNote unused;
    if (note == nullptr) {
        note = &unused;
    }
    if (length == 0) {
        return DataStatus::Ok;
    }
    if (fd < 0 || data == nullptr) {
        return DataStatus::Error;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t sent = 0;
    while (sent < length) {
        // After a clean-up the caller's memory may belong to someone else: stop
        // reading it at once.
        if (cancel && cancel->raised()) {
            return DataStatus::Error;
        }
        // At most 1 GiB per call, so 2.5 GiB takes three or more. The minimum is taken in 64 bits,
        // before the cast could cut it.
        const std::size_t chunk = static_cast<std::size_t>(
            std::min<std::uint64_t>(length - sent, std::uint64_t{1} << 30));
        const ssize_t n = ::send(fd, bytes + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            // Progress restarts the time-out, and the note is kept current so that a later Timeout
            // or Error still tells how much went out.
            since = Clock::now();
            note->bytes = sent;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // What is left of the time-out since the socket last took bytes
            // (or the operation began); 0 still polls once.
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
            // Signed, because the wait may be overdue: with a time-out of 5000, 1200 ms waited
            // leaves 3800, while 6000 ms gives -1000, which becomes 0 instead of wrapping to a
            // huge unsigned wait.
            const long long left = static_cast<long long>(timeoutMs) - waited.count();
            const auto waitMs = static_cast<unsigned int>(std::max<long long>(left, 0));
            switch (waitFor(fd, POLLOUT, waitMs, cancel)) {
            case WaitResult::Ready:
                continue;
            case WaitResult::Timeout:
                return DataStatus::Timeout;
            case WaitResult::Failed:
            case WaitResult::Cancelled:
                return DataStatus::Error;
            }
        }
        note->error = errno;
        return DataStatus::Error;
    }
    return DataStatus::Ok;
}

namespace {

// The wait of a receive: Ok once the socket is readable.
DataStatus awaitReadable(int fd, unsigned int timeoutMs, const CancelSignal* cancel) noexcept {
    switch (waitFor(fd, POLLIN, timeoutMs, cancel)) {
    case WaitResult::Ready:
        return DataStatus::Ok;
    case WaitResult::Timeout:
    case WaitResult::Failed:
        return DataStatus::Timeout;
    case WaitResult::Cancelled:
        break;
    }
    return DataStatus::Error;
}

// One recv on a readable socket.
std::size_t readReady(int fd, unsigned char* into, std::size_t room, DataStatus* status,
                      TransferNote* note) noexcept {
    ssize_t n;
    do {
        // If another reader took the data after the wait, this fails with EAGAIN, reported as
        // Error, instead of blocking.
        n = ::recv(fd, into, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // 0 is a closed connection (or a zero-length read); both count as failure.
    if (n <= 0) {
        note->error = n < 0 ? errno : 0;
        // recv also returns 0 when asked for 0 bytes, which says nothing about the stream.
        note->endOfStream = n == 0 && room != 0;
        *status = DataStatus::Error;
        return 0;
    }
    note->bytes = static_cast<std::uint64_t>(n);
    *status = DataStatus::Ok;
    return static_cast<std::size_t>(n);
}

} // namespace

std::size_t receiveInto(int fd, unsigned char* into, std::size_t room, DataStatus* status,
                        unsigned int timeoutMs, const CancelSignal* cancel,
                        TransferNote* note) noexcept {
    TransferNote unused;
    *status = awaitReadable(fd, timeoutMs, cancel);
    if (*status != DataStatus::Ok) {
        return 0;
    }
    return readReady(fd, into, room, status, note != nullptr ? note : &unused);
}

std::vector<unsigned char> receiveOnce(int fd, std::uint64_t length, DataStatus* status,
                                       unsigned int timeoutMs, const CancelSignal* cancel,
                                       TransferNote* note) {
    TransferNote unused;
    *status = awaitReadable(fd, timeoutMs, cancel);
    if (*status != DataStatus::Ok) {
        return {};
    }
    // Allocated once data is there: a receive that waits holds no buffer.
    std::vector<unsigned char> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxReceiveChunk)));
    // Shrinks the buffer to what arrived: a length of 1,000,000 allocates 262,144 bytes, and a
    // recv of 1500 leaves a vector of 1500. A failed read returns 0 and so empties it.
    buffer.resize(
        readReady(fd, buffer.data(), buffer.size(), status, note != nullptr ? note : &unused));
    return buffer;
}

ssize_t sendSome(int fd, const void* data, std::size_t length) noexcept {
    ssize_t n;
    do {
        n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t receiveSome(int fd, void* into, std::size_t room) noexcept {
    ssize_t n;
    do {
        n = ::recv(fd, into, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The server's connection table uses this text as its key, so a change of form must reach whoever
// builds keys. ip must not be null.
std::string endpointKey(const char* ip, std::uint32_t port) {
    std::string key(ip);
    key += ':';
    key += std::to_string(port);
    return key;
}

std::uint16_t dottedAddress(const sockaddr_in& addr, char (&out)[16]) noexcept {
    // The longest dotted address has 15 characters plus the NUL. All 16 bytes are cleared because
    // the server's accept copies the whole array.
    std::memset(out, 0, sizeof out);
    if (::inet_ntop(AF_INET, &addr.sin_addr, out, sizeof out) == nullptr) {
        out[0] = '\0';
    }
    return ntohs(addr.sin_port);
}

} // namespace stcp::sockops
