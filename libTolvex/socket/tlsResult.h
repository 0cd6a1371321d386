// What a TLS set-up or handshake came to, in terms a PLC program can act on.
#pragma once

#include <cstdint>
#include <string>

namespace stcp {

// Why a TLS context could not be made or a handshake failed. The blocks give
// each its own error number (records/recordAccess.h, namespace tls).
enum class TlsError : std::uint8_t {
    None = 0,
    InputRefused,   // settings that cannot work (a certificate without its key, ...)
    FileUnreadable, // a CA, certificate or key file unreadable, no PEM, or key and certificate
                    // apart
    NotTrusted,     // the peer's certificate chain does not lead to a trusted CA (or none was sent)
    Expired,        // the peer's certificate (or one of its chain) has expired
    NotYetValid,    // ... is not valid yet
    NameMismatch,   // the certificate names neither the expected host name nor the address
    HandshakeFailed,
    NoTls,        // the peer answered with something that is not TLS
    Timeout,      // the handshake did not finish within the time-out
    PskRefused,   // the pre-shared key or its identity did not match the peer's
    PeerRefused,  // the peer refused our certificate, or wanted one we do not have
    Cancelled,    // cut short by a close or a clean-up
    NoConnection, // the TCP connection itself failed
};

// An error with its reason in words for the runtime's log: OpenSSL's reason
// and the certificate check's, never key material or data.
struct TlsFailure {
    TlsError error = TlsError::None;
    std::string reason;
};

// What a finished handshake agreed on, fixed for the connection's life.
struct TlsInfo {
    std::uint32_t version = 0; // 0x0303 TLS 1.2, 0x0304 TLS 1.3
    std::string cipher;
    std::string peerSubject; // RFC 2253 text; empty when the peer sent no certificate
    long verifyResult = 0;   // the certificate check's X509_V_* code, 0 when it passed
    bool verified = false;   // peer authenticated: its certificate checked and passed, or a PSK
    bool psk = false;        // the handshake used the pre-shared key
};

} // namespace stcp
