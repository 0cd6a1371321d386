/*
 * A background thread waits in poll on a loopback UDP socket and an eventfd, and returns each
 * datagram to the address it came from. The constructor binds the socket and reads its port before
 * it starts the thread, so port() needs no lock. stop() raises the eventfd, joins the thread and
 * only then closes both descriptors, because the thread uses them until it ends.
 */
#include "udpEchoServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <vector>

namespace stress {

UdpEchoServer::UdpEchoServer()
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!socket_ || !wake_)
        throw std::system_error(errno, std::generic_category(), "socket/eventfd");
    const int buffer = 8 << 20;
    // The forced variant may exceed the system's limit but needs a privilege; without it the plain
    // option is used, which the kernel caps.
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "bind");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

UdpEchoServer::~UdpEchoServer() {
    stop();
}

void UdpEchoServer::stop() {
    // Only the first caller joins and closes; a second join would throw.
    if (stopped_.exchange(true))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    socket_.reset();
    wake_.reset();
}

void UdpEchoServer::run() {
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // After EINTR both revents are still 0, so the loop below finds nothing and poll runs
        // again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            // An empty datagram gives 0, not a negative result, and is echoed too.
            if (n < 0)
                break; // nothing more waits
            ::sendto(socket_.get(), buffer.data(), static_cast<std::size_t>(n), MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), length);
            echoed_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

} // namespace stress
