// The TLS blocks, each run on a worker with the inputs taken at its edge: a
// context of settings, a client connection, a server, and the TLS status of
// a connection. Connections and servers are the plain ones with a TLS
// session: they are registered, found and closed as those are.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/tcpClient.h"
#include "socket/tcpServer.h"
#include "socket/tlsContext.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>

using records::boundedText;
using records::writeFailure;
namespace tls = records::tls;

namespace {

// Copies at most N - 1 characters and zeroes the rest, so the field always ends in a NUL and keeps
// no tail of a longer earlier text. With N = 16, a text of 20 characters is cut to 15 and one
// zero; a text of 5 is followed by 11 zeros.
template <std::size_t N> void writeText(char (&field)[N], const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

} // namespace

// The result of a TLS connect or listen: the handle's addresses and ports
// (a server's remote part is empty), dwReserved left as the program set it;
// or the failure with its number.
template <class Inst>
void fb_tcp::publishConnected(const Job& job, Inst& inst, bool ok, std::uint32_t error,
                              const tagST_HSOCKET& handle) {
    publish(job, [&] {
        if (!ok) {
            writeFailure(inst);
            inst.udiErrorID = error;
            return;
        }
        inst.xError = 0;
        // Copied field by field, since assigning the whole handle would overwrite the program's
        // dwReserved.
        std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
        inst.hSocket.udiLocalPort = handle.udiLocalPort;
        std::memcpy(inst.hSocket.sRemoteIP, handle.sRemoteIP, sizeof handle.sRemoteIP);
        inst.hSocket.udiRemotePort = handle.udiRemotePort;
    });
}

// Gives the caller shared ownership of the context in a slot, so it stays alive for a connection
// or server even when the slot is filled anew. Null comes back for a number out of range, for a
// job from before a Cleanup and for a slot not yet filled; the callers report all three as
// kNoContext.
std::shared_ptr<const stcp::TlsContext> fb_tcp::findTlsContext(const Job& job,
                                                               std::uint32_t number) {
    // Numbers count from 1 and slots from 0, so number 1 is slot 0. Without the test for 0, number
    // - 1 would wrap around to 4294967295 and index far outside the array.
    if (number == 0 || number > kTlsContexts) {
        return nullptr;
    }
    MutexLock lock(registryMutex_);
    // Compared with the lock held, together with the read of the slot, so a job of an older
    // generation gets no context that was set up after it.
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    return tlsContexts_[number - 1];
}

// Builds a context from the inputs and stores it under its number, replacing the one there before.
// Jobs that already fetched the old one hold their own reference and go on with it. If creation
// fails, the slot keeps what it had.
void fb_tcp::runOperation(const Job& job, const tagfb_sockettlscontext_main_struct& main,
                          const tagfb_sockettlscontext_struct& in) {
    auto& inst = *main.pInstance;
    std::uint32_t error = 0;
    stcp::TlsFailure failure;
    const std::uint32_t number = in.udiContext;
    // The length has to be checked before the key is copied below, as it sets how many bytes
    // memcpy reads from abyPsk: 64 passes, 65 is refused.
    if (number == 0 || number > kTlsContexts || in.udiPskLength > sizeof in.abyPsk) {
        error = tls::kInputRefused;
        failure.reason = "the context number is not 1 to 16, or the key is longer than 64 bytes";
    } else {
        stcp::TlsSettings settings;
        settings.caFile = boundedText(in.sCaFile);
        settings.certFile = boundedText(in.sCertFile);
        settings.keyFile = boundedText(in.sKeyFile);
        settings.psk.identity = boundedText(in.sPskIdentity);
        settings.psk.length = in.udiPskLength;
        std::memcpy(settings.psk.key.data(), in.abyPsk, in.udiPskLength);
        // The input switches verification off, so a block whose inputs are left at zero verifies
        // its peer.
        settings.verifyPeer = in.xVerifyOff == 0;
        settings.tls13Only = in.xTls13Only != 0;
        // Created before the lock is taken, so other jobs can use the registry meanwhile; only
        // storing the result needs the lock.
        auto context = stcp::TlsContext::create(settings, &failure);
        if (!context) {
            error = tls::errorNumber(failure.error);
        } else {
            MutexLock lock(registryMutex_);
            // Creation may have taken a while, so the generation is checked again here. A context
            // from before a Cleanup must not turn up in the slots used after it.
            if (job.generation == generation_.load(std::memory_order_relaxed)) {
                tlsContexts_[number - 1] = std::move(context);
            } else {
                error = tls::kNoContext; // a Cleanup ran meanwhile
            }
        }
    }
    // The engine's copy of the inputs keeps no key (the settings' copy clears itself).
    OPENSSL_cleanse(const_cast<std::uint8_t*>(in.abyPsk), sizeof in.abyPsk);
    // Logged only when there is a reason to show. The Cleanup case above sets a number but adds no
    // text.
    if (error != 0 && !failure.reason.empty()) {
        stcp::runtimelog::report(
            stcp::runtimelog::Kind::TlsRefused, "TLS context %u refused (error %u): %s",
            static_cast<unsigned>(number), static_cast<unsigned>(error), failure.reason.c_str());
    }
    publish(job, [&] {
        inst.xError = error == 0 ? 0 : 1;
        // The number is written only on failure; success leaves udiErrorID as it is.
        if (error != 0) {
            inst.udiErrorID = error;
        }
    });
}

void fb_tcp::runOperation(const Job& job, const tagfb_sockettlsconnect_main_struct& main,
                          const tagfb_sockettlsconnect_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const std::string serverName(boundedText(in.sServerName));
    // Only the low 16 bits count: 65979 (65536 + 443) connects to port 443.
    const auto port = static_cast<unsigned short>(in.udiPort & 0xFFFFu);

    std::uint32_t error = 0;
    bool ok = false;
    tagST_HSOCKET handle{};
    // Fetched before the client is made, so an unknown context number ends the block without any
    // attempt to connect.
    auto context = findTlsContext(job, in.udiContext);
    if (!context) {
        error = tls::kNoContext;
    } else {
        auto client = std::make_shared<stcp::TcpClient>(job.cancel);
        stcp::TlsFailure failure;
        // The order of the two conditions matters: only a client that reached Connected is
        // registered, and registerConnected is what fills the handle. If either fails, ok is false
        // and the handle is not published.
        ok = client->connectTls(address.c_str(), port, in.udiTimeout, std::move(context),
                                serverName, &failure) == stcp::TcpState::Connected &&
             registerConnected(job, client, &handle);
        error = tls::errorNumber(failure.error);
        // ok can also be false because registerConnected refused, which leaves failure untouched;
        // this log entry is only for failures that carry a TLS number.
        if (error != 0) {
            stcp::runtimelog::report(stcp::runtimelog::Kind::TlsRefused,
                                     "TLS connect to %s:%u failed (error %u): %s", address.c_str(),
                                     static_cast<unsigned>(port), static_cast<unsigned>(error),
                                     failure.reason.c_str());
        }
    }
    publishConnected(job, inst, ok, error, handle);
}

void fb_tcp::runOperation(const Job& job, const tagfb_sockettlslisten_main_struct& main,
                          const tagfb_sockettlslisten_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    std::uint32_t error = 0;
    bool ok = false;
    tagST_HSOCKET handle{};
    // The context is checked before a server exists, so a missing or unusable one is refused
    // without the port being opened.
    auto context = findTlsContext(job, in.udiContext);
    if (!context) {
        error = tls::kNoContext;
    } else if (!context->hasOwnCertificate() && !context->hasPsk()) {
        error = tls::kInputRefused; // a server shows a certificate or knows a key
        stcp::runtimelog::report(stcp::runtimelog::Kind::TlsRefused,
                                 "TLS listen on %s:%u refused (error %u): context %u has neither "
                                 "a certificate nor a pre-shared key",
                                 address.c_str(), static_cast<unsigned>(in.udiPort & 0xFFFFu),
                                 static_cast<unsigned>(error),
                                 static_cast<unsigned>(in.udiContext));
    } else {
        auto server = std::make_shared<stcp::TcpServer>(job.cancel);
        // Has to come before startListening, which registers the server: from then on an accept
        // can find it, and its peers must already meet TLS.
        server->setTls(std::move(context));
        // The port goes in uncut. startListening takes the low 16 bits for the listen itself and
        // keeps all 32 in the handle.
        ok = startListening(job, server, address, in.udiPort, in.udiTimeout, &handle);
    }
    publishConnected(job, inst, ok, error, handle);
}

void fb_tcp::runOperation(const Job& job, const tagfb_sockettlsstatus_main_struct& main,
                          const tagfb_sockettlsstatus_struct& in) {
    auto& inst = *main.pInstance;
    stcp::TlsInfo info;
    bool found = false;
    // The keys alone don't tell a datagram handle from a connection's, so it is turned away before
    // the lookup and ends as a failure.
    if (!records::isDatagramHandle(in.hSocket)) {
        if (auto socket = findForHandle(job, in.hSocket)) {
            std::string key;
            getRemoteKey(&key, in.hSocket);
            // False when the socket has no TLS details for this peer. The block then reports a
            // failure, as for a handle with no socket, and info is not used.
            found = socket->tlsInfo(key, &info);
        }
    }
    publish(job, [&] {
        if (!found) {
            writeFailure(inst);
            return;
        }
        inst.xError = 0;
        inst.xVerified = info.verified ? 1 : 0;
        inst.udiVersion = info.version;
        inst.diVerifyResult = static_cast<std::int32_t>(info.verifyResult);
        writeText(inst.sCipher, info.cipher);
        writeText(inst.sPeerSubject, info.peerSubject);
    });
}
