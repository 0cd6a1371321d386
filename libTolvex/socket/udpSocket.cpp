#include "socket/udpSocket.h"

#include "base/runtimeLog.h"
#include "socket/cancelSignal.h"
#include "socket/sockops.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace stcp {

namespace {

using Clock = std::chrono::steady_clock;

// How long close() waits for the calls that hold the descriptor: every wait
// among them ends at once, so this is only a bound.
constexpr std::chrono::seconds kCloseWaitLimit{1};

unsigned int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<unsigned int>(std::clamp<long long>(left.count(), 0, UINT_MAX));
}

bool setFlag(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

UdpSocket::Pin::Pin(const UdpSocket& socket) : socket_(socket), fd_(-1) {
    MutexLock lock(socket_.mutex_);
    if (!socket_.closed_ && socket_.fd_) {
        fd_ = socket_.fd_.get();
        ++socket_.pins_;
    }
}

UdpSocket::Pin::~Pin() {
    if (fd_ < 0) {
        return;
    }
    bool last = false;
    {
        MutexLock lock(socket_.mutex_);
        last = --socket_.pins_ == 0 && socket_.closed_;
    }
    if (last) {
        socket_.unpinned_.notify_all();
    }
}

UdpSocket::UdpSocket(std::shared_ptr<const CancelSignal> cancel) : cancel_(std::move(cancel)) {}

UdpSocket::~UdpSocket() {
    close();
}

DatagramResult UdpSocket::open(in_addr address, std::uint16_t port, std::uint32_t receiveBuffer) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) {
        return {DatagramStatus::Refused, errno};
    }
    // Broadcasts may go out (the system refuses them otherwise); multicast
    // datagrams arrive only for the groups this socket joined, not for every
    // group some socket of the host joined on its port; each datagram says
    // how many the system dropped for want of room.
    if (!setFlag(sock.get(), SOL_SOCKET, SO_BROADCAST, 1) ||
        !setFlag(sock.get(), IPPROTO_IP, IP_MULTICAST_ALL, 0) ||
        !setFlag(sock.get(), SOL_SOCKET, SO_RXQ_OVFL, 1)) {
        return {DatagramStatus::Refused, errno};
    }
    const std::uint32_t wanted = receiveBuffer == 0 ? kDefaultReceiveBuffer : receiveBuffer;
    const int size = static_cast<int>(std::min<std::uint32_t>(wanted, INT_MAX / 2));
    // Past net.core.rmem_max only with the privilege; without it the system
    // gives what its limit allows.
    if (!setFlag(sock.get(), SOL_SOCKET, SO_RCVBUFFORCE, size)) {
        setFlag(sock.get(), SOL_SOCKET, SO_RCVBUF, size);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        return {error == EADDRINUSE ? DatagramStatus::Taken : DatagramStatus::Refused, error};
    }
    socklen_t len = sizeof bound_;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&bound_), &len) != 0) {
        bound_ = local;
    }
    MutexLock lock(mutex_);
    fd_ = std::move(sock);
    return {};
}

void UdpSocket::noteDropped(std::uint32_t dropped) noexcept {
    // The system's count only grows (wrapping at 2^32), but receives side by
    // side may see it out of order: only a larger count than the last is news.
    std::uint32_t before = droppedSeen_.load(std::memory_order_relaxed);
    do {
        if (static_cast<std::int32_t>(dropped - before) <= 0) {
            return;
        }
    } while (!droppedSeen_.compare_exchange_weak(before, dropped, std::memory_order_relaxed));
    status_.setDatagramsDropped(dropped);
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &bound_.sin_addr, ip, sizeof ip);
    runtimelog::report(runtimelog::Kind::DatagramsDropped,
                       "UDP socket on %s:%u: the system dropped %u datagram(s), %u in all: its "
                       "receive buffer was full",
                       ip, static_cast<unsigned>(ntohs(bound_.sin_port)), dropped - before,
                       dropped);
}

bool UdpSocket::localAddress(sockaddr_in* out) const {
    const Pin pin(*this);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (pin.fd() < 0 || ::getsockname(pin.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET) {
        return false;
    }
    *out = addr;
    return true;
}

bool UdpSocket::cancelled() const noexcept {
    return cancel_ && cancel_->raised();
}

DatagramResult UdpSocket::sendTo(const sockaddr_in& to, const void* data, std::size_t length) {
    const Pin pin(*this);
    if (pin.fd() < 0 || cancelled()) {
        return {DatagramStatus::Closed};
    }
    ssize_t n;
    do {
        n = ::sendto(pin.fd(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return {DatagramStatus::Empty}; // the send buffer is full: poll() says when it is not
        }
        status_.noteError(error);
        return {DatagramStatus::Refused, error};
    }
    status_.addDatagramSent(static_cast<std::uint64_t>(n));
    return {};
}

DatagramResult UdpSocket::take(void* buffer, std::size_t length, DatagramInfo* info) {
    const Pin pin(*this);
    if (pin.fd() < 0 || cancelled()) {
        return {DatagramStatus::Closed};
    }
    sockaddr_in from{};
    iovec part{buffer, length};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_TRUNC: the result is the datagram's own size, also when the
        // buffer held only its first bytes.
        n = ::recvmsg(pin.fd(), &message, MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return {DatagramStatus::Empty};
        }
        status_.noteError(error);
        return {DatagramStatus::Refused, error};
    }
    info->size = static_cast<std::uint32_t>(n);
    info->copied = static_cast<std::uint32_t>(std::min<std::size_t>(info->size, length));
    info->senderAddress = from.sin_addr.s_addr;
    info->senderPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t dropped = 0;
            std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
            noteDropped(dropped);
        }
    }
    status_.addDatagramReceived(info->size, info->size > length, info->senderAddress,
                                info->senderPort);
    return {};
}

DatagramResult UdpSocket::wait(short events, Clock::time_point deadline) const {
    const Pin pin(*this);
    if (pin.fd() < 0) {
        return {DatagramStatus::Closed};
    }
    switch (sockops::waitFor(pin.fd(), events, millisecondsLeft(deadline), cancel_.get())) {
    case sockops::WaitResult::Ready:
        return {};
    case sockops::WaitResult::Timeout:
        return {DatagramStatus::Timeout};
    case sockops::WaitResult::Failed:
        return {DatagramStatus::Refused, errno};
    case sockops::WaitResult::Cancelled:
        break;
    }
    return {DatagramStatus::Closed};
}

DatagramResult UdpSocket::send(unsigned int timeoutMs, DatagramAttempt attempt) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DatagramResult result = attempt();
        if (result.status != DatagramStatus::Empty) {
            return result;
        }
        result = wait(POLLOUT, deadline);
        if (result.status != DatagramStatus::Ok) {
            return result;
        }
    }
}

DatagramResult UdpSocket::receive(unsigned int timeoutMs, DatagramAttempt attempt) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A datagram that waits already is taken without a turn: the cheap case
    // of a program that is behind the datagrams arriving.
    DatagramResult result = attempt();
    if (result.status != DatagramStatus::Empty) {
        return result;
    }
    // One receive at a time waits in the system; the others wait for their
    // turn, so a datagram wakes one thread, not every receive.
    const TimedTurn turn(receiving_, deadline);
    if (!turn.held()) {
        return {isOpen() && !cancelled() ? DatagramStatus::Timeout : DatagramStatus::Closed};
    }
    for (;;) {
        result = attempt();
        if (result.status != DatagramStatus::Empty) {
            return result;
        }
        result = wait(POLLIN, deadline);
        if (result.status != DatagramStatus::Ok) {
            return result;
        }
    }
}

DatagramResult UdpSocket::membership(int option, in_addr group, in_addr interface) {
    const Pin pin(*this);
    if (pin.fd() < 0 || cancelled()) {
        return {DatagramStatus::Closed};
    }
    ip_mreq request{};
    request.imr_multiaddr = group;
    request.imr_interface = interface;
    if (::setsockopt(pin.fd(), IPPROTO_IP, option, &request, sizeof request) == 0) {
        return {};
    }
    const int error = errno;
    if (option == IP_ADD_MEMBERSHIP && error == EADDRINUSE) {
        return {}; // a member there already
    }
    if (option == IP_DROP_MEMBERSHIP && error == EADDRNOTAVAIL) {
        return {DatagramStatus::NotMember, error};
    }
    return {DatagramStatus::Refused, error};
}

DatagramResult UdpSocket::join(in_addr group, in_addr interface) {
    return membership(IP_ADD_MEMBERSHIP, group, interface);
}

DatagramResult UdpSocket::leave(in_addr group, in_addr interface) {
    return membership(IP_DROP_MEMBERSHIP, group, interface);
}

DatagramResult UdpSocket::setMulticast(unsigned int ttl, bool loop, in_addr interface) {
    const Pin pin(*this);
    if (pin.fd() < 0 || cancelled()) {
        return {DatagramStatus::Closed};
    }
    if (::setsockopt(pin.fd(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0 ||
        !setFlag(pin.fd(), IPPROTO_IP, IP_MULTICAST_TTL, static_cast<int>(ttl)) ||
        !setFlag(pin.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, loop ? 1 : 0)) {
        return {DatagramStatus::Refused, errno};
    }
    return {};
}

bool UdpSocket::close() noexcept {
    MutexLock lock(mutex_);
    if (closed_ || !fd_) {
        closed_ = true;
        return false;
    }
    closed_ = true;
    // Wakes every poll() on the socket (a datagram socket has no peer to be
    // told, and the system says so with ENOTCONN, but it wakes the waits).
    ::shutdown(fd_.get(), SHUT_RDWR);
    const auto deadline = Clock::now() + kCloseWaitLimit;
    while (pins_ != 0 &&
           unpinned_.wait_until(lock.waitable(), deadline) != std::cv_status::timeout) {
    }
    if (pins_ == 0) {
        // Nothing holds the descriptor: the port is free from here on, and
        // the status cell goes (the handle names no socket any more).
        fd_.reset();
        status_ = StatusLease();
    }
    // Otherwise a call still holds it after the limit; it closes with the
    // object, whose last owner is that call.
    return true;
}

bool UdpSocket::isOpen() const {
    MutexLock lock(mutex_);
    return !closed_ && fd_;
}

void UdpSocket::attachStatus(StatusLease lease) noexcept {
    status_ = std::move(lease);
}

} // namespace stcp
