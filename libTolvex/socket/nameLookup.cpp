/*
 * Resolves a name to IPv4 addresses with c-ares on the calling thread. lookupIPv4() makes a
 * channel for the one call, starts the query and lets drive() poll the channel's sockets until an
 * answer, the time-out or a cancel. The outcome is collected in a Pending on the stack, which
 * answered() fills from inside c-ares calls; whoever sets `done` first decides it. The channel
 * must be destroyed before that Pending goes out of scope, because destroying it still calls back
 * for open queries.
 */
#include "socket/nameLookup.h"

#include "socket/cancelSignal.h"
#include "socket/sockops.h"

#include <algorithm>
#include <ares.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace stcp {

namespace {

using Clock = std::chrono::steady_clock;

// c-ares wants its library state made once per process before any channel.
bool libraryReady() noexcept {
    static int s_result = ARES_ENOTINITIALIZED;
    static std::once_flag s_once;
    try {
        // Other threads wait here until the first has finished, so s_result can be read below
        // without a lock. A failed init is not tried again; its result stays for the life of the
        // process.
        std::call_once(s_once, [] { s_result = ares_library_init(ARES_LIB_INIT_ALL); });
    } catch (...) {
        return false;
    }
    return s_result == ARES_SUCCESS;
}

struct Pending {
    bool done = false;
    LookupAnswer answer;
};

LookupStatus statusOf(int code) noexcept {
    switch (code) {
    case ARES_SUCCESS:
        return LookupStatus::Found;
    case ARES_ENOTFOUND:
    // The name may exist without an IPv4 record; for this lookup that equals not found.
    case ARES_ENODATA:
    case ARES_ENONAME:
        return LookupStatus::NotFound;
    case ARES_EBADNAME:
    case ARES_EBADFLAGS:
        return LookupStatus::NoHostName;
    case ARES_ETIMEOUT:
        return LookupStatus::Timeout;
    default:
        return LookupStatus::Failed;
    }
}

// Runs inside ares_getaddrinfo, ares_process_fd or ares_destroy. It owns `result`, so both ways
// out free it, and no exception may pass from here into the C library.
void answered(void* arg, int code, int /*timeouts*/, ares_addrinfo* result) noexcept {
    auto& pending = *static_cast<Pending*>(arg);
    if (pending.done) {
        // A cancel or destruction after this lookup was already decided.
        ares_freeaddrinfo(result);
        return;
    }
    pending.done = true;
    pending.answer.status = statusOf(code);
    if (code == ARES_SUCCESS && result != nullptr) {
        std::uint32_t ttl = UINT32_MAX;
        try {
            for (const ares_addrinfo_node* node = result->nodes; node != nullptr;
                 node = node->ai_next) {
                if (node->ai_family != AF_INET || node->ai_addr == nullptr) {
                    continue;
                }
                const auto* address = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                pending.answer.addresses.push_back(address->sin_addr);
                // Times to live of 300 and 60 give 60; a negative one counts as 0.
                ttl = std::min(ttl, static_cast<std::uint32_t>(std::max(node->ai_ttl, 0)));
            }
        } catch (...) {
            pending.answer.status = LookupStatus::Failed;
        }
        // With no address, ttl would still be UINT32_MAX, which reads as an answer that hardly
        // ever expires.
        pending.answer.ttlS = pending.answer.addresses.empty() ? 0 : ttl;
    }
    // Success without an IPv4 node becomes NotFound, so that Found means at least one address.
    if (pending.answer.status == LookupStatus::Found && pending.answer.addresses.empty()) {
        pending.answer.status = LookupStatus::NotFound;
    }
    ares_freeaddrinfo(result);
}

// Decides the lookup before c-ares is told to give it up (its callback then
// changes nothing).
void endAs(Pending& pending, LookupStatus status) noexcept {
    // The first decision stands: a time-out or cancel does not overwrite an answer that is already
    // in.
    if (!pending.done) {
        pending.done = true;
        pending.answer.status = status;
        pending.answer.addresses.clear();
    }
}

void drive(ares_channel channel, Pending& pending, unsigned int timeoutMs,
           const CancelSignal* cancel) noexcept {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pending.done) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // With a time-out of 0 the first round ends here, so an answer counts only if
        // ares_getaddrinfo gave it before returning.
        if (left.count() <= 0) {
            endAs(pending, LookupStatus::Timeout);
            return;
        }
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        // Asked anew each round, as processing may open or close sockets.
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[sockops::kMaxWaitFds];
        std::size_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM && count < sockops::kMaxWaitFds; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) {
                events |= POLLIN;
            }
            if (ARES_GETSOCK_WRITABLE(bits, i)) {
                events |= POLLOUT;
            }
            if (events != 0) {
                fds[count++] = {sockets[i], events, 0};
            }
        }
        // c-ares' own next time-out (its next try), never past ours.
        timeval most{static_cast<time_t>(left.count() / 1000),
                     static_cast<suseconds_t>((left.count() % 1000) * 1000)};
        timeval next{};
        const timeval* wait = ares_timeout(channel, &most, &next);
        // Rounded up to whole milliseconds (1500 us give 2 ms); rounded down, the wait could end
        // before c-ares' time-out is due and the loop would spin.
        const long long waitMs =
            static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_usec + 999) / 1000;
        const auto result = sockops::waitForAny(
            fds, count, static_cast<unsigned int>(std::clamp<long long>(waitMs, 0, left.count())),
            cancel);
        switch (result) {
        case sockops::WaitResult::Cancelled:
            endAs(pending, LookupStatus::Cancelled);
            return;
        case sockops::WaitResult::Failed:
            endAs(pending, LookupStatus::Failed);
            return;
        case sockops::WaitResult::Ready:
            for (std::size_t i = 0; i < count && !pending.done; ++i) {
                const short got = fds[i].revents;
                if (got == 0) {
                    continue;
                }
                // An error or hang-up is passed on as readable, so that c-ares reads the socket,
                // meets the error and deals with it.
                const bool readable = (got & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
                ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                                (got & POLLOUT) != 0 ? fds[i].fd : ARES_SOCKET_BAD);
            }
            break;
        case sockops::WaitResult::Timeout:
            // c-ares' try ran out: it sends the next or gives up.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            break;
        }
    }
}

} // namespace

const char* lookupReason(LookupStatus status) noexcept {
    switch (status) {
    case LookupStatus::Found:
        return "found";
    case LookupStatus::NotFound:
        return "name not found";
    case LookupStatus::Timeout:
        return "no answer from the name server within the time-out";
    case LookupStatus::Failed:
        return "the name server failed or could not be asked";
    case LookupStatus::NoHostName:
        return "not a host name";
    case LookupStatus::Cancelled:
        return "cut short";
    }
    return "failed";
}

LookupAnswer lookupIPv4(const std::string& name, unsigned int timeoutMs,
                        const CancelSignal* cancel) noexcept {
    // The status starts as Failed, which the early returns after a failed library or channel init
    // hand back as it is.
    Pending pending;
    if (name.empty()) {
        pending.answer.status = LookupStatus::NoHostName;
        return pending.answer;
    }
    if (!libraryReady()) {
        return pending.answer;
    }
    ares_channel channel = nullptr;
    if (ares_init(&channel) != ARES_SUCCESS) {
        return pending.answer;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The answer's order, as the name server gave it; sorting would also open
    // a probe socket per address.
    hints.ai_flags = ARES_AI_NOSORT;
    // The callback may run before this returns, for a name in the hosts file for example; drive()
    // then finds the lookup done and does not wait.
    ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, &answered, &pending);
    drive(channel, pending, timeoutMs, cancel);
    // Ends what is still under way (its callback sees the lookup decided) and
    // closes the channel's sockets.
    ares_destroy(channel);
    return pending.answer;
}

} // namespace stcp
