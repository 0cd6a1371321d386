/*
 * Gives tests the outside end of a TCP connection on 127.0.0.1. Calls with a time limit turn it
 * into one steady-clock deadline, which waitReadable uses for its polls, so retries do not start
 * the limit afresh. Each descriptor sits in a move-only Socket, so an early return or an exception
 * still closes it. A descriptor of -1 means no socket: accept and connectTo report failure that
 * way, while Listener and freePort throw.
 */
#include "loopback_peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace loopback {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Clamped at 0 because poll takes a negative time-out as "wait forever": 3 ms past the deadline
// gives -3, returned as 0, and poll then only looks once.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until fd is readable; false on time-out.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, remainingMs(deadline));
        // A hang-up or socket error also counts here, so true means that recv will not block, not
        // that data is there.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

Socket::~Socket() {
    close();
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps one owner.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing; the old number may by then
    // belong to another descriptor.
    fd_ = -1;
}

bool Socket::sendAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the test process. A partial send moves done forward and the loop sends the rest.
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Socket::receive(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buffer[4096];
    while (data.size() < count && waitReadable(fd_, deadline)) {
        // Never takes more than asked, so later bytes stay queued for the next call: for a count
        // of 5000, at most 4096 and then 904.
        ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

bool Socket::closedByPeer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (waitReadable(fd_, deadline)) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // End of stream shows only after all queued data has been read, hence the loop.
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return true; // reset
    }
    return false;
}

Listener::Listener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!socket_.valid())
        throw std::runtime_error("socket() failed");
    // Port 0 lets the kernel choose; getsockname below reads back the choice.
    sockaddr_in address = loopbackAddress(0);
    if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.fd(), 16) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

Socket Listener::accept(std::chrono::milliseconds limit) {
    if (!waitReadable(socket_.fd(), Clock::now() + limit))
        return Socket();
    return Socket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

Socket connectTo(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // A new socket for each attempt, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopbackAddress(port);
        if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return s;
        // Checked after the attempt, so even a limit of 0 tries once.
        if (Clock::now() >= deadline)
            return Socket();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::uint16_t freePort() {
    // Below the ephemeral range (from 32768), so that no outgoing connection of
    // a test running alongside can take the port before the server binds it.
    constexpr int kFirst = 20000, kCount = 12000;
    // The factor spreads processes with neighbouring ids: id 100 starts at port 31900, id 101 at
    // 27819. The atomic counter gives threads different candidates.
    static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(kFirst + next.fetch_add(1) % kCount);
        Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopbackAddress(port);
        if (::bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

} // namespace loopback
