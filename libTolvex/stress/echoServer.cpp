/*
 * Echoes bytes back to clients on loopback sockets, with a worker thread started by the
 * constructor doing all socket traffic. That thread alone owns the connection map, so the map
 * needs no lock; only the counters and the stop flag are atomics, since other threads touch them.
 * Each event goes through the same path: read until the socket is empty, append to the
 * connection's pending bytes, then send as much as the peer takes. Stopping raises an eventfd that
 * the loop watches, joins the thread and closes the shared descriptors afterwards.
 */
#include "echoServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unordered_map>

namespace stress {
namespace {

[[noreturn]] void fail(const char* what) {
    // Reads errno, so call it directly after the failing system call, before anything can
    // overwrite it.
    throw std::system_error(errno, std::generic_category(), what);
}

// Bytes received and not yet sent back, per connection.
struct Connection {
    stcp::UniqueFd fd;
    // The front is the oldest unsent byte; appending at the back and erasing from the front keeps
    // the echo in order.
    std::string pending;
    bool wantsOut = false; // EPOLLOUT is armed
};

} // namespace

EchoServer::EchoServer() {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listen_)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    if (::listen(listen_.get(), 1024) != 0)
        fail("listen");
    socklen_t length = sizeof address;
    // Binding to port 0 leaves the choice to the system, so the real port has to be read back
    // here.
    if (::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("getsockname");
    port_ = ntohs(address.sin_port);

    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_ || !wake_)
        fail("epoll_create1/eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listen_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_.get(), &event);
    event.data.fd = wake_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
    // Started last, because run() uses all three descriptors at once.
    thread_ = std::thread([this] { run(); });
}

EchoServer::~EchoServer() {
    stop();
}

void EchoServer::stop() {
    // The first caller does the work; the destructor's call after an explicit stop() returns here.
    if (stopped_.exchange(true))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    // Join before the resets below: the loop still uses these descriptors until it returns.
    if (thread_.joinable())
        thread_.join();
    listen_.reset();
    epoll_.reset();
    wake_.reset();
}

EchoServer::Counts EchoServer::counts() const {
    return {accepted_.load(), open_.load(), bytesIn_.load(), bytesOut_.load()};
}

void EchoServer::run() {
    std::unordered_map<int, Connection> connections;
    auto drop = [&](int fd) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        // Erasing ends the life of the Connection, so references to it dangle; the loop calls drop
        // as its last step for an event.
        connections.erase(fd); // closes it
        open_.fetch_sub(1);
    };
    // Sends what is pending; false when the connection failed.
    auto flush = [&](Connection& c) {
        while (!c.pending.empty()) {
            ssize_t n = ::send(c.fd.get(), c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytesOut_.fetch_add(static_cast<std::uint64_t>(n));
                // A send may be partial: with 1000 bytes pending and 600 taken, 400 stay and the
                // loop tries again until the socket is full.
                c.pending.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                return false;
            }
        }
        const bool wantsOut = !c.pending.empty();
        // EPOLLOUT is armed only while bytes are left over. A socket with free send space is
        // always writable, so leaving it armed would wake the loop constantly.
        if (wantsOut != c.wantsOut) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | (wantsOut ? EPOLLOUT : 0u);
            event.data.fd = c.fd.get();
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &event);
            c.wantsOut = wantsOut;
        }
        return true;
    };

    epoll_event events[64];
    char buffer[64 * 1024];
    for (;;) {
        int count = ::epoll_wait(epoll_.get(), events, 64, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_.get()) {
                // These connections bypass drop, so their share of the open count is taken off
                // here.
                open_.fetch_sub(connections.size());
                return; // connections close as the map goes
            }
            if (fd == listen_.get()) {
                for (;;) {
                    int peer =
                        ::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (peer < 0)
                        break;
                    accepted_.fetch_add(1);
                    open_.fetch_add(1);
                    Connection& c = connections[peer];
                    c.fd.reset(peer);
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.fd = peer;
                    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, peer, &event);
                }
                continue;
            }
            auto it = connections.find(fd);
            if (it == connections.end())
                continue;
            Connection& c = it->second;
            bool alive = true;
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                for (;;) {
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        bytesIn_.fetch_add(static_cast<std::uint64_t>(n));
                        c.pending.append(buffer, static_cast<std::size_t>(n));
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    // Also reached when recv returns 0, the peer's orderly close, since the errno
                    // tests above require a negative result.
                    alive = false; // closed by the peer, or failed
                    break;
                }
            }
            // Flush comes first even for a closed peer, so bytes read just before the close still
            // get one attempt at being sent.
            if (!flush(c) || !alive)
                drop(fd);
        }
    }
}

} // namespace stress
