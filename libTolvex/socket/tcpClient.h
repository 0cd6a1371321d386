// Client side of the TCP socket layer: one outgoing IPv4 connection per object.
#pragma once

#include "socket/tcpBase.h"

#include <memory>
#include <netinet/in.h>

namespace stcp {

class CancelSignal;
class Connection;
class TlsContext;
struct TlsFailure;

// One object serves one connection: construct, connectTo once, then any number
// of sends and receives, then closeConnection and/or destruction (which closes
// a socket that is still held).
//
// Thread-safety: connectTo runs before the object is shared. After it the
// connection is full duplex: one send and one receive run at the same time,
// two sends (or two receives) one after the other, and a close ends every
// transfer waiting on it at once (they fail with Error) without waiting for them.
class TcpClient : public TcpBase {
public:
    // `cancel` (may be null) cuts every wait of this client short once raised;
    // the cut-short operation then fails.
    explicit TcpClient(std::shared_ptr<const CancelSignal> cancel = nullptr);
    ~TcpClient() override;

    // Connects to the dotted IPv4 `address` (no host names) and `port` (host order)
    // within `timeout` ms. Returns and stores Connected, or SocketFailed /
    // SetupFailed / Disconnected with no socket held.
    TcpState connectTo(const char* address, unsigned short port, const unsigned int& timeout);
    // The same, then a TLS handshake with `context`, checking the server's
    // certificate against `expectedName` (empty: against `address`); the
    // time-out bounds both. Connected, or Disconnected with *failure saying
    // why (TlsError::NoConnection when no TCP connection came about).
    TcpState connectTls(const char* address, unsigned short port, const unsigned int& timeout,
                        std::shared_ptr<const TlsContext> context, const std::string& expectedName,
                        TlsFailure* failure);

    // The connection's own address and port (network byte order) after a
    // successful connectTo. False when no socket is held or the system refuses.
    bool localAddress(sockaddr_in* out) const;

    // Shuts down and closes the socket if one is held; the state is kept.
    void closeClient();

    std::vector<unsigned char> receiveData(const unsigned long& length, DataStatus* status,
                                           const unsigned int& timeout,
                                           const std::string& key) override;
    FrameStatus receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                             const unsigned int& timeout, const std::string& key) override;
    DataStatus sendData(const void* data, const unsigned long& length, const unsigned int& timeout,
                        const std::string& key) override;
    bool closeConnection(const std::string& key) override;
    OptionResult setKeepAlive(const KeepAlive& options, const std::string& key) override;
    bool tlsInfo(const std::string& key, TlsInfo* out) const override;

    TcpState state() const;
    // Address of the server as connectTo stored it (network byte order). Written
    // only by connectTo, before the object is shared.
    const sockaddr_in& serverAddress() const noexcept { return serverAddress_; }
    // True while the client holds a socket (from a successful connectTo until a close).
    bool holdsSocket() const;
    // The connection of a successful connectTo, or null.
    std::shared_ptr<Connection> connection() const { return conn_; }

private:
    TcpState connectWith(const char* address, unsigned short port, const unsigned int& timeout,
                         std::shared_ptr<const TlsContext> context, const std::string& expectedName,
                         TlsFailure* failure);

    sockaddr_in serverAddress_{};
    std::shared_ptr<Connection> conn_; // set by a successful connectTo
    TcpState state_ = TcpState::Disconnected;
    std::shared_ptr<const CancelSignal> cancel_;
};

} // namespace stcp
