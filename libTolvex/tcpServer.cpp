/*
 * Listens on an IPv4 address, accepts clients into a table under their address and port, and uses
 * that key to receive, send and close. acceptMutex guards the listening socket, clientsMutex the
 * table, and each connection's io its descriptor. A transfer looks up its connection, lets go of
 * the table and then holds io, so a slow peer delays only calls on its own connection. Where locks
 * nest, acceptMutex comes first, and io is not taken while clientsMutex is held.
 */
#include "tcpServer.h"

#include "cancelSignal.h"
#include "sockops.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace stcp {

TcpServer::TcpServer(std::shared_ptr<const CancelSignal> cancel) : cancel(std::move(cancel)) {}

TcpServer::~TcpServer() {
    closeServer();
}

TcpState TcpServer::listenTcp(const char* address, unsigned short port,
                              const unsigned int& /*timeout*/) {
    // Accept() keeps this mutex while it waits, so a new listen starts only after that wait has
    // ended.
    std::lock_guard lock(acceptMutex);
    auto result = [this](TcpState state) {
        listenState = state;
        return state;
    };
    // Listening again drops all clients and the old socket first, which also frees the port if the
    // same one is asked for.
    if (listenState == TcpState::Listening) {
        closeClientSocket();
        listenSock.reset();
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // A null address listens on all interfaces.
    if (address == nullptr) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, address, &addr.sin_addr) <= 0) {
        return result(TcpState::SocketFailed);
    }
    listenSock.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listenSock) {
        return result(TcpState::SocketFailed);
    }
    // A client may vanish between the wait and accept4; a blocking socket would then hold Accept()
    // beyond its time limit.
    if (!sockops::setNonBlocking(listenSock.get())) {
        listenSock.reset();
        return result(TcpState::SetupFailed);
    }
    const int one = 1;
    // Without this option, bind can fail while connections of an earlier listener on the port
    // linger in TIME_WAIT.
    if (::setsockopt(listenSock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listenSock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        listenSock.reset();
        return result(TcpState::BindFailed);
    }
    if (::listen(listenSock.get(), 128) != 0) {
        listenSock.reset();
        return result(TcpState::ListenFailed);
    }
    return result(TcpState::Listening);
}

TcpState TcpServer::Accept(char* ip, unsigned short& port, const unsigned int& timeout) {
    acceptState = TcpState::Disconnected;
    std::lock_guard lock(acceptMutex);
    if (!listenSock) {
        return TcpState::Disconnected;
    }
    switch (sockops::waitFor(listenSock.get(), POLLIN, timeout, cancel.get())) {
    case sockops::WaitResult::Ready:
        break;
    case sockops::WaitResult::Timeout:
        acceptState = TcpState::Timeout;
        return TcpState::Timeout;
    // A cancelled wait looks like a failed one to the caller; only a time-out has its own state.
    case sockops::WaitResult::Failed:
    case sockops::WaitResult::Cancelled:
        return TcpState::Disconnected;
    }

    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd;
    do {
        fd = ::accept4(listenSock.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return TcpState::Disconnected;
    }
    // Owned from here on, so the descriptor is closed if anything below throws or the key is
    // already taken.
    UniqueFd accepted(fd);

    char text[16];
    port = sockops::dottedAddress(peer, text);
    // Copies all 16 bytes, the longest dotted address of 15 characters and its terminator, so `ip`
    // must have room for 16 whatever the address.
    std::memcpy(ip, text, sizeof text);

    auto conn = std::make_shared<Connection>();
    conn->fd = std::move(accepted);
    const std::string key = sockops::endpointKey(text, port);
    std::lock_guard tableLock(clientsMutex);
    // At most one connection per peer address and port; the newcomer is closed
    // when `conn` goes out of scope.
    if (clients.try_emplace(key, std::move(conn)).second) {
        acceptState = TcpState::Connected;
    }
    // Still Disconnected when the key was already in the table.
    return acceptState;
}

std::shared_ptr<TcpServer::Connection> TcpServer::find(const std::string& key) const {
    std::lock_guard lock(clientsMutex);
    auto it = clients.find(key);
    // The caller gets a share in the connection, so the object outlives its removal from the table
    // during a transfer.
    return it == clients.end() ? nullptr : it->second;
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
    // Held for the whole wait, so a send on the same connection cannot start until this receive
    // ends, and the reverse.
    std::lock_guard lock(conn->io);
    if (!conn->fd) {
        *status = DataStatus::Error; // closed while this call waited for the lock
        return {};
    }
    return sockops::receiveOnce(conn->fd.get(), length, status, timeout, cancel.get());
}

DataStatus TcpServer::sendData(const void* data, const unsigned long& length,
                               const unsigned int& timeout, const std::string& key) {
    auto conn = find(key);
    if (!conn) {
        return DataStatus::Error;
    }
    std::lock_guard lock(conn->io);
    // The connection may have been closed between the lookup and the lock.
    if (!conn->fd) {
        return DataStatus::Error;
    }
    return sockops::sendAll(conn->fd.get(), data, length, timeout, cancel.get());
}

void TcpServer::closeConnectionObject(Connection& conn, bool shutdownFirst) {
    // Waits for a transfer in progress on this connection, so its descriptor is
    // never closed under a waiting call (and never reused while one runs).
    std::lock_guard lock(conn.io);
    // Only closeConnection() asks for the shutdown; closing all clients goes straight to the
    // close.
    if (conn.fd && shutdownFirst) {
        ::shutdown(conn.fd.get(), SHUT_RD);
    }
    conn.fd.reset();
}

bool TcpServer::closeConnection(const std::string& key) {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(clientsMutex);
        auto it = clients.find(key);
        if (it == clients.end()) {
            return false;
        }
        // Taken out under the table lock but closed after it, since closing can wait for a
        // transfer and would stall every lookup meanwhile. Of two callers with the same key, the
        // second finds nothing and gets false.
        conn = std::move(it->second);
        clients.erase(it);
    }
    closeConnectionObject(*conn, true);
    return true;
}

void TcpServer::closeClientSocket() {
    std::unordered_map<std::string, std::shared_ptr<Connection>> closing;
    {
        std::lock_guard lock(clientsMutex);
        // The swap empties the table at once, so new calls find no client while the old ones are
        // closed one by one.
        closing.swap(clients);
    }
    for (auto& [key, conn] : closing) {
        closeConnectionObject(*conn, false);
    }
}

void TcpServer::closeServerSocket() {
    // Waits until a running Accept() ends by a client, its time-out or the cancel signal, so the
    // socket is not closed under its poll.
    std::lock_guard lock(acceptMutex);
    listenSock.reset();
}

void TcpServer::closeServer() {
    closeClientSocket();
    closeServerSocket();
}

std::size_t TcpServer::connectionCount() const {
    // Waits for the table alone, not for transfers in progress.
    std::lock_guard lock(clientsMutex);
    return clients.size();
}

} // namespace stcp
