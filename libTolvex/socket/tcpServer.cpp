/*
 * Listens on one IPv4 socket and keeps the accepted connections in a table under their peer's
 * address and port. An accept waits and does its TLS handshake without a lock and enters the table
 * last; a transfer looks its connection up under the table lock and runs on a shared pointer after
 * releasing it. clientsMutex_ guards the table and the stop flag, listenMutex_ orders listening
 * and stopping, and listenPtrMutex_ covers only the pointer to the listening socket. Where these
 * nest, listenMutex_ is taken first.
 */
#include "socket/tcpServer.h"

#include "socket/cancelSignal.h"
#include "socket/connection.h"
#include "socket/sockops.h"
#include "socket/tlsSession.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace stcp {

TcpServer::TcpServer(std::shared_ptr<const CancelSignal> cancel) : cancel_(std::move(cancel)) {}

TcpServer::~TcpServer() {
    closeServer();
}

TcpState TcpServer::listenTcp(const char* address, unsigned short port,
                              const unsigned int& /*timeout*/) {
    MutexLock lock(listenMutex_);
    // Reads errno at once, so it must run right after the call that failed, before anything else
    // can change the value.
    auto result = [this](TcpState state) {
        listenError_.store(state == TcpState::Listening ? 0 : errno, std::memory_order_relaxed);
        listenState_ = state;
        return state;
    };
    // Listening again drops the connections and gives up the old socket before the new bind, which
    // may ask for the same port. The pointer lock ends with this block, so it can be taken again
    // below.
    if (listenState_ == TcpState::Listening) {
        closeClientSocket();
        MutexLock ptr(listenPtrMutex_);
        listenSock_.reset();
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (address == nullptr) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, address, &addr.sin_addr) <= 0) {
        // inet_pton sets no errno for malformed text, so result would record a stale one.
        errno = EINVAL;
        return result(TcpState::SocketFailed);
    }
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        return result(TcpState::SocketFailed);
    }
    // Between the wait and accept4 another accept may take the connection; on a blocking socket
    // accept4 would then hang past its time-out.
    if (!sockops::setNonBlocking(sock.get())) {
        return result(TcpState::SetupFailed);
    }
    const int one = 1;
    // SO_REUSEADDR has to be set before bind to help it; it lets a restarted server take its port
    // again while old connections linger in TIME_WAIT. Both failures come back as BindFailed.
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return result(TcpState::BindFailed);
    }
    if (::listen(sock.get(), 128) != 0) {
        return result(TcpState::ListenFailed);
    }
    auto held = std::make_shared<const UniqueFd>(std::move(sock));
    MutexLock ptr(listenPtrMutex_);
    listenSock_ = std::move(held);
    return result(TcpState::Listening);
}

// Gives the caller a share of the socket, so the descriptor stays open, and its number cannot be
// reused, while an accept polls it, even if a stop clears listenSock_ meanwhile.
std::shared_ptr<const UniqueFd> TcpServer::listening() const {
    MutexLock lock(listenPtrMutex_);
    return listenSock_;
}

TcpState TcpServer::accept(char* ip, unsigned short& port, const unsigned int& timeout,
                           const StatusClaim& claimStatus, TlsFailure* tlsFailure) {
    // The result is this call's own: accepts run side by side, and a shared
    // result would let one report what another found.
    const auto listener = listening();
    if (!listener) {
        return TcpState::Disconnected;
    }
    // Every accept waits on its own. When a connection arrives all of them wake;
    // the one whose accept4 gets it keeps it, the others wait for the rest of
    // their own time-out.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    unsigned int left = timeout;
    int fd;
    sockaddr_in peer{};
    for (;;) {
        switch (sockops::waitFor(listener->get(), POLLIN, left, cancel_.get())) {
        case sockops::WaitResult::Ready:
            break;
        case sockops::WaitResult::Timeout:
            return TcpState::Timeout;
        case sockops::WaitResult::Failed:
        case sockops::WaitResult::Cancelled:
            return TcpState::Disconnected;
        }
        // accept4 overwrites len, so it is set afresh each round.
        socklen_t len = sizeof peer;
        fd = ::accept4(listener->get(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return TcpState::Disconnected;
        }
        // Rounded up so a last fraction still counts: with a time-out of 2000, a race lost after
        // 700.2 ms leaves 1299.8, waited as 1300.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (rest.count() <= 0) {
            return TcpState::Timeout;
        }
        left = static_cast<unsigned int>(rest.count());
    }
    UniqueFd accepted(fd);

    char text[16];
    port = sockops::dottedAddress(peer, text);
    // Copies all 16 bytes, so ip must have room for them. ip and port are filled in before the
    // handshake and stay set when a later step fails.
    std::memcpy(ip, text, sizeof text);

    std::unique_ptr<TlsSession> tls;
    if (tls_) {
        // Outside every lock: other accepts and the connections go on meanwhile.
        TlsFailure failure;
        tls = TlsSession::handshake(accepted.get(), tls_, TlsSession::Role::Server, {}, text,
                                    deadline, cancel_.get(), &failure);
        if (!tls) {
            if (tlsFailure != nullptr) {
                *tlsFailure = std::move(failure);
            }
            return TcpState::Disconnected;
        }
    }
    auto conn = std::make_shared<Connection>(std::move(accepted), peer, cancel_, std::move(tls));
    const std::string key = sockops::endpointKey(text, port);
    // Held from the stop check to the insertion, so neither a stop nor a second accept with the
    // same key can slip in between. Declared after conn, it is released before a rejected
    // connection is destroyed.
    MutexLock tableLock(clientsMutex_);
    if (stopped_) {
        return TcpState::Disconnected; // stopped while this accept took the peer
    }
    // At most one connection per peer address and port; the newcomer is closed
    // when `conn` goes out of scope. It claims no cell then, so the status of
    // the connection recorded under the key stays the one read.
    if (clients_.count(key) != 0) {
        return TcpState::Disconnected;
    }
    // Runs with clientsMutex_ held: a claim that called back into a table method would lock it a
    // second time.
    if (claimStatus) {
        // Before the connection is in the table: a stop hands out what the
        // table holds, and a transfer finds it there.
        conn->attachStatus(claimStatus(text, port, conn->peerAddress()));
    }
    clients_.emplace(key, std::move(conn));
    return TcpState::Connected;
}

// The copied pointer keeps the connection alive after the lock is gone, even if a close removes it
// from the table while a transfer runs.
std::shared_ptr<Connection> TcpServer::find(const std::string& key) const {
    MutexLock lock(clientsMutex_);
    auto it = clients_.find(key);
    return it == clients_.end() ? nullptr : it->second;
}

std::vector<unsigned char> TcpServer::receiveData(const unsigned long& length, DataStatus* status,
                                                  const unsigned int& timeout,
                                                  const std::string& key) {
    *status = DataStatus::Ok;
    auto conn = find(key);
    if (!conn) {
        *status = DataStatus::Error;
        return {};
    }
    return conn->receive(length, status, timeout);
}

FrameStatus TcpServer::receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                                    const unsigned int& timeout, const std::string& key) {
    auto conn = find(key);
    if (!conn) {
        message->clear();
        return FrameStatus::Error;
    }
    return conn->receiveFrame(rule, message, timeout);
}

DataStatus TcpServer::sendData(const void* data, const unsigned long& length,
                               const unsigned int& timeout, const std::string& key) {
    auto conn = find(key);
    if (!conn) {
        return DataStatus::Error;
    }
    return conn->send(data, length, timeout);
}

bool TcpServer::closeConnection(const std::string& key) {
    std::shared_ptr<Connection> conn;
    {
        MutexLock lock(clientsMutex_);
        auto it = clients_.find(key);
        if (it == clients_.end()) {
            return false;
        }
        // Taken out under the lock and closed after it: of two closes for one key only one finds
        // the entry, and a slow close holds up no lookup.
        conn = std::move(it->second);
        clients_.erase(it);
    }
    conn->close();
    return true;
}

namespace {

bool copyTlsInfo(const Connection* conn, TlsInfo* out) {
    const TlsInfo* info = conn != nullptr ? conn->tlsInfo() : nullptr;
    if (info == nullptr) {
        return false;
    }
    *out = *info;
    return true;
}

} // namespace

bool TcpServer::tlsInfo(const std::string& key, TlsInfo* out) const {
    // The pointer find returns lives until the end of this full expression, long enough for the
    // copy.
    return copyTlsInfo(find(key).get(), out);
}

bool AcceptedConnection::tlsInfo(const std::string& /*key*/, TlsInfo* out) const {
    return copyTlsInfo(connection_.get(), out);
}

OptionResult TcpServer::setKeepAlive(const KeepAlive& options, const std::string& key) {
    auto conn = find(key);
    return conn ? conn->setKeepAlive(options) : OptionResult::NoConnection;
}

void TcpServer::closeClientSocket() {
    std::unordered_map<std::string, std::shared_ptr<Connection>> closing;
    {
        MutexLock lock(clientsMutex_);
        closing.swap(clients_);
    }
    for (auto& [key, conn] : closing) {
        conn->close();
    }
}

void TcpServer::closeServerSocket() {
    // Declared ahead of the locks, so its destructor, which may close the descriptor, runs after
    // both are released.
    std::shared_ptr<const UniqueFd> closing;
    MutexLock lock(listenMutex_);
    MutexLock ptr(listenPtrMutex_);
    closing = std::move(listenSock_); // closes here unless an accept still holds it
}

void TcpServer::closeServer() {
    closeClientSocket();
    closeServerSocket();
}

void TcpServer::attachStatus(StatusLease lease) {
    MutexLock lock(listenMutex_);
    status_ = std::move(lease);
}

std::unordered_map<std::string, std::shared_ptr<Connection>> TcpServer::stopListening() {
    std::unordered_map<std::string, std::shared_ptr<Connection>> handed;
    {
        MutexLock lock(clientsMutex_);
        // Flag and swap share one locked section: an accept that finished earlier is in handed, a
        // later one sees the flag and drops its peer.
        stopped_ = true;
        handed.swap(clients_);
    }
    std::shared_ptr<const UniqueFd> closing;
    {
        MutexLock lock(listenMutex_);
        status_ = StatusLease();
        MutexLock ptr(listenPtrMutex_);
        closing = std::move(listenSock_);
        listenState_ = TcpState::Idle;
    }
    if (closing) {
        // Wakes every accept that polls it (they read the hang-up and fail);
        // the descriptor closes with the last of them.
        ::shutdown(closing->get(), SHUT_RDWR);
    }
    // The connections are not closed here; they pass to the caller still listed by key.
    return handed;
}

std::size_t TcpServer::connectionCount() const {
    MutexLock lock(clientsMutex_);
    return clients_.size();
}

AcceptedConnection::AcceptedConnection(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

AcceptedConnection::~AcceptedConnection() {
    // Closes even if others still share the connection. The pointer is not checked, so the
    // constructor must be given a connection.
    connection_->close();
}

std::vector<unsigned char> AcceptedConnection::receiveData(const unsigned long& length,
                                                           DataStatus* status,
                                                           const unsigned int& timeout,
                                                           const std::string& /*key*/) {
    return connection_->receive(length, status, timeout);
}

FrameStatus AcceptedConnection::receiveFrame(const FrameRule& rule,
                                             std::vector<unsigned char>* message,
                                             const unsigned int& timeout,
                                             const std::string& /*key*/) {
    return connection_->receiveFrame(rule, message, timeout);
}

DataStatus AcceptedConnection::sendData(const void* data, const unsigned long& length,
                                        const unsigned int& timeout, const std::string& /*key*/) {
    return connection_->send(data, length, timeout);
}

bool AcceptedConnection::closeConnection(const std::string& /*key*/) {
    // Passes on the connection's own answer, where the client always gives true.
    return connection_->close();
}

OptionResult AcceptedConnection::setKeepAlive(const KeepAlive& options,
                                              const std::string& /*key*/) {
    return connection_->setKeepAlive(options);
}

} // namespace stcp
