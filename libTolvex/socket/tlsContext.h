// The settings that TLS connections share: trusted CAs, the own certificate
// and key, a pre-shared key, the check of the peer, the lowest version.
#pragma once

#include "socket/tlsResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace stcp {

// A pre-shared key of up to kMaxPskLength bytes; cleared when it goes.
struct PresharedKey {
    static constexpr std::size_t kMaxPskLength = 64;
    std::string identity;
    std::array<unsigned char, kMaxPskLength> key{};
    std::size_t length = 0;
    PresharedKey() = default;
    PresharedKey(const PresharedKey& other);
    PresharedKey& operator=(const PresharedKey& other);
    ~PresharedKey();
};

struct TlsSettings {
    std::string caFile; // a PEM file or a folder of hashed certificates; empty: the system's store
    std::string certFile;   // own certificate (PEM, with its chain); empty: none
    std::string keyFile;    // its private key (PEM, not encrypted)
    PresharedKey psk;       // used when psk.length > 0
    bool verifyPeer = true; // off is unsafe: any peer, also an attacker in the middle, is taken
    bool tls13Only = false; // the lowest version is TLS 1.2 unless this is set
};

// An OpenSSL context made from TlsSettings once (the files are read here, on
// the worker that makes it); each connection takes a reference to it.
// Thread-safety: immutable once made; any thread may start handshakes with it.
class TlsContext {
public:
    // Null with *failure set when a file cannot be used or the settings do not
    // fit together. Reads files: never call it on a real-time task.
    static std::shared_ptr<const TlsContext> create(const TlsSettings& settings,
                                                    TlsFailure* failure);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* native() const noexcept { return ctx_; }
    bool verifiesPeer() const noexcept { return verifyPeer_; }
    // A server with CAs given asks every client for its certificate (mutual TLS).
    bool hasOwnCertificate() const noexcept { return hasCertificate_; }
    bool hasPsk() const noexcept { return psk_.length > 0; }
    bool hasCaFile() const noexcept { return hasCaFile_; }
    const PresharedKey& psk() const noexcept { return psk_; }

private:
    TlsContext() = default;
    ssl_ctx_st* ctx_ = nullptr;
    PresharedKey psk_;
    bool verifyPeer_ = true;
    bool hasCertificate_ = false;
    bool hasCaFile_ = false;
};

} // namespace stcp
