#include "tcppeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace stress {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and by then another peer's thread may have been
    // given it for its own socket.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A reply larger than this is wrong anyway; reading stops there.
constexpr std::size_t kReplyLimit = 1 << 20;

} // namespace

// Concurrency is raised to at least 1 because RunWaves advances by it and would not end with 0.
PeerWaves::PeerWaves(std::uint16_t port, std::string reply, RequestPlan plan, int peers,
                     int concurrency, std::chrono::milliseconds spacing,
                     std::chrono::seconds timeout)
    : port_(port), reply_(std::move(reply)), plan_(plan), concurrency_(std::max(1, concurrency)),
      spacing_(spacing), timeout_(timeout), outcomes_(static_cast<std::size_t>(peers)) {}

// Peer threads use this object's members, and destroying a std::thread that is still joinable
// terminates the program.
PeerWaves::~PeerWaves() {
    Join();
}

void PeerWaves::Start() {
    controller_ = std::thread([this] { RunWaves(); });
}

void PeerWaves::Join() {
    if (controller_.joinable())
        controller_.join();
}

void PeerWaves::RunWaves() {
    const auto start = Clock::now();
    const int peers = static_cast<int>(outcomes_.size());
    for (int first = 0, wave = 0; first < peers; first += concurrency_, ++wave) {
        // Due times count from one common start, so delays do not add up: with 1000 ms spacing,
        // wave 3 is due at 3000 ms. If the wave before overran that, the sleep returns at once.
        std::this_thread::sleep_until(start + spacing_ * wave);
        std::vector<std::thread> threads;
        for (int peer = first; peer < std::min(peers, first + concurrency_); ++peer)
            threads.emplace_back([this, peer] { RunPeer(peer); });
        for (std::thread& thread : threads)
            thread.join();
    }
    // Stored after the last join, so a thread that sees true with an acquire load also sees the
    // finished outcomes.
    finished_.store(true, std::memory_order_release);
}

void PeerWaves::RunPeer(int peer) {
    PeerOutcome& outcome = outcomes_[static_cast<std::size_t>(peer)];
    outcome.kind = RequestPlan::KindOf(peer);
    const std::string request = plan_.Request(peer, port_);
    const auto started = Clock::now();
    // Every exit from here on passes through finish once, so completed_ counts failed peers too.
    auto finish = [&](std::string failure) {
        outcome.failure = std::move(failure);
        outcome.totalMs = MsSince(started);
        completed_.fetch_add(1, std::memory_order_relaxed);
    };

    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return finish(ErrnoText("socket"));
    // Send, receive and (on Linux) connect give up after the time-out.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout_.count());
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        outcome.resetBeforeReply = errno == ECONNREFUSED || errno == ECONNRESET;
        return finish(ErrnoText("connect"));
    }
    outcome.connectMs = MsSince(started);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // If this fails, localPort keeps its initial value and the peer carries on.
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0)
        outcome.localPort = ntohs(local.sin_port);

    if (request.empty()) {
        // The server sees the end of input, while this side can still read until the server
        // closes.
        if (::shutdown(socket.get(), SHUT_WR) != 0)
            return finish(ErrnoText("shutdown"));
    } else {
        // One write: the whole request reaches the server as one batch.
        const ssize_t n = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (n < 0) {
            // MSG_NOSIGNAL makes a closed connection show up as EPIPE here; a SIGPIPE would by
            // default end the whole process.
            outcome.resetBeforeReply = errno == ECONNRESET || errno == EPIPE;
            return finish(ErrnoText("send"));
        }
        // Recorded before the length check, so a short send still reports the bytes that were
        // taken.
        outcome.sent = static_cast<std::uint64_t>(n);
        if (static_cast<std::size_t>(n) != request.size())
            return finish("send took " + std::to_string(n) + " of " +
                          std::to_string(request.size()) + " bytes");
    }

    std::string reply;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A reset after even one reply byte leaves the flag false. The time-out applies to
            // each recv, not to the whole reply, and also ends the peer here.
            outcome.resetBeforeReply = errno == ECONNRESET && reply.empty();
            return finish(ErrnoText("recv") + " after " + std::to_string(reply.size()) +
                          " reply bytes");
        }
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > kReplyLimit)
            break;
    }
    // A peer that sent nothing must receive nothing: for it even the normal reply is a failure.
    if (reply != (request.empty() ? std::string() : reply_))
        return finish("the reply (" + std::to_string(reply.size()) +
                      " bytes) is not the one expected");
    finish({});
}

} // namespace stress
