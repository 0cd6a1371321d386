// One connected TCP socket shared by the client and the server side of the
// socket layer: full duplex, and a close that ends every transfer at once.
#pragma once

#include "base/checkedMutex.h"
#include "socket/frameReader.h"
#include "socket/sockops.h"
#include "socket/tcpBase.h"
#include "socket/tlsResult.h"
#include "socket/uniqueFd.h"
#include "status/statusBoard.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct sockaddr_in;

namespace stcp {

class CancelSignal;
class TlsSession;
namespace sockops {
struct TransferNote;
}

// One send and one receive may run at the same time; two sends (or two
// receives) run one after the other. close() shuts the socket down, which ends
// every transfer waiting on it at once (they fail with Error) and lets the peer
// see the end of the connection; the descriptor itself is closed as soon as the
// last transfer has left it, so it is never closed, or reused, under a waiting
// call. Thread-safety: every method may be called from any thread at any time.
class Connection {
public:
    // `peer` is the other end as accept or connect named it; `cancel` (may be
    // null) cuts every wait short once raised.
    // With `tls` (its handshake done on `fd`), every send and receive goes
    // through it and the close sends its close_notify first.
    Connection(UniqueFd fd, const sockaddr_in& peer, std::shared_ptr<const CancelSignal> cancel,
               std::unique_ptr<TlsSession> tls = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // `timeoutMs` bounds the whole call, also its wait for an earlier send
    // (receive) on this connection to finish: such a wait that runs out gives
    // Timeout.
    DataStatus send(const void* data, std::uint64_t length, unsigned int timeoutMs);
    // Bytes a framed receive read past its message come first.
    std::vector<unsigned char> receive(std::uint64_t length, DataStatus* status,
                                       unsigned int timeoutMs);
    // One whole message as `rule` frames it (FrameReader::next); the bytes
    // read past it stay for the next receive of either kind.
    FrameStatus receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                             unsigned int timeoutMs);
    // Replaces the keep-alive settings (every connection starts with
    // sockops::kDefaultKeepAlive). NoConnection once closed (also when it
    // closes meanwhile), Refused when the system refuses a value (errno kept).
    OptionResult setKeepAlive(const KeepAlive& options);
    // False when the connection was closed already. Never waits for a transfer.
    bool close() noexcept;
    bool isOpen() const noexcept;
    // The connection's own address and port (network byte order); false once
    // closed or when the system refuses.
    bool localAddress(sockaddr_in* out) const;

    // The peer as accept or connect named it (network byte order), also once
    // the peer has reset the connection; 0 for an address that is no IPv4 one.
    std::uint32_t peerAddress() const noexcept { return peerAddress_; }
    std::uint16_t peerPort() const noexcept { return peerPort_; }
    // The status cell this connection publishes its counters, last error and
    // end to. Attached once, before the connection's handle is given out.
    void attachStatus(StatusLease lease) noexcept;
    // What the TLS handshake agreed on; null for a plain connection.
    const TlsInfo* tlsInfo() const noexcept { return isTls_ ? &tlsInfo_ : nullptr; }

private:
    struct Socket {
        UniqueFd fd;
        // Declared after the descriptor, so it goes first: its BIO names it.
        std::unique_ptr<TlsSession> tls;
    };
    // The socket for one transfer, held until the transfer ends; null once closed.
    std::shared_ptr<Socket> pin() const;

    mutable Mutex state_; // held only to copy or take the pointer
    std::shared_ptr<Socket> socket_ GUARDED_BY(state_);
    std::atomic<bool> closed_{false};
    TimedMutex sending_;   // one send at a time
    TimedMutex receiving_; // one receive at a time
    // What receives have read past the last message handed out.
    FrameReader reader_ GUARDED_BY(receiving_);
    std::shared_ptr<const CancelSignal> cancel_;
    std::uint32_t peerAddress_ = 0;
    std::uint16_t peerPort_ = 0;
    // Fixed by the constructor.
    bool isTls_ = false;
    TlsInfo tlsInfo_;
    // Written once by attachStatus before any transfer can name the connection.
    StatusLease status_;
    std::atomic<bool> statusAttached_{false};
    // Publishes what a transfer met: its bytes, and an end or error it saw.
    void noteTransfer(bool sending, const sockops::TransferNote& note) noexcept;
    // The framing's reads of the socket, each published as a transfer.
    class SocketSource;
};

} // namespace stcp
