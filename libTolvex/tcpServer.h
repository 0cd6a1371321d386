// Server side of the TCP socket layer: one listening IPv4 socket plus the
// connections accepted on it, each named by its remote key (peer address ":" port).
#pragma once

#include "tcpBase.h"
#include "uniqueFd.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace stcp {

class CancelSignal;
class Connection;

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

    // Waits up to `timeout` ms for one connection and records it under its
    // remote key. Writes the peer's dotted address (NUL-terminated, `ip` has room
    // for 16 bytes) and port as soon as a connection was taken, also when it is
    // refused because its key is recorded already (result Disconnected).
    TcpState Accept(char* ip, unsigned short& port, const unsigned int& timeout);

    // Transfers on the accepted connection named by `key`; each depends only on
    // that connection. Error when the key is unknown.
    std::vector<unsigned char> receiveData(const unsigned long& length, DataStatus* status,
                                           const unsigned int& timeout,
                                           const std::string& key) override;
    DataStatus sendData(const void* data, const unsigned long& length, const unsigned int& timeout,
                        const std::string& key) override;
    // Closes and forgets one accepted connection; never the listening socket.
    bool closeConnection(const std::string& key) override;

    void closeClientSocket(); // closes every accepted connection
    void closeServerSocket(); // closes the listening socket
    void closeServer();       // both

    std::size_t connectionCount() const;

private:
    std::shared_ptr<Connection> find(const std::string& key) const;
    // The listening socket for one accept, held until the accept ends.
    std::shared_ptr<const UniqueFd> listening() const;

    std::mutex listenMutex;            // serialises listenTcp with the closing of the listener
    mutable std::mutex listenPtrMutex; // guards listenSock; held only to copy or swap it
    std::shared_ptr<const UniqueFd> listenSock;
    mutable std::mutex clientsMutex; // guards clients
    std::unordered_map<std::string, std::shared_ptr<Connection>> clients;
    std::atomic<TcpState> listenState{TcpState::Idle};
    std::atomic<TcpState> acceptState{TcpState::Disconnected};
    std::shared_ptr<const CancelSignal> cancel;
};

} // namespace stcp
