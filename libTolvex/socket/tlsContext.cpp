#include "socket/tlsContext.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

namespace stcp {

PresharedKey::PresharedKey(const PresharedKey& other)
    : identity(other.identity), key(other.key), length(other.length) {}

PresharedKey& PresharedKey::operator=(const PresharedKey& other) {
    if (this != &other) {
        identity = other.identity;
        key = other.key;
        length = other.length;
    }
    return *this;
}

PresharedKey::~PresharedKey() {
    OPENSSL_cleanse(key.data(), key.size());
}

namespace {

// OpenSSL's reason for the oldest error queued, then clears the queue.
std::string takeOpenSslReason(const char* what, const std::string& file) {
    char text[256] = "";
    const unsigned long code = ERR_peek_error();
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    std::string reason = what;
    if (!file.empty()) {
        reason += " ";
        reason += file;
    }
    if (text[0] != '\0') {
        reason += ": ";
        reason += text;
    }
    return reason;
}

// An encrypted key is refused instead of OpenSSL asking for its pass phrase
// on the process's terminal, which would hold the worker for ever.
int refusePassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
    return 0;
}

const PresharedKey* pskOf(SSL* ssl) {
    const auto* context =
        static_cast<const TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    return context != nullptr && context->hasPsk() ? &context->psk() : nullptr;
}

unsigned int clientPsk(SSL* ssl, const char* /*hint*/, char* identity,
                       unsigned int maxIdentityLength, unsigned char* psk,
                       unsigned int maxPskLength) {
    const PresharedKey* key = pskOf(ssl);
    if (key == nullptr || key->identity.size() + 1 > maxIdentityLength ||
        key->length > maxPskLength) {
        return 0;
    }
    std::memcpy(identity, key->identity.c_str(), key->identity.size() + 1);
    std::memcpy(psk, key->key.data(), key->length);
    return static_cast<unsigned int>(key->length);
}

unsigned int serverPsk(SSL* ssl, const char* identity, unsigned char* psk,
                       unsigned int maxPskLength) {
    const PresharedKey* key = pskOf(ssl);
    if (key == nullptr || identity == nullptr || key->identity != identity ||
        key->length > maxPskLength) {
        return 0; // an unknown identity: the handshake fails
    }
    std::memcpy(psk, key->key.data(), key->length);
    return static_cast<unsigned int>(key->length);
}

// Only regular files are opened: a device or a pipe named by mistake
// (/dev/zero, a FIFO) would hold the worker for ever.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::shared_ptr<const TlsContext> TlsContext::create(const TlsSettings& settings,
                                                     TlsFailure* failure) {
    auto fail = [failure](TlsError error, std::string reason) {
        failure->error = error;
        failure->reason = std::move(reason);
        return nullptr;
    };
    ERR_clear_error();
    if (settings.certFile.empty() != settings.keyFile.empty()) {
        return fail(TlsError::InputRefused,
                    "a certificate needs its key and a key its certificate");
    }
    if (settings.psk.length > PresharedKey::kMaxPskLength ||
        (settings.psk.length > 0 && settings.psk.identity.empty())) {
        return fail(TlsError::InputRefused, "a pre-shared key needs an identity and 1 to 64 bytes");
    }
    std::shared_ptr<TlsContext> context(new TlsContext);
    context->ctx_ = SSL_CTX_new(TLS_method());
    if (context->ctx_ == nullptr) {
        return fail(TlsError::HandshakeFailed, takeOpenSslReason("no TLS context", {}));
    }
    SSL_CTX* ctx = context->ctx_;
    SSL_CTX_set_app_data(ctx, context.get());
    SSL_CTX_set_min_proto_version(ctx, settings.tls13Only ? TLS1_3_VERSION : TLS1_2_VERSION);
    // Renegotiation would let a read need a write and a write a read on the
    // same connection, which the two directions' own waits do not expect.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Sends go out record by record (a time-out counts from the last one
    // taken), and a retried write may pass the same bytes from a new place.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Our servers resume no sessions: tickets would only sit unread at
    // clients that never receive.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_default_passwd_cb(ctx, refusePassphrase);
    context->verifyPeer_ = settings.verifyPeer;

    if (settings.caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            return fail(TlsError::FileUnreadable,
                        takeOpenSslReason("the system's CA store cannot be read", {}));
        }
    } else {
        struct stat info {};
        const bool folder = ::stat(settings.caFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!folder && !isRegularFile(settings.caFile)) {
            return fail(TlsError::FileUnreadable, "CA certificates unreadable: " + settings.caFile +
                                                      ": no regular file or folder");
        }
        const int loaded =
            folder ? SSL_CTX_load_verify_locations(ctx, nullptr, settings.caFile.c_str())
                   : SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr);
        if (loaded != 1) {
            return fail(TlsError::FileUnreadable,
                        takeOpenSslReason("CA certificates unreadable:", settings.caFile));
        }
        context->hasCaFile_ = true;
        if (!folder) {
            // A server asks clients for certificates from these CAs.
            if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.caFile.c_str())) {
                SSL_CTX_set_client_CA_list(ctx, names);
            }
            ERR_clear_error();
        }
    }
    if (!settings.certFile.empty()) {
        for (const std::string* file : {&settings.certFile, &settings.keyFile}) {
            if (!isRegularFile(*file)) {
                return fail(TlsError::FileUnreadable, "unreadable: " + *file + ": no regular file");
            }
        }
        if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
            return fail(TlsError::FileUnreadable,
                        takeOpenSslReason("certificate unreadable:", settings.certFile));
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            return fail(TlsError::FileUnreadable,
                        takeOpenSslReason("key unreadable (or encrypted):", settings.keyFile));
        }
        if (SSL_CTX_check_private_key(ctx) != 1) {
            return fail(
                TlsError::FileUnreadable,
                takeOpenSslReason("the key does not belong to the certificate", settings.certFile));
        }
        context->hasCertificate_ = true;
    }
    if (settings.psk.length > 0) {
        context->psk_ = settings.psk;
        SSL_CTX_set_psk_client_callback(ctx, clientPsk);
        SSL_CTX_set_psk_server_callback(ctx, serverPsk);
        // TLS 1.2 offers key-only suites only when asked to.
        if (SSL_CTX_set_cipher_list(ctx, "DEFAULT:PSK") != 1) {
            return fail(TlsError::InputRefused, takeOpenSslReason("no PSK cipher suites", {}));
        }
    }
    ERR_clear_error();
    return context;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

} // namespace stcp
