#include "socket/connection.h"

#include "base/runtimeLog.h"
#include "socket/byteSource.h"
#include "socket/frameRule.h"
#include "socket/sockops.h"
#include "socket/tlsSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>

namespace stcp {

namespace {

using Clock = std::chrono::steady_clock;

// Holds a TimedMutex if it came free in time. The analysis cannot follow a
// hold that may fail; where the lock guards something, the holder says so
// with assertHeld() once held() is true.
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

Connection::~Connection() = default;

Connection::Connection(UniqueFd fd, const sockaddr_in& peer,
                       std::shared_ptr<const CancelSignal> cancel, std::unique_ptr<TlsSession> tls)
    : cancel_(std::move(cancel)) {
    if (tls) {
        isTls_ = true;
        tlsInfo_ = tls->info();
    }
    // Not asked of the socket (getpeername): a peer that has reset the
    // connection by now is no longer named there, though accept named it.
    if (peer.sin_family == AF_INET) {
        peerAddress_ = peer.sin_addr.s_addr;
        peerPort_ = ntohs(peer.sin_port);
    }
    // A peer that vanishes without a word is noticed; a failure here leaves
    // the connection as the system made it, which still works.
    sockops::setKeepAlive(fd.get(), sockops::kDefaultKeepAlive);
    MutexLock lock(state_);
    socket_ = std::make_shared<Socket>(Socket{std::move(fd), std::move(tls)});
}

void Connection::attachStatus(StatusLease lease) noexcept {
    if (!statusAttached_.load(std::memory_order_relaxed)) {
        status_ = std::move(lease);
        statusAttached_.store(true, std::memory_order_release);
    }
}

void Connection::noteTransfer(bool sending, const sockops::TransferNote& note) noexcept {
    if (!statusAttached_.load(std::memory_order_acquire)) {
        return;
    }
    if (sending) {
        status_.addSent(note.bytes);
    } else {
        status_.addReceived(note.bytes);
    }
    if (closed_.load(std::memory_order_acquire)) {
        return; // what a transfer meets after the program's close is the close itself
    }
    bool ended = false;
    LinkState state = LinkState::Connected;
    if (note.endOfStream) {
        state = LinkState::ClosedByPeer;
        ended = status_.end(state);
    } else if (note.error != 0) {
        state = stateOfError(note.error);
        ended = status_.noteError(note.error);
    }
    if (ended && (state == LinkState::Reset || state == LinkState::Dead)) {
        char ip[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peerAddress_, ip, sizeof ip);
        runtimelog::report(runtimelog::Kind::PeerLost, "connection with %s:%u %s (errno %d)", ip,
                           static_cast<unsigned>(peerPort_),
                           state == LinkState::Dead ? "lost: the peer stopped answering"
                                                    : "reset by the peer",
                           note.error);
    }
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
    sockops::TransferNote note;
    const DataStatus status =
        socket->tls ? socket->tls->send(data, length, timeoutMs, cancel_.get(), start, &note)
                    : sockops::sendAll(socket->fd.get(), data, length, timeoutMs, cancel_.get(),
                                       start, &note);
    noteTransfer(true, note);
    return status;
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
    receiving_.assertHeld();
    if (reader_.heldBytes() > 0) {
        // Read by a framed receive past its message: these come first, at once.
        if (length == 0) {
            *status = DataStatus::Error; // as a read of no bytes from a readable socket
            return {};
        }
        *status = DataStatus::Ok;
        auto held = reader_.takeHeld(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, sockops::kMaxReceiveChunk)));
        if (closed_.load(std::memory_order_acquire)) {
            *status = DataStatus::Error; // as below: nothing is handed out after the close
            return {};
        }
        return held;
    }
    sockops::TransferNote note;
    std::vector<unsigned char> bytes;
    if (socket->tls) {
        // One record at most (16 KiB), read into the stack: a waiting receive
        // holds no buffer, as a plain one.
        unsigned char record[16384];
        const std::size_t got = socket->tls->receive(
            record, static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof record)),
            status, millisecondsLeft(deadline), cancel_.get(), &note);
        bytes.assign(record, record + got);
    } else {
        bytes = sockops::receiveOnce(socket->fd.get(), length, status, millisecondsLeft(deadline),
                                     cancel_.get(), &note);
    }
    noteTransfer(false, note);
    if (closed_.load(std::memory_order_acquire)) {
        // Closed by the program while this receive ran: what arrived is not
        // handed out after the close.
        *status = DataStatus::Error;
        return {};
    }
    if (*status == DataStatus::Ok) {
        reader_.endFraming(); // these bytes may be the rest of a message being skipped
    }
    return bytes;
}

class Connection::SocketSource final : public ByteSource {
public:
    SocketSource(Connection& connection, const Socket& socket)
        : connection_(connection), socket_(socket) {}
    DataStatus readSome(unsigned char* into, std::size_t room, unsigned int timeoutMs,
                        std::size_t* got) override {
        sockops::TransferNote note;
        DataStatus status = DataStatus::Error;
        const CancelSignal* cancel = connection_.cancel_.get();
        *got = socket_.tls ? socket_.tls->receive(into, room, &status, timeoutMs, cancel, &note)
                           : sockops::receiveInto(socket_.fd.get(), into, room, &status, timeoutMs,
                                                  cancel, &note);
        connection_.noteTransfer(false, note);
        return status;
    }

private:
    Connection& connection_;
    const Socket& socket_;
};

FrameStatus Connection::receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                                     unsigned int timeoutMs) {
    message->clear();
    if (!isValid(rule)) {
        return FrameStatus::Invalid;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TurnLock receiving(receiving_, deadline);
    if (!receiving.held()) {
        return isOpen() ? FrameStatus::Timeout : FrameStatus::Error;
    }
    const auto socket = pin();
    if (!socket) {
        return FrameStatus::Error;
    }
    receiving_.assertHeld();
    SocketSource source(*this, *socket);
    const FrameStatus status = reader_.next(rule, source, deadline, message);
    if (closed_.load(std::memory_order_acquire)) {
        message->clear(); // as for receive: nothing is handed out after the close
        return FrameStatus::Error;
    }
    return status;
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
    if (statusAttached_.load(std::memory_order_acquire)) {
        status_.end(LinkState::Closed);
    }
    if (socket->tls) {
        socket->tls->closeNotify(); // before the FIN, if the socket takes it now
    }
    // Wakes every poll() on the socket and sends the peer a FIN; a send fails
    // with EPIPE from now on and a receive reads the end of the stream.
    ::shutdown(socket->fd.get(), SHUT_RDWR);
    return true; // the descriptor closes with the last pin
}

OptionResult Connection::setKeepAlive(const KeepAlive& options) {
    const auto socket = pin();
    if (!socket || !isOpen()) {
        return OptionResult::NoConnection;
    }
    if (sockops::setKeepAlive(socket->fd.get(), options)) {
        return OptionResult::Ok;
    }
    return isOpen() ? OptionResult::Refused : OptionResult::NoConnection;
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
