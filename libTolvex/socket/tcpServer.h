// Server side of the TCP socket layer: one listening IPv4 socket plus the
// connections accepted on it, each named by its remote key (peer address ":" port).
#pragma once

#include "base/checkedMutex.h"
#include "socket/tcpBase.h"
#include "socket/uniqueFd.h"
#include "status/statusBoard.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace stcp {

class CancelSignal;
class Connection;
class TlsContext;
struct TlsFailure;

// Thread-safety: every public method may be called from any thread at any time.
// Each accept waits on its own and ends at its own time-out; a connection that
// arrives is taken by exactly one of them. Each accepted connection is full
// duplex (one send and one receive at once; two sends, or two receives, one
// after the other), and closing it ends every transfer waiting on it at once.
// Different connections, and accepts, never wait for each other. The locks are
// only held for look-ups.
class TcpServer : public TcpBase {
public:
    // `cancel` (may be null) cuts every wait of this server short once raised.
    explicit TcpServer(std::shared_ptr<const CancelSignal> cancel = nullptr);
    ~TcpServer() override;

    // Opens the listening socket on the dotted IPv4 `address` (null: every local
    // address) and `port` (host order), with address reuse and a backlog of 128.
    // A server that listens already is closed first, connections included. The
    // time-out has no effect: listening never waits.
    TcpState listenTcp(const char* address, unsigned short port, const unsigned int& timeout);
    // Makes every connection accepted from now on a TLS connection: accept
    // runs the handshake with `context` within its own time-out. Set before
    // the server is shared.
    void setTls(std::shared_ptr<const TlsContext> context) { tls_ = std::move(context); }
    bool isTls() const noexcept { return tls_ != nullptr; }

    // Claims the status cell of a connection that accept is about to record,
    // named by its peer: dotted address, port, address in network byte order.
    using StatusClaim =
        std::function<StatusLease(const char* ip, unsigned short port, std::uint32_t address)>;

    // Waits up to `timeout` ms for one connection and records it under its
    // remote key. Writes the peer's dotted address (NUL-terminated, `ip` has room
    // for 16 bytes) and port as soon as a connection was taken, also when it is
    // refused because its key is recorded already (result Disconnected). A
    // connection carries the cell `claimStatus` gives (when set) from before
    // it is recorded, so nothing finds it without its status.
    // On a TLS server a peer whose handshake fails is closed and the result is
    // Disconnected with *tlsFailure (when given) saying why.
    TcpState accept(char* ip, unsigned short& port, const unsigned int& timeout,
                    const StatusClaim& claimStatus = {}, TlsFailure* tlsFailure = nullptr);

    // Transfers on the accepted connection named by `key`; each depends only on
    // that connection. Error when the key is unknown.
    std::vector<unsigned char> receiveData(const unsigned long& length, DataStatus* status,
                                           const unsigned int& timeout,
                                           const std::string& key) override;
    FrameStatus receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                             const unsigned int& timeout, const std::string& key) override;
    DataStatus sendData(const void* data, const unsigned long& length, const unsigned int& timeout,
                        const std::string& key) override;
    // Closes and forgets one accepted connection; never the listening socket.
    bool closeConnection(const std::string& key) override;
    OptionResult setKeepAlive(const KeepAlive& options, const std::string& key) override;
    bool tlsInfo(const std::string& key, TlsInfo* out) const override;

    void closeClientSocket(); // closes every accepted connection
    void closeServerSocket(); // closes the listening socket
    void closeServer();       // both

    std::size_t connectionCount() const;

    // The system's error number of the last listenTcp that failed, 0 if none did.
    int listenError() const noexcept { return listenError_.load(std::memory_order_relaxed); }
    // The status cell of the listening socket, released when it stops.
    void attachStatus(StatusLease lease);

    // Stops accepting for good: the listening socket is shut down, which ends
    // every waiting accept at once (they fail), and closed once no accept holds
    // it. The accepted connections stay open and are handed to the caller,
    // by remote key; the server keeps none.
    std::unordered_map<std::string, std::shared_ptr<Connection>> stopListening();

private:
    std::shared_ptr<Connection> find(const std::string& key) const;
    // The listening socket for one accept, held until the accept ends.
    std::shared_ptr<const UniqueFd> listening() const;

    Mutex listenMutex_;            // serialises listenTcp with the closing of the listener
    mutable Mutex listenPtrMutex_; // held only to copy or swap listenSock_
    std::shared_ptr<const UniqueFd> listenSock_ GUARDED_BY(listenPtrMutex_);
    mutable Mutex clientsMutex_;
    std::unordered_map<std::string, std::shared_ptr<Connection>> clients_ GUARDED_BY(clientsMutex_);
    std::atomic<TcpState> listenState_{TcpState::Idle};
    // Set by stopListening: no accept records a connection any more.
    bool stopped_ GUARDED_BY(clientsMutex_) = false;
    std::atomic<int> listenError_{0};
    StatusLease status_ GUARDED_BY(listenMutex_);
    std::shared_ptr<const CancelSignal> cancel_;
    std::shared_ptr<const TlsContext> tls_; // set before the server is shared
};

// An accepted connection that its server handed over when it stopped: the
// program's handle still sends, receives and closes on it.
class AcceptedConnection : public TcpBase {
public:
    explicit AcceptedConnection(std::shared_ptr<Connection> connection);
    ~AcceptedConnection() override;

    std::vector<unsigned char> receiveData(const unsigned long& length, DataStatus* status,
                                           const unsigned int& timeout,
                                           const std::string& key) override;
    FrameStatus receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                             const unsigned int& timeout, const std::string& key) override;
    DataStatus sendData(const void* data, const unsigned long& length, const unsigned int& timeout,
                        const std::string& key) override;
    // False when the connection was closed already.
    bool closeConnection(const std::string& key) override;
    OptionResult setKeepAlive(const KeepAlive& options, const std::string& key) override;
    bool tlsInfo(const std::string& key, TlsInfo* out) const override;

private:
    std::shared_ptr<Connection> connection_;
};

} // namespace stcp
