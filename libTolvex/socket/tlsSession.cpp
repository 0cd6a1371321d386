/*
 * Runs TLS on a socket whose reads and writes report EAGAIN instead of waiting. handshake builds
 * the session and must succeed before send, receive or closeNotify are of use. OpenSSL reaches the
 * socket through the BIO callbacks, which leave the system's error or the end of the stream in the
 * session's bio_, where the caller picks it up after the OpenSSL call. send and receive take turn_
 * for one OpenSSL call at a time and wait for the socket without it, so a waiting receive does not
 * hold up a send. OpenSSL's error queue belongs to the thread, so it is cleared after use and
 * cannot mislead the next call there.
 */
#include "socket/tlsSession.h"

#include "socket/sockops.h"
#include "socket/tlsContext.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

namespace stcp {

namespace {

using Clock = std::chrono::steady_clock;

// ---- the BIO: OpenSSL's only way to the socket ---------------------------

int bioWrite(BIO* bio, const char* data, int length) {
    auto* state = static_cast<TlsSession::BioState*>(BIO_get_data(bio));
    // A retry flag left from an earlier call would make SSL_get_error take a hard failure for a
    // socket that is merely busy.
    BIO_clear_retry_flags(bio);
    const ssize_t n = sockops::sendSome(state->fd, data, static_cast<std::size_t>(length));
    if (n >= 0) {
        return static_cast<int>(n);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // This flag is what SSL_get_error turns into SSL_ERROR_WANT_WRITE; without it the -1 below
        // would count as a broken connection.
        BIO_set_retry_write(bio);
    } else {
        // Kept at once, because later calls may overwrite errno before send or handshake gets to
        // look at the cause.
        state->writeError = errno;
    }
    return -1;
}

int bioRead(BIO* bio, char* into, int room) {
    auto* state = static_cast<TlsSession::BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = sockops::receiveSome(state->fd, into, static_cast<std::size_t>(room));
    if (n > 0) {
        return static_cast<int>(n);
    }
    if (n == 0) {
        // The callbacks never clear this again: once the peer has ended its stream, the mark stays
        // for later reads.
        state->endOfStream = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_read(bio);
    } else {
        state->readError = errno;
    }
    return -1;
}

long bioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    // OpenSSL flushes the BIO during the handshake and gives up when that does not succeed, so
    // flush has to answer 1. Other commands get 0, for not supported.
    return command == BIO_CTRL_FLUSH ? 1 : 0; // nothing is buffered here
}

int bioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// Made once for the process; OpenSSL's own initialisation is thread-safe, and
// so is this static's.
BIO_METHOD* socketBioMethod() {
    // The lambda runs once, and a null from a failed BIO_meth_new is kept as well; handshake
    // checks for it.
    static BIO_METHOD* const s_method = [] {
        BIO_METHOD* method =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tolvex socket");
        if (method != nullptr) {
            BIO_meth_set_write(method, bioWrite);
            BIO_meth_set_read(method, bioRead);
            BIO_meth_set_ctrl(method, bioControl);
            BIO_meth_set_create(method, bioCreate);
        }
        return method;
    }();
    return s_method;
}

unsigned int millisecondsLeft(Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left waits 1 ms and does not become a time-out of 0 before the
    // deadline. A deadline already past gives a negative count, which the clamp turns into 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<unsigned int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// ---- what a failed handshake means -----------------------------------------

TlsError ofVerifyResult(long result) {
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TlsError::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TlsError::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TlsError::NameMismatch;
    // The rest, such as a self-signed certificate or an unknown issuer, comes down to a chain that
    // reaches no trusted CA.
    default:
        return TlsError::NotTrusted;
    }
}

TlsError ofReason(int reason, bool withPsk) {
    switch (reason) {
    // A plain-text answer is parsed as a record header. "HTTP/" gives version bytes 0x5454 and
    // length 0x502F, which is 20527 and more than a record may hold.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
        return TlsError::NoTls;
    // Found on our side, when a client sends no certificate although the server demands one; the
    // alerts below come from the peer instead.
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return TlsError::NotTrusted;
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        return TlsError::PeerRefused;
    case SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY:
    case SSL_R_PSK_IDENTITY_NOT_FOUND:
    case SSL_R_BAD_PSK:
    case SSL_R_BAD_PSK_IDENTITY:
        return TlsError::PskRefused;
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
    case SSL_R_SSLV3_ALERT_BAD_RECORD_MAC:
    case SSL_R_SSLV3_ALERT_ILLEGAL_PARAMETER:
        // With a pre-shared key these are the two sides' keys that differ.
        return withPsk ? TlsError::PskRefused : TlsError::HandshakeFailed;
    default:
        return TlsError::HandshakeFailed;
    }
}

std::string subjectOf(X509* certificate) {
    if (certificate == nullptr) {
        return {};
    }
    BIO* text = BIO_new(BIO_s_mem());
    if (text == nullptr) {
        return {};
    }
    std::string subject;
    if (X509_NAME_print_ex(text, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) >= 0) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(text, &data);
        if (length > 0 && data != nullptr) {
            // The memory BIO's text has no terminating NUL and goes away with BIO_free, so it is
            // copied by its length first.
            subject.assign(data, static_cast<std::size_t>(length));
        }
    }
    BIO_free(text);
    return subject;
}

} // namespace

// The session does not call close on fd, also not through the BIO, whose method has no destroy
// callback.
TlsSession::TlsSession(int fd, std::shared_ptr<const TlsContext> context)
    : context_(std::move(context)), fd_(fd) {}

TlsSession::~TlsSession() {
    // Waits for an OpenSSL call still running in send or receive. After a handshake that failed
    // early ssl_ is null, which SSL_free accepts.
    MutexLock lock(turn_);
    SSL_free(ssl_); // frees the BIO too
}

// Returns the session with its info_ filled in, or null with *failure set; failure must not be
// null. All waits share the one deadline.
std::unique_ptr<TlsSession> TlsSession::handshake(int fd, std::shared_ptr<const TlsContext> context,
                                                  Role role, const std::string& expectedName,
                                                  const std::string& address,
                                                  Clock::time_point deadline,
                                                  const CancelSignal* cancel, TlsFailure* failure) {
    // The reason is built before this runs, so callers can still use the queued errors for their
    // text although the queue is cleared here.
    auto fail = [failure](TlsError error, std::string reason) {
        failure->error = error;
        failure->reason = std::move(reason);
        ERR_clear_error();
        return nullptr;
    };
    // SSL_get_error also looks at the thread's queue; an error left by earlier work would make a
    // plain want-read look fatal.
    ERR_clear_error();
    BIO_METHOD* method = socketBioMethod();
    if (!context || method == nullptr) {
        return fail(TlsError::HandshakeFailed, "no TLS context");
    }
    // Declared before the lock on purpose: on a failed return the lock is released first, and only
    // then does the session's destructor take turn_ again. The other order would lock a mutex that
    // is already held.
    std::unique_ptr<TlsSession> session(new TlsSession(fd, context));
    MutexLock lock(session->turn_); // not shared yet: held for the whole handshake
    SSL* ssl = SSL_new(context->native());
    BIO* bio = ssl != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        // The session does not own ssl yet, so its destructor would not free it. From the
        // assignment to ssl_ on, every failed return leaves that to the destructor.
        SSL_free(ssl);
        return fail(TlsError::HandshakeFailed, "no memory for a TLS session");
    }
    session->ssl_ = ssl;
    session->bio_.fd = fd;
    // The callbacks keep this pointer into the session. It stays valid when the unique_ptr is
    // moved, because the session itself stays in place on the heap.
    BIO_set_data(bio, &session->bio_);
    // One BIO serves both directions; given twice, it costs a single reference, which ssl now
    // owns.
    SSL_set_bio(ssl, bio, bio);

    const bool verify = context->verifiesPeer();
    if (role == Role::Client) {
        SSL_set_connect_state(ssl);
        // The name (or address) is checked as part of the chain; with the
        // check off the result is still recorded for the status block.
        in_addr asAddress{};
        // Chooses what the certificate must name: an expected name in dotted IPv4 form as an
        // address, another expected name as a host name, and without one the address given by the
        // caller.
        if (!expectedName.empty() && ::inet_pton(AF_INET, expectedName.c_str(), &asAddress) == 1) {
            // An address given as the name is checked as an address (no SNI for it).
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), expectedName.c_str()) != 1) {
                return fail(TlsError::InputRefused, "the server name is no address");
            }
        } else if (!expectedName.empty()) {
            // The first call only tells the server which name is wanted; the second makes the
            // check compare it with the certificate. Without the second, a trusted certificate for
            // a different host would pass.
            if (SSL_set_tlsext_host_name(ssl, expectedName.c_str()) != 1 ||
                SSL_set1_host(ssl, expectedName.c_str()) != 1) {
                return fail(TlsError::InputRefused, "the server name is no host name");
            }
        } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str()) != 1) {
            return fail(TlsError::InputRefused, "the address is no IPv4 address");
        }
        SSL_set_verify(ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    } else {
        SSL_set_accept_state(ssl);
        // Clients must show a certificate from the given CAs (mutual TLS).
        const bool askClient = verify && context->hasCaFile();
        // Without the second flag a client that sends no certificate would be let in. When
        // askClient is false no certificate is requested, and the peer's subject stays empty.
        SSL_set_verify(
            ssl, askClient ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE,
            nullptr);
    }

    for (;;) {
        const int result = SSL_do_handshake(ssl);
        if (result == 1) {
            break;
        }
        const int error = SSL_get_error(ssl, result);
        // Stays 0 when the error is not about waiting, which leads past the switch to the search
        // for the cause.
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        }
        if (events != 0) {
            // The time left is worked out anew each round, so a peer that sends its handshake in
            // small pieces cannot stretch the time-out.
            switch (sockops::waitFor(fd, events, millisecondsLeft(deadline), cancel)) {
            case sockops::WaitResult::Ready:
                continue;
            case sockops::WaitResult::Timeout:
                return fail(TlsError::Timeout, "the handshake did not finish within the time-out");
            case sockops::WaitResult::Failed:
                return fail(TlsError::HandshakeFailed, "the socket failed during the handshake");
            case sockops::WaitResult::Cancelled:
                return fail(TlsError::Cancelled, "the handshake was cut short");
            }
        }
        const long verifyResult = SSL_get_verify_result(ssl);
        // Takes the oldest error, since later entries tend to be consequences of the first.
        const unsigned long code = ERR_peek_error();
        // Reason numbers are only unique within one library. An error from another one becomes 0,
        // which ofReason maps to HandshakeFailed.
        const int reason = ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
        char text[256] = "";
        if (code != 0) {
            ERR_error_string_n(code, text, sizeof text);
        }
        // The queued error says only that verification failed; the verify result tells expired
        // from untrusted or wrongly named.
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED && verifyResult != X509_V_OK) {
            return fail(ofVerifyResult(verifyResult),
                        std::string("the peer's certificate was refused: ") +
                            X509_verify_cert_error_string(verifyResult));
        }
        // With an empty queue OpenSSL has no complaint of its own, so the cause is looked up in
        // what the BIO callbacks noted.
        if (code == 0) {
            const bool ended = session->bio_.endOfStream;
            const int systemError =
                session->bio_.readError != 0 ? session->bio_.readError : session->bio_.writeError;
            if (ended) {
                return fail(TlsError::HandshakeFailed, "the peer closed during the handshake");
            }
            return fail(TlsError::HandshakeFailed,
                        std::string("the socket failed during the handshake: ") +
                            std::strerror(systemError));
        }
        const TlsError kind = ofReason(reason, context->hasPsk());
        return fail(kind, std::string(kind == TlsError::NoTls ? "the peer spoke no TLS: "
                                                              : "the handshake failed: ") +
                              text);
    }

    TlsInfo& info = session->info_;
    info.version = static_cast<std::uint32_t>(SSL_version(ssl));
    if (const char* cipher = SSL_get_cipher_name(ssl)) {
        info.cipher = cipher;
    }
    // Borrowed from ssl, so it must not be freed here.
    X509* peer = SSL_get0_peer_certificate(ssl);
    info.peerSubject = subjectOf(peer);
    info.verifyResult = peer != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    info.psk = peer == nullptr && context->hasPsk();
    info.verified = info.psk || (peer != nullptr && verify && info.verifyResult == X509_V_OK);
    ERR_clear_error();
    return session;
}

// The time-out limits the wait since the last progress, not the whole transfer: with 1000 ms, a
// record taken every 700 ms can go on for as long as there is data. After Timeout or Error
// note->bytes holds what was taken up to then, provided at least one write succeeded. A length of
// 0 returns Ok at once.
DataStatus TlsSession::send(const void* data, std::uint64_t length, unsigned int timeoutMs,
                            const CancelSignal* cancel, Clock::time_point since,
                            sockops::TransferNote* note) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t sent = 0;
    while (sent < length) {
        const std::size_t chunk = static_cast<std::size_t>(
            std::min<std::uint64_t>(length - sent, std::uint64_t{1} << 30));
        std::size_t written = 0;
        int error = SSL_ERROR_NONE;
        {
            // An SSL object must not be used by two threads at once, so both directions take turns
            // here. The wait further down is outside the lock.
            MutexLock lock(turn_);
            bio_.writeError = 0;
            // With partial writes enabled a call may return after one record, so sent grows by
            // written and not by chunk: 40000 bytes go as 16384, 16384 and 7232. After a
            // want-write OpenSSL expects the same data again, which holds because sent has not
            // moved.
            if (SSL_write_ex(ssl_, bytes + sent, chunk, &written) != 1) {
                // Has to come before ERR_clear_error and on the same thread, since it reads the
                // queue.
                error = SSL_get_error(ssl_, 0);
                note->error = bio_.writeError;
            }
            ERR_clear_error();
        }
        if (error == SSL_ERROR_NONE) {
            sent += written;
            note->bytes = sent;
            since = Clock::now();
            continue;
        }
        short events = 0;
        if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else {
            return DataStatus::Error;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
        // Signed on purpose: 500 ms allowed and 620 ms waited gives -120, which becomes 0 below.
        // Unsigned it would wrap to a wait of about 49 days.
        const long long left = static_cast<long long>(timeoutMs) - waited.count();
        switch (sockops::waitFor(fd_, events,
                                 static_cast<unsigned int>(std::max<long long>(left, 0)), cancel)) {
        case sockops::WaitResult::Ready:
            continue;
        case sockops::WaitResult::Timeout:
            return DataStatus::Timeout;
        case sockops::WaitResult::Failed:
        case sockops::WaitResult::Cancelled:
            return DataStatus::Error;
        }
    }
    return DataStatus::Ok;
}

// Returns the first data that arrives, possibly less than room, so a caller that needs an exact
// length has to call again. *status is Error from the start, and the paths that set nothing else
// rely on that. At the end of the stream the result is 0 with Error, and note->endOfStream tells
// it from a failure.
std::size_t TlsSession::receive(unsigned char* into, std::size_t room, DataStatus* status,
                                unsigned int timeoutMs, const CancelSignal* cancel,
                                sockops::TransferNote* note) noexcept {
    // Fixed once, unlike in send: the first bytes received end the call, so there is no progress
    // to count from.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    *status = DataStatus::Error;
    if (room == 0) {
        // As a plain read of no bytes: Error once something can be read.
        bool pending = false;
        {
            MutexLock lock(turn_);
            // Bytes already decrypted inside ssl_ no longer show on the socket; waiting for POLLIN
            // could time out although data is there.
            pending = SSL_pending(ssl_) > 0;
        }
        if (!pending &&
            sockops::waitFor(fd_, POLLIN, timeoutMs, cancel) == sockops::WaitResult::Timeout) {
            *status = DataStatus::Timeout;
        }
        return 0;
    }
    for (;;) {
        std::size_t got = 0;
        int error = SSL_ERROR_NONE;
        bool endOfStream = false;
        {
            MutexLock lock(turn_);
            bio_.readError = 0;
            // Reads before waiting, for the same reason: the rest of an earlier record may be
            // inside ssl_ while the socket is silent.
            if (SSL_read_ex(ssl_, into, room, &got) != 1) {
                error = SSL_get_error(ssl_, 0);
                note->error = bio_.readError;
                // Copied under turn_, because a send on another thread can use the same bio_ as
                // soon as the lock is released.
                endOfStream = bio_.endOfStream;
            }
            ERR_clear_error();
        }
        if (error == SSL_ERROR_NONE) {
            note->bytes = got;
            *status = DataStatus::Ok;
            return got;
        }
        short events = 0;
        // Also the result when only part of a record has come in; OpenSSL keeps that part, and the
        // next round goes on from there under the same deadline.
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            // close_notify, the end of the stream without it, or a broken record.
            note->endOfStream = error == SSL_ERROR_ZERO_RETURN || (endOfStream && note->error == 0);
            return 0;
        }
        switch (sockops::waitFor(fd_, events, millisecondsLeft(deadline), cancel)) {
        case sockops::WaitResult::Ready:
            continue;
        case sockops::WaitResult::Timeout:
        case sockops::WaitResult::Failed:
            *status = DataStatus::Timeout;
            return 0;
        case sockops::WaitResult::Cancelled:
            return 0;
        }
    }
}

void TlsSession::closeNotify() noexcept {
    MutexLock lock(turn_);
    // OpenSSL treats a shutdown during an unfinished handshake as an error, so the peer is told
    // only once the handshake is complete.
    if (ssl_ != nullptr && SSL_is_init_finished(ssl_) == 1) {
        SSL_shutdown(ssl_); // one try: what the socket takes now goes, nothing waits
    }
    // A failed shutdown can queue an error, which would otherwise reach the next session this
    // thread works on.
    ERR_clear_error();
}

} // namespace stcp
