// One TLS session over a connected, non-blocking TCP socket: the handshake,
// then the encrypted sends and receives of a Connection.
#pragma once

#include "base/checkedMutex.h"
#include "socket/tcpBase.h"
#include "socket/tlsResult.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ssl_st;

namespace stcp {

class CancelSignal;
class TlsContext;
namespace sockops {
struct TransferNote;
}

// OpenSSL reads and writes the socket only through a BIO of our own over
// sockops::sendSome/receiveSome (never SIGPIPE, never a wait); every wait is
// the socket layer's poll with the operation's time-out and cancel signal.
//
// Thread-safety: one send and one receive may run at the same time (the
// Connection serialises sends among themselves, and receives); they take
// turns on the session only for each non-blocking OpenSSL call, never across a
// wait. The session does not own the descriptor: it must outlive the session.
class TlsSession {
public:
    enum class Role : std::uint8_t { Client, Server };

    // Runs the handshake on `fd` until `deadline`. A client checks the
    // server's certificate against `expectedName` (a host name, also sent as
    // SNI) or, when that is empty, against `address` (dotted IPv4, as an IP
    // SAN). Null with *failure set when it fails; the reason goes nowhere
    // else (the caller logs it).
    static std::unique_ptr<TlsSession> handshake(int fd, std::shared_ptr<const TlsContext> context,
                                                 Role role, const std::string& expectedName,
                                                 const std::string& address,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const CancelSignal* cancel, TlsFailure* failure);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // As sockops::sendAll: every byte, a time-out counted afresh from each
    // record the socket takes; the note counts plaintext bytes.
    DataStatus send(const void* data, std::uint64_t length, unsigned int timeoutMs,
                    const CancelSignal* cancel, std::chrono::steady_clock::time_point since,
                    sockops::TransferNote* note) noexcept;
    // As sockops::receiveInto: waits up to `timeoutMs` for decrypted bytes and
    // copies at most `room`. The peer's close_notify or end of stream is Error
    // with note->endOfStream.
    std::size_t receive(unsigned char* into, std::size_t room, DataStatus* status,
                        unsigned int timeoutMs, const CancelSignal* cancel,
                        sockops::TransferNote* note) noexcept;
    // Queues the close_notify alert if the socket takes it now; never waits.
    void closeNotify() noexcept;

    const TlsInfo& info() const noexcept { return info_; }

    // What the BIO met on the socket, read and written under turn_.
    struct BioState {
        int fd = -1;
        int readError = 0;  // errno of the last failed recv
        int writeError = 0; // errno of the last failed send
        bool endOfStream = false;
    };

private:
    TlsSession(int fd, std::shared_ptr<const TlsContext> context);

    Mutex turn_; // held for one OpenSSL call on ssl_, never across a wait
    ssl_st* ssl_ GUARDED_BY(turn_) = nullptr;
    BioState bio_ GUARDED_BY(turn_);
    std::shared_ptr<const TlsContext> context_;
    int fd_;
    TlsInfo info_; // written by the handshake, before the session is shared
};

} // namespace stcp
