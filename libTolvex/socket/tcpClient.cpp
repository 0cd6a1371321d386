/*
 * Opens one outgoing IPv4 connection and passes transfers on to it. Plain and TLS connects run
 * through one routine that builds the socket, connects under a time-out, adds the handshake if a
 * context is given and only then creates the connection object. A close leaves both that object
 * and the stored state in place, so the state tells how the last connect ended, not whether a
 * socket is still open.
 */
#include "socket/tcpClient.h"

#include "socket/cancelSignal.h"
#include "socket/connection.h"
#include "socket/sockops.h"
#include "socket/tlsContext.h"
#include "socket/tlsSession.h"
#include "socket/uniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace stcp {

TcpClient::TcpClient(std::shared_ptr<const CancelSignal> cancel) : cancel_(std::move(cancel)) {}

TcpClient::~TcpClient() {
    closeClient();
}

TcpState TcpClient::connectTo(const char* address, unsigned short port,
                              const unsigned int& timeout) {
    return connectWith(address, port, timeout, nullptr, {}, nullptr);
}

TcpState TcpClient::connectTls(const char* address, unsigned short port,
                               const unsigned int& timeout,
                               std::shared_ptr<const TlsContext> context,
                               const std::string& expectedName, TlsFailure* failure) {
    return connectWith(address, port, timeout, std::move(context), expectedName, failure);
}

TcpState TcpClient::connectWith(const char* address, unsigned short port,
                                const unsigned int& timeout,
                                std::shared_ptr<const TlsContext> context,
                                const std::string& expectedName, TlsFailure* failure) {
    // Taken first, so the TCP connect uses up part of the handshake's time: with 5000 ms, a
    // connect of 1200 ms leaves 3800 for TLS.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    TlsFailure ignored;
    if (context && failure == nullptr) {
        failure = &ignored;
    }
    // The old connection goes first, and conn_ stays null unless the whole connect succeeds, so
    // that after a failure transfers give Error.
    closeClient();
    conn_.reset();
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        state_ = TcpState::SocketFailed;
        return state_;
    }
    // Fills in the failure only while it still says None, so a reason the handshake gave is not
    // overwritten.
    auto fail = [this, failure](TcpState state) {
        if (failure != nullptr && failure->error == TlsError::None) {
            failure->error = TlsError::NoConnection;
            failure->reason = "no TCP connection";
        }
        state_ = state;
        return state; // `sock` closes as it goes out of scope
    };
    serverAddress_ = sockaddr_in{};
    serverAddress_.sin_family = AF_INET;
    serverAddress_.sin_port = htons(port);
    // inet_pton gives 0 for text that is not a dotted address, such as localhost, so that ends
    // here as SetupFailed.
    if (address == nullptr || ::inet_pton(AF_INET, address, &serverAddress_.sin_addr) <= 0) {
        return fail(TcpState::SetupFailed);
    }
    // Has to come before connect, which would otherwise block for as long as the system likes, out
    // of reach of the time-out and the cancel signal.
    if (!sockops::setNonBlocking(sock.get())) {
        return fail(TcpState::SetupFailed);
    }
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&serverAddress_),
                  sizeof serverAddress_) != 0) {
        if (errno != EINPROGRESS) {
            return fail(TcpState::Disconnected);
        }
        if (sockops::waitFor(sock.get(), POLLOUT, timeout, cancel_.get()) !=
            sockops::WaitResult::Ready) {
            return fail(TcpState::Disconnected);
        }
        // A socket turns writable when the attempt fails, too; SO_ERROR tells the outcome, 0 for
        // connected or for example ECONNREFUSED.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) {
            return fail(TcpState::Disconnected);
        }
    }
    std::unique_ptr<TlsSession> tls;
    if (context) {
        // The descriptor is only lent: sock still owns it, so a failed handshake closes it on
        // return.
        tls = TlsSession::handshake(sock.get(), std::move(context), TlsSession::Role::Client,
                                    expectedName, address, deadline, cancel_.get(), failure);
        if (!tls) {
            return fail(TcpState::Disconnected);
        }
    }
    conn_ = std::make_shared<Connection>(std::move(sock), serverAddress_, cancel_, std::move(tls));
    state_ = TcpState::Connected;
    return state_;
}

bool TcpClient::localAddress(sockaddr_in* out) const {
    return conn_ && conn_->localAddress(out);
}

// conn_ is closed but not reset, so a close does not change the pointer under a transfer on
// another thread.
void TcpClient::closeClient() {
    if (conn_) {
        conn_->close();
    }
}

std::vector<unsigned char> TcpClient::receiveData(const unsigned long& length, DataStatus* status,
                                                  const unsigned int& timeout,
                                                  const std::string& /*key*/) {
    *status = DataStatus::Ok;
    if (state_ != TcpState::Connected || !conn_) {
        *status = DataStatus::Error;
        return {};
    }
    return conn_->receive(length, status, timeout);
}

FrameStatus TcpClient::receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                                    const unsigned int& timeout, const std::string& /*key*/) {
    if (state_ != TcpState::Connected || !conn_) {
        message->clear();
        return FrameStatus::Error;
    }
    return conn_->receiveFrame(rule, message, timeout);
}

DataStatus TcpClient::sendData(const void* data, const unsigned long& length,
                               const unsigned int& timeout, const std::string& /*key*/) {
    // Sending nothing is Ok even without a connection.
    if (length == 0) {
        return DataStatus::Ok;
    }
    if (!conn_) {
        return DataStatus::Error;
    }
    return conn_->send(data, length, timeout);
}

bool TcpClient::closeConnection(const std::string& /*key*/) {
    closeClient();
    return true;
}

OptionResult TcpClient::setKeepAlive(const KeepAlive& options, const std::string& /*key*/) {
    return conn_ ? conn_->setKeepAlive(options) : OptionResult::NoConnection;
}

bool TcpClient::tlsInfo(const std::string& /*key*/, TlsInfo* out) const {
    // out is left as it was when there is nothing to copy.
    const TlsInfo* info = conn_ ? conn_->tlsInfo() : nullptr;
    if (info == nullptr) {
        return false;
    }
    *out = *info;
    return true;
}

TcpState TcpClient::state() const {
    return state_;
}

bool TcpClient::holdsSocket() const {
    return conn_ && conn_->isOpen();
}

} // namespace stcp
