#include "tcpClient.h"

#include "cancelSignal.h"
#include "sockops.h"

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
    std::lock_guard lock(ioMutex);
    closeLocked();
    auto fail = [this](TcpState state) {
        closeLocked();
        connState = state;
        return state;
    };

    sock.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        connState = TcpState::SocketFailed;
        return connState;
    }
    serverAddr = sockaddr_in{};
    serverAddr.sin_family = AF_INET;
    serverAddr.sin_port = htons(port);
    if (address == nullptr || ::inet_pton(AF_INET, address, &serverAddr.sin_addr) <= 0) {
        return fail(TcpState::SetupFailed);
    }
    if (!sockops::setNonBlocking(sock.get())) {
        return fail(TcpState::SetupFailed);
    }
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&serverAddr), sizeof serverAddr) ==
        0) {
        connState = TcpState::Connected;
        return connState;
    }
    if (errno != EINPROGRESS) {
        return fail(TcpState::Disconnected);
    }
    if (sockops::waitFor(sock.get(), POLLOUT, timeout, cancel.get()) !=
        sockops::WaitResult::Ready) {
        return fail(TcpState::Disconnected);
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) {
        return fail(TcpState::Disconnected);
    }
    connState = TcpState::Connected;
    return connState;
}

bool TcpClient::localAddress(sockaddr_in* out) const {
    std::lock_guard lock(ioMutex);
    if (!sock) {
        return false;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET) {
        return false;
    }
    *out = addr;
    return true;
}

void TcpClient::closeClient() {
    std::lock_guard lock(ioMutex);
    closeLocked();
}

void TcpClient::closeLocked() noexcept {
    if (sock) {
        ::shutdown(sock.get(), SHUT_RD);
        sock.reset();
    }
}

std::vector<unsigned char> TcpClient::receiveData(const unsigned long& length, DataStatus* status,
                                                  const unsigned int& timeout,
                                                  const std::string& /*key*/) {
    *status = DataStatus::Ok;
    std::lock_guard lock(ioMutex);
    if (connState != TcpState::Connected || !sock) {
        *status = DataStatus::Error;
        return {};
    }
    return sockops::receiveOnce(sock.get(), length, status, timeout, cancel.get());
}

DataStatus TcpClient::sendData(const void* data, const unsigned long& length,
                               const unsigned int& timeout, const std::string& /*key*/) {
    if (length == 0) {
        return DataStatus::Ok;
    }
    std::lock_guard lock(ioMutex);
    return sockops::sendAll(sock.get(), data, length, timeout, cancel.get());
}

bool TcpClient::closeConnection(const std::string& /*key*/) {
    closeClient();
    return true;
}

TcpState TcpClient::state() const {
    std::lock_guard lock(ioMutex);
    return connState;
}

bool TcpClient::holdsSocket() const {
    std::lock_guard lock(ioMutex);
    return static_cast<bool>(sock);
}

} // namespace stcp
