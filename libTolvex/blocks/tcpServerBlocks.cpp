// The blocks of a TCP server, each run on a worker with the inputs taken at
// its edge: listen, accept, and stopping a server.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/tcpServer.h"
#include "socket/tlsResult.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

using records::boundedText;
using records::writeFailure;

namespace {

// Writes at most 15 characters and a NUL into a handle's address field; the
// rest of the field is zeroed.
void writeAddress(char (&field)[16], std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

} // namespace

void fb_tcp::runOperation(const Job& job, const tagfb_socketlisten_main_struct& main,
                          const tagfb_socketlisten_struct& in) {
    runListen(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketaccept_main_struct& main,
                          const tagfb_socketaccept_struct& in) {
    runAccept(job, main, in);
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketstopserver_main_struct& main,
                          const tagfb_socketstopserver_struct& in) {
    auto& inst = *main.pInstance;
    const std::uint32_t error = stopServer(job, in.hListenSocket);
    publish(job, [&] {
        inst.xError = error == 0 ? 0 : 1;
        if (error != 0) {
            inst.udiErrorID = error;
        }
    });
}

void fb_tcp::runListen(const Job& job, const tagfb_socketlisten_main_struct& main,
                       const tagfb_socketlisten_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const std::uint32_t port = in.udiPort;
    const unsigned int timeout = in.udiTimeout;

    auto server = std::make_shared<stcp::TcpServer>(job.cancel);
    tagST_HSOCKET handle{};
    const bool ok = startListening(job, server, address, port, timeout, &handle);
    server.reset(); // the registry keeps it; a refused server closes here

    publish(job, [&] {
        if (!ok) {
            writeFailure(inst);
            return;
        }
        inst.xError = 0;
        std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
        inst.hSocket.udiLocalPort = handle.udiLocalPort;
        std::memset(inst.hSocket.sRemoteIP, 0, sizeof inst.hSocket.sRemoteIP);
        inst.hSocket.udiRemotePort = 0;
    });
}

bool fb_tcp::startListening(const Job& job, const std::shared_ptr<stcp::TcpServer>& server,
                            const std::string& address, std::uint32_t port, unsigned int timeout,
                            tagST_HSOCKET* handle) {
    if (server->listenTcp(address.c_str(), static_cast<unsigned short>(port & 0xFFFFu), timeout) !=
        stcp::TcpState::Listening) {
        if (server->listenError() == EADDRINUSE) {
            stcp::runtimelog::report(stcp::runtimelog::Kind::PortTaken,
                                     "listen on %s:%u failed: the address and port are taken",
                                     address.c_str(), static_cast<unsigned>(port & 0xFFFFu));
        }
        return false;
    }
    writeAddress(handle->sLocalIP, address);
    handle->udiLocalPort = port; // all 32 bits, so the key matches what the program sees
    server->attachStatus(
        statusBoard_.claim(handleIdentity(*handle), stcp::LinkState::Listening, 0, 0));
    std::string key;
    getLocalKey(&key, *handle);
    return registerSocket(job, key, server);
}

void fb_tcp::runAccept(const Job& job, const tagfb_socketaccept_main_struct& main,
                       const tagfb_socketaccept_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& listen = in.hListenSocket;
    const unsigned int timeout = in.udiTimeout;

    std::string key;
    getLocalKey(&key, listen);
    // A handle that names a client connection (or nothing) is not found, nor
    // a UDP socket's, also when a server listens on its address and port.
    auto server = records::isDatagramHandle(listen)
                      ? nullptr
                      : std::dynamic_pointer_cast<stcp::TcpServer>(findSocket(job, key));
    char ip[16] = {};
    unsigned short port = 0;
    stcp::TcpState state = stcp::TcpState::Disconnected;
    stcp::TlsFailure tlsFailure;
    if (server) {
        // Published under the handle the program is about to get, before
        // anything can find the connection.
        state = server->accept(
            ip, port, timeout,
            [&](const char* peerIp, unsigned short peerPort, std::uint32_t peerAddress) {
                tagST_HSOCKET handle = listen;
                writeAddress(handle.sRemoteIP, peerIp);
                handle.udiRemotePort = peerPort;
                return statusBoard_.claim(handleIdentity(handle), stcp::LinkState::Connected,
                                          peerAddress, peerPort);
            },
            &tlsFailure);
    }
    server.reset();
    // A TLS server's peer whose handshake failed: its own number, and why in the log.
    const std::uint32_t tlsError = records::tls::errorNumber(tlsFailure.error);
    if (tlsError != 0) {
        stcp::runtimelog::report(stcp::runtimelog::Kind::TlsRefused,
                                 "TLS accept of %s:%u failed (error %u): %s", ip,
                                 static_cast<unsigned>(port), static_cast<unsigned>(tlsError),
                                 tlsFailure.reason.c_str());
    }

    publish(job, [&] {
        if (state != stcp::TcpState::Connected) {
            writeFailure(inst);
            if (tlsError != 0) {
                inst.udiErrorID = tlsError;
            }
            if (ip[0] != '\0') {
                // A peer refused as already recorded is still shown.
                std::memcpy(inst.hSocket.sRemoteIP, ip, sizeof ip);
            }
            return;
        }
        inst.xDone = 1;
        inst.xError = 0;
        inst.hSocket.dwReserved = listen.dwReserved;
        inst.hSocket.udiLocalPort = listen.udiLocalPort;
        std::memcpy(inst.hSocket.sLocalIP, listen.sLocalIP, sizeof listen.sLocalIP);
        std::memcpy(inst.hSocket.sRemoteIP, ip, sizeof ip);
        inst.hSocket.udiRemotePort = port;
    });
}

std::uint32_t fb_tcp::stopServer(const Job& job, const tagST_HSOCKET& listen) {
    constexpr std::uint32_t kNoServer = 1;
    constexpr std::uint32_t kNotAServer = 2;
    std::string local, connection;
    getLocalKey(&local, listen);
    getConnectionKey(&connection, listen);
    std::shared_ptr<stcp::TcpServer> server;
    {
        MutexLock lock(registryMutex_);
        if (job.generation != generation_.load(std::memory_order_relaxed)) {
            return kNoServer;
        }
        if (sockets_.count(connection) != 0) {
            return kNotAServer; // a client connection, or a stopped server's connection
        }
        auto it = sockets_.find(local);
        if (it == sockets_.end()) {
            return kNoServer;
        }
        server = std::dynamic_pointer_cast<stcp::TcpServer>(it->second);
        if (!server) {
            return kNotAServer;
        }
        if (!records::boundedText(listen.sRemoteIP).empty() || listen.udiRemotePort != 0) {
            return kNotAServer; // an accepted connection's handle names its server's key too
        }
        sockets_.erase(it);
    }
    // The accepted connections stay open, each under its handle's key.
    auto handed = server->stopListening();
    server.reset();
    for (auto& [remote, conn] : handed) {
        std::string key = local;
        key += '>';
        key += remote;
        registerSocket(job, key, std::make_shared<stcp::AcceptedConnection>(std::move(conn)));
    }
    return 0;
}
