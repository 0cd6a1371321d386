#include "connection.h"

#include "sockops.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace stcp {

Connection::Connection(UniqueFd fd, std::shared_ptr<const CancelSignal> cancel)
    : socket_(std::make_shared<Socket>(Socket{std::move(fd)})), cancel_(std::move(cancel)) {}

std::shared_ptr<Connection::Socket> Connection::pin() const {
    MutexLock lock(state_);
    return socket_;
}

DataStatus Connection::send(const void* data, std::uint64_t length, unsigned int timeoutMs) {
    MutexLock sending(sending_);
    const auto socket = pin();
    if (!socket) {
        return DataStatus::Error;
    }
    return sockops::sendAll(socket->fd.get(), data, length, timeoutMs, cancel_.get());
}

std::vector<unsigned char> Connection::receive(std::uint64_t length, DataStatus* status,
                                               unsigned int timeoutMs) {
    MutexLock receiving(receiving_);
    const auto socket = pin();
    if (!socket) {
        *status = DataStatus::Error;
        return {};
    }
    auto bytes = sockops::receiveOnce(socket->fd.get(), length, status, timeoutMs, cancel_.get());
    if (closed_.load(std::memory_order_acquire)) {
        // Closed by the program while this receive ran: what arrived is not
        // handed out after the close.
        *status = DataStatus::Error;
        return {};
    }
    return bytes;
}

bool Connection::close() noexcept {
    std::shared_ptr<Socket> socket;
    {
        MutexLock lock(state_);
        socket = std::move(socket_);
    }
    if (!socket) {
        return false;
    }
    closed_.store(true, std::memory_order_release);
    // Wakes every poll() on the socket and sends the peer a FIN; a send fails
    // with EPIPE from now on and a receive reads the end of the stream.
    ::shutdown(socket->fd.get(), SHUT_RDWR);
    return true; // the descriptor closes with the last pin
}

bool Connection::isOpen() const noexcept {
    return !closed_.load(std::memory_order_acquire);
}

bool Connection::localAddress(sockaddr_in* out) const {
    const auto socket = pin();
    if (!socket) {
        return false;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket->fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET) {
        return false;
    }
    *out = addr;
    return true;
}

} // namespace stcp
