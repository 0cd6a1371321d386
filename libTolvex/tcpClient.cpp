/*
 * Opens an IPv4 TCP connection within a time limit and hands the socket to a shared Connection,
 * which then carries out the transfers. connectTo() first closes and drops the previous
 * connection, so after a failed attempt there is none and transfers return an error. closeClient()
 * leaves connState alone: state() tells how the last attempt ended, holdsSocket() whether the
 * socket is still open.
 */
#include "tcpClient.h"

#include "cancelSignal.h"
#include "connection.h"
#include "sockops.h"
#include "uniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace stcp {

TcpClient::TcpClient(std::shared_ptr<const CancelSignal> cancel) : cancel(std::move(cancel)) {}

TcpClient::~TcpClient() {
    closeClient();
}

TcpState TcpClient::connectTo(const char* address, unsigned short port,
                              const unsigned int& timeout) {
    closeClient();
    conn.reset();
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        connState = TcpState::SocketFailed;
        return connState;
    }
    auto fail = [this](TcpState state) {
        connState = state;
        return state; // `sock` closes as it goes out of scope
    };
    serverAddr = sockaddr_in{};
    serverAddr.sin_family = AF_INET;
    serverAddr.sin_port = htons(port);
    // inet_pton gives 0 for text that is no dotted address and takes no host names.
    if (address == nullptr || ::inet_pton(AF_INET, address, &serverAddr.sin_addr) <= 0) {
        return fail(TcpState::SetupFailed);
    }
    // Must come before connect, which would otherwise block regardless of the time limit and the
    // cancel signal.
    if (!sockops::setNonBlocking(sock.get())) {
        return fail(TcpState::SetupFailed);
    }
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&serverAddr), sizeof serverAddr) !=
        0) {
        if (errno != EINPROGRESS) {
            return fail(TcpState::Disconnected);
        }
        if (sockops::waitFor(sock.get(), POLLOUT, timeout, cancel.get()) !=
            sockops::WaitResult::Ready) {
            return fail(TcpState::Disconnected);
        }
        // A writable socket only shows that the attempt is over; SO_ERROR tells whether it
        // succeeded or, for example, was refused.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) {
            return fail(TcpState::Disconnected);
        }
    }
    // Ownership of the socket passes on only here; every earlier return closes it.
    conn = std::make_shared<Connection>(std::move(sock), cancel);
    connState = TcpState::Connected;
    return connState;
}

bool TcpClient::localAddress(sockaddr_in* out) const {
    return conn && conn->localAddress(out);
}

void TcpClient::closeClient() {
    if (conn) {
        conn->close();
    }
}

std::vector<unsigned char> TcpClient::receiveData(const unsigned long& length, DataStatus* status,
                                                  const unsigned int& timeout,
                                                  const std::string& /*key*/) {
    *status = DataStatus::Ok;
    if (connState != TcpState::Connected || !conn) {
        *status = DataStatus::Error;
        return {};
    }
    return conn->receive(length, status, timeout);
}

DataStatus TcpClient::sendData(const void* data, const unsigned long& length,
                               const unsigned int& timeout, const std::string& /*key*/) {
    // Sending nothing succeeds even without a connection, because this test comes first.
    if (length == 0) {
        return DataStatus::Ok;
    }
    if (!conn) {
        return DataStatus::Error;
    }
    return conn->send(data, length, timeout);
}

bool TcpClient::closeConnection(const std::string& /*key*/) {
    closeClient();
    return true;
}

TcpState TcpClient::state() const {
    return connState;
}

bool TcpClient::holdsSocket() const {
    return conn && conn->isOpen();
}

} // namespace stcp
