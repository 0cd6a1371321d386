/*
 * Wraps one TCP socket so that a send, a receive and a close can run on different threads. Each
 * operation first pins the socket through a shared pointer, so a close can take the member away
 * while a running transfer keeps its descriptor valid. Every transfer fills a note, which
 * noteTransfer turns into byte counts and link states in the attached status. Sends queue on one
 * mutex and receives on another, so one of each can run at once.
 */
#include "connection.h"

#include "runtimeLog.h"
#include "sockops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace stcp {

Connection::Connection(UniqueFd fd, std::shared_ptr<const CancelSignal> cancel)
    : socket_(std::make_shared<Socket>(Socket{std::move(fd)})), cancel_(std::move(cancel)) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    MutexLock lock(state_);
    if (socket_->fd &&
        ::getpeername(socket_->fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET) {
        // The address stays in network byte order, as inet_ntop expects it later; only the port is
        // converted.
        peerAddress_ = peer.sin_addr.s_addr;
        peerPort_ = ntohs(peer.sin_port);
    }
}

void Connection::attachStatus(StatusLease lease) noexcept {
    // The first lease stays and a later one is ignored. The flag is stored with release after the
    // lease has moved in, so a thread that loads it with acquire finds status_ complete.
    if (!statusAttached_.load(std::memory_order_relaxed)) {
        status_ = std::move(lease);
        statusAttached_.store(true, std::memory_order_release);
    }
}

void Connection::noteTransfer(bool sending, const sockops::TransferNote& note) noexcept {
    if (!statusAttached_.load(std::memory_order_acquire)) {
        return;
    }
    // Bytes are counted before the closed_ check, so data moved by a transfer that overlaps the
    // close still counts.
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
    // An end of stream sets ClosedByPeer and so logs nothing; a reset or dead link is logged only
    // if the status call returned true.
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
    // Held for the whole transfer, so the bytes of two sends never mix. close() does not take this
    // mutex and can interrupt a send that is waiting.
    MutexLock sending(sending_);
    const auto socket = pin();
    if (!socket) {
        return DataStatus::Error;
    }
    sockops::TransferNote note;
    const DataStatus status =
        sockops::sendAll(socket->fd.get(), data, length, timeoutMs, cancel_.get(), &note);
    noteTransfer(true, note);
    return status;
}

std::vector<unsigned char> Connection::receive(std::uint64_t length, DataStatus* status,
                                               unsigned int timeoutMs) {
    MutexLock receiving(receiving_);
    const auto socket = pin();
    if (!socket) {
        *status = DataStatus::Error;
        return {};
    }
    sockops::TransferNote note;
    auto bytes =
        sockops::receiveOnce(socket->fd.get(), length, status, timeoutMs, cancel_.get(), &note);
    noteTransfer(false, note);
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
        // Moving the pointer out under the lock lets exactly one caller get the socket; a second
        // close finds null and returns false.
        socket = std::move(socket_);
    }
    if (!socket) {
        return false;
    }
    // Must come before the shutdown: a transfer woken by it then sees closed_ and does not record
    // the end as the peer's doing.
    closed_.store(true, std::memory_order_release);
    if (statusAttached_.load(std::memory_order_acquire)) {
        status_.end(LinkState::Closed);
    }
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
