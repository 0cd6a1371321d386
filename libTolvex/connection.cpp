#include "connection.h"

#include "sockops.h"

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>

namespace stcp {

namespace {

using Clock = std::chrono::steady_clock;

// Holds a TimedMutex if it came free in time. Nothing is guarded by these
// locks (they only take turns), so the analysis is not told about the hold.
class TurnLock {
public:
    TurnLock(TimedMutex& mutex, Clock::time_point deadline) NO_THREAD_SAFETY_ANALYSIS
        : mutex_(mutex),
          held_(mutex.tryLockUntil(deadline)) {}
    ~TurnLock() NO_THREAD_SAFETY_ANALYSIS {
        if (held_) {
            mutex_.unlock();
        }
    }
    TurnLock(const TurnLock&) = delete;
    TurnLock& operator=(const TurnLock&) = delete;
    bool held() const noexcept { return held_; }

private:
    TimedMutex& mutex_;
    const bool held_;
};

unsigned int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<unsigned int>(std::max<long long>(left.count(), 0));
}

} // namespace

Connection::Connection(UniqueFd fd, std::shared_ptr<const CancelSignal> cancel)
    : cancel_(std::move(cancel)) {
    // A peer that vanishes without a word is noticed; a failure here leaves
    // the connection as the system made it, which still works.
    sockops::setKeepAlive(fd.get(), sockops::kDefaultKeepAlive);
    socket_ = std::make_shared<Socket>(Socket{std::move(fd)});
}

std::shared_ptr<Connection::Socket> Connection::pin() const {
    MutexLock lock(state_);
    return socket_;
}

DataStatus Connection::send(const void* data, std::uint64_t length, unsigned int timeoutMs) {
    const auto start = Clock::now();
    TurnLock sending(sending_, start + std::chrono::milliseconds(timeoutMs));
    if (!sending.held()) {
        return isOpen() ? DataStatus::Timeout : DataStatus::Error;
    }
    const auto socket = pin();
    if (!socket) {
        return DataStatus::Error;
    }
    return sockops::sendAll(socket->fd.get(), data, length, timeoutMs, cancel_.get(), start);
}

std::vector<unsigned char> Connection::receive(std::uint64_t length, DataStatus* status,
                                               unsigned int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TurnLock receiving(receiving_, deadline);
    if (!receiving.held()) {
        *status = isOpen() ? DataStatus::Timeout : DataStatus::Error;
        return {};
    }
    const auto socket = pin();
    if (!socket) {
        *status = DataStatus::Error;
        return {};
    }
    auto bytes = sockops::receiveOnce(socket->fd.get(), length, status, millisecondsLeft(deadline),
                                      cancel_.get());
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

bool Connection::setKeepAlive(const KeepAlive& options) {
    const auto socket = pin();
    return socket && sockops::setKeepAlive(socket->fd.get(), options);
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
