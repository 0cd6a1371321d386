// The operations, each run on a worker with the inputs taken at its edge.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/connection.h"
#include "socket/sockops.h"
#include "socket/tcpClient.h"
#include "socket/tcpServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

using records::boundedText;
using records::writeFailure;
using records::writeTransferResult;

namespace {

// Writes at most 15 characters and a NUL into a handle's address field; the
// rest of the field is zeroed.
void writeAddress(char (&field)[16], std::string_view text) {
    // At most 15 is copied, so the memset below has at least one byte left to clear, and that byte
    // is the NUL. A 20-character text is cut to 15; a 9-character text leaves seven zero bytes.
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

} // namespace

// ---- the operations -----------------------------------------------------------------

void fb_tcp::runOperation(const Job& job, const tagfb_socketlisten_main_struct& main,
                          const tagfb_socketlisten_struct& in) {
    // The struct types of main and in pick the overload at compile time, so an operation's two
    // structs must stay paired; this one and the five after it only pass their arguments on.
    runListen(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketaccept_main_struct& main,
                          const tagfb_socketaccept_struct& in) {
    runAccept(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketconnect_main_struct& main,
                          const tagfb_socketconnect_struct& in) {
    runConnect(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketsend_main_struct& main,
                          const tagfb_socketsend_struct& in) {
    runSend(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketreceive_main_struct& main,
                          const tagfb_socketreceive_struct& in) {
    runReceive(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketclose_main_struct& main,
                          const tagfb_socketclose_struct& in) {
    runClose(job, main, in);
}

// Receives like runReceive, through the same receiveInto, but also reports how many bytes arrived.
void fb_tcp::runOperation(const Job& job, const tagfb_socketreceiveex_main_struct& main,
                          const tagfb_socketreceiveex_struct& in) {
    auto& inst = *main.pInstance;
    void* buffer = in.pBuffer;
    // The data waits in this worker-owned vector and reaches the program's buffer only inside
    // publish, so the buffer is covered by the same fence as the instance.
    std::vector<unsigned char> bytes;
    const stcp::DataStatus status =
        receiveInto(job, in.hSocket, in.udiLength, buffer, in.udiTimeout, &bytes);
    publish(job, [&] {
        writeTransferResult(inst, status);
        // Cleared first, so a failed or empty receive reports 0 and not the count of an earlier
        // call.
        inst.udiReceived = 0;
        if (status == stcp::DataStatus::Ok && !bytes.empty()) {
            // The count is cut to udiLength, the size the program gave for its buffer, and the
            // same n is reported: with 10 bytes received and a length of 8, 8 are copied and
            // udiReceived is 8.
            const std::size_t n = std::min<std::size_t>(bytes.size(), in.udiLength);
            std::memcpy(buffer, bytes.data(), n);
            inst.udiReceived = static_cast<std::uint32_t>(n);
        }
    });
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketstopserver_main_struct& main,
                          const tagfb_socketstopserver_struct& in) {
    auto& inst = *main.pInstance;
    const std::uint32_t error = stopServer(job, in.hListenSocket);
    publish(job, [&] {
        // stopServer's code is split in two: any nonzero value sets xError, and the value itself
        // goes to udiErrorID, which is left untouched on success.
        inst.xError = error == 0 ? 0 : 1;
        if (error != 0) {
            inst.udiErrorID = error;
        }
    });
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketoption_main_struct& main,
                          const tagfb_socketoption_struct& in) {
    runOption(job, main, in);
}

// Each operation reads its inputs from the copy taken at the edge and writes
// its results once, at its end, through publish: a worker that a Cleanup has
// fenced off touches the instance no more.

void fb_tcp::runListen(const Job& job, const tagfb_socketlisten_main_struct& main,
                       const tagfb_socketlisten_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const std::uint32_t port = in.udiPort;
    const unsigned int timeout = in.udiTimeout;

    auto server = std::make_shared<stcp::TcpServer>(job.cancel);
    // Only the low 16 bits are used to listen: an input of 65616 listens on port 80, while the
    // handle below keeps 65616.
    bool ok = server->listenTcp(address.c_str(), static_cast<unsigned short>(port & 0xFFFFu),
                                timeout) == stcp::TcpState::Listening;
    tagST_HSOCKET handle{};
    if (ok) {
        writeAddress(handle.sLocalIP, address);
        handle.udiLocalPort = port; // all 32 bits, so the key matches what the program sees
        // The status entry is attached before registerSocket, so a worker that finds the server in
        // the registry finds it with its entry already in place.
        server->attachStatus(
            statusBoard_.claim(handleIdentity(handle), stcp::LinkState::Listening, 0, 0));
        std::string key;
        getLocalKey(&key, handle);
        // Listening is not enough: if the registry refuses the server, ok turns false and the
        // program gets a failure instead of a handle that leads nowhere.
        ok = registerSocket(job, key, server);
    } else if (server->listenError() == EADDRINUSE) {
        stcp::runtimelog::report(stcp::runtimelog::Kind::PortTaken,
                                 "listen on %s:%u failed: the address and port are taken",
                                 address.c_str(), static_cast<unsigned>(port & 0xFFFFu));
    }
    server.reset(); // the registry keeps it; a refused server closes here

    publish(job, [&] {
        if (!ok) {
            writeFailure(inst);
            return;
        }
        inst.xError = 0;
        std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
        inst.hSocket.udiLocalPort = handle.udiLocalPort;
        // The remote part must be empty in a listen handle: stopServer answers "not a server" when
        // it is set, so a value left from an earlier use of the instance has to go.
        std::memset(inst.hSocket.sRemoteIP, 0, sizeof inst.hSocket.sRemoteIP);
        inst.hSocket.udiRemotePort = 0;
    });
}

void fb_tcp::runAccept(const Job& job, const tagfb_socketaccept_main_struct& main,
                       const tagfb_socketaccept_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& listen = in.hListenSocket;
    const unsigned int timeout = in.udiTimeout;

    std::string key;
    getLocalKey(&key, listen);
    // A handle that names a client connection (or nothing) is not found.
    auto server = std::dynamic_pointer_cast<stcp::TcpServer>(findSocket(job, key));
    char ip[16] = {};
    unsigned short port = 0;
    // Starting as Disconnected lets a handle without a server take the same failure path as an
    // accept that brought no connection.
    stcp::TcpState state = stcp::TcpState::Disconnected;
    if (server) {
        // Published under the handle the program is about to get, before
        // anything can find the connection.
        state = server->accept(
            ip, port, timeout,
            [&](const char* peerIp, unsigned short peerPort, std::uint32_t peerAddress) {
                // The new handle is the listen handle with the peer's address and port put in, the
                // same parts publish writes below, so the status entry and the program's handle
                // agree.
                tagST_HSOCKET handle = listen;
                writeAddress(handle.sRemoteIP, peerIp);
                handle.udiRemotePort = peerPort;
                return statusBoard_.claim(handleIdentity(handle), stcp::LinkState::Connected,
                                          peerAddress, peerPort);
            });
    }
    server.reset();

    publish(job, [&] {
        if (state != stcp::TcpState::Connected) {
            writeFailure(inst);
            // ip starts out empty, so a nonempty one means accept got as far as naming a peer. It
            // is copied after writeFailure so that the failure outputs cannot overwrite it.
            if (ip[0] != '\0') {
                // A peer refused as already recorded is still shown.
                std::memcpy(inst.hSocket.sRemoteIP, ip, sizeof ip);
            }
            return;
        }
        inst.xDone = 1;
        inst.xError = 0;
        // The local part comes from the listen handle, not from the connection, because the keys
        // for later sends, receives and closes are built from it and must lead back to this
        // server.
        inst.hSocket.dwReserved = listen.dwReserved;
        inst.hSocket.udiLocalPort = listen.udiLocalPort;
        std::memcpy(inst.hSocket.sLocalIP, listen.sLocalIP, sizeof listen.sLocalIP);
        std::memcpy(inst.hSocket.sRemoteIP, ip, sizeof ip);
        inst.hSocket.udiRemotePort = port;
    });
}

void fb_tcp::runConnect(const Job& job, const tagfb_socketconnect_main_struct& main,
                        const tagfb_socketconnect_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const auto port = static_cast<unsigned short>(in.udiPort & 0xFFFFu);
    const unsigned int timeout = in.udiTimeout;

    auto client = std::make_shared<stcp::TcpClient>(job.cancel);
    // ok is carried through three steps: connecting, reading the local address and registering.
    // The first that fails skips the rest, and publish then reports one plain failure.
    bool ok = client->connectTo(address.c_str(), port, timeout) == stcp::TcpState::Connected;
    tagST_HSOCKET handle{};
    sockaddr_in local{};
    if (ok) {
        // The connection's own address and port, with the server's, make its
        // key unique, so every client connection has a handle of its own.
        ok = client->localAddress(&local);
    }
    if (ok) {
        // dottedAddress writes the text into the handle's field and returns the port, so one call
        // fills both halves of each end.
        handle.udiLocalPort = stcp::sockops::dottedAddress(local, handle.sLocalIP);
        handle.udiRemotePort =
            stcp::sockops::dottedAddress(client->serverAddress(), handle.sRemoteIP);
        if (auto conn = client->connection()) {
            conn->attachStatus(statusBoard_.claim(handleIdentity(handle),
                                                  stcp::LinkState::Connected, conn->peerAddress(),
                                                  conn->peerPort()));
        }
        std::string key;
        getConnectionKey(&key, handle);
        // Registered last, once the handle is complete and the status is attached, since from here
        // on other workers can find the client.
        ok = registerClient(job, key, client);
    }
    client.reset();

    publish(job, [&] {
        if (!ok) {
            writeFailure(inst);
            return;
        }
        inst.xError = 0;
        std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
        inst.hSocket.udiLocalPort = handle.udiLocalPort;
        std::memcpy(inst.hSocket.sRemoteIP, handle.sRemoteIP, sizeof handle.sRemoteIP);
        inst.hSocket.udiRemotePort = handle.udiRemotePort;
    });
}

void fb_tcp::runSend(const Job& job, const tagfb_socketsend_main_struct& main,
                     const tagfb_socketsend_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;
    const unsigned long length = in.udiLength;
    const void* data = in.pData;
    const unsigned int timeout = in.udiTimeout;

    stcp::DataStatus status = stcp::DataStatus::Error;
    // A null pointer is accepted only with length 0. Otherwise the socket is not looked up and
    // status keeps its initial Error, as it also does for an unknown handle.
    if (data != nullptr || length == 0) {
        std::string key;
        if (auto socket = findForHandle(job, handle)) {
            // The remote key tells a server which of its accepted connections is meant, so the
            // same sendData call serves servers and single connections alike.
            getRemoteKey(&key, handle);
            status = socket->sendData(data, length, timeout, key);
        }
    }
    publish(job, [&] { writeTransferResult(inst, status); });
}

void fb_tcp::runReceive(const Job& job, const tagfb_socketreceive_main_struct& main,
                        const tagfb_socketreceive_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;
    const unsigned long length = in.udiLength;
    void* buffer = in.pBuffer;
    const unsigned int timeout = in.udiTimeout;

    std::vector<unsigned char> bytes;
    const stcp::DataStatus status = receiveInto(job, handle, length, buffer, timeout, &bytes);
    publish(job, [&] {
        writeTransferResult(inst, status);
        // The empty test also keeps a null buffer away from memcpy when nothing arrived, since
        // receiveInto lets a null through with length 0.
        if (status == stcp::DataStatus::Ok && !bytes.empty()) {
            std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), length));
        }
    });
}

// Shared by both receive operations. It tests buffer for null but never writes to it: the data
// goes to *bytes, and the caller copies it inside publish. On a bad buffer or an unknown handle it
// returns Error and leaves *bytes as it was.
stcp::DataStatus fb_tcp::receiveInto(const Job& job, const tagST_HSOCKET& handle,
                                     unsigned long length, void* buffer, unsigned int timeout,
                                     std::vector<unsigned char>* bytes) {
    stcp::DataStatus status = stcp::DataStatus::Error;
    if (buffer != nullptr || length == 0) {
        std::string key;
        if (auto socket = findForHandle(job, handle)) {
            getRemoteKey(&key, handle);
            *bytes = socket->receiveData(length, &status, timeout, key);
        }
    }
    return status;
}

void fb_tcp::runClose(const Job& job, const tagfb_socketclose_main_struct& main,
                      const tagfb_socketclose_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;

    bool closed = false;
    std::string key;
    if (auto socket = findForHandle(job, handle)) {
        const auto* client = dynamic_cast<const stcp::TcpClient*>(socket.get());
        // Read before closeConnection, because closing can change the answer and the choice below
        // depends on the state before it.
        const bool openClient = client != nullptr && client->holdsSocket();
        getRemoteKey(&key, handle);
        closed = socket->closeConnection(key);
        if (openClient) {
            getConnectionKey(&key, handle);
            // Only a client that still held its socket is forgotten this way. For a server found
            // through an accepted connection's handle neither branch runs, so the server stays
            // registered for its other connections.
            forgetLater(job, key, socket);
        } else if (dynamic_cast<const stcp::AcceptedConnection*>(socket.get()) != nullptr) {
            // A stopped server's connection has no server to forget it.
            getConnectionKey(&key, handle);
            forgetSocket(job, key, socket);
        }
    }
    publish(job, [&] {
        if (closed) {
            inst.xError = 0;
        } else {
            writeFailure(inst);
        }
    });
}

// Returns 0 when the server was stopped, 1 when the handle leads to no server, and 2 when it names
// something else. The caller passes the code on as udiErrorID.
std::uint32_t fb_tcp::stopServer(const Job& job, const tagST_HSOCKET& listen) {
    constexpr std::uint32_t kNoServer = 1;
    constexpr std::uint32_t kNotAServer = 2;
    std::string local, connection;
    getLocalKey(&local, listen);
    getConnectionKey(&connection, listen);
    std::shared_ptr<stcp::TcpServer> server;
    {
        // The lock covers the lookup and the erase together, so of two stops for one server only
        // one gets it and the other returns 1. It is released before stopListening, which leaves
        // the registry free for other workers meanwhile.
        MutexLock lock(registryMutex_);
        // A job from an earlier generation must not take out a server that was registered under
        // the same key since.
        if (job.generation != generation_.load(std::memory_order_relaxed)) {
            return kNoServer;
        }
        // Tested before the local key, because a connection's handle has a local part too and
        // could otherwise lead to the listening server that shares it.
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
        // Erased only after every test has passed, so a refused stop leaves the registry
        // unchanged. Later lookups miss the server, while a worker already holding a pointer keeps
        // the object alive.
        sockets_.erase(it);
    }
    // The accepted connections stay open, each under its handle's key.
    auto handed = server->stopListening();
    server.reset();
    for (auto& [remote, conn] : handed) {
        // Local key, '>' and remote key form the connection's own key: "L" and "R" give "L>R". It
        // must match what getConnectionKey builds, or the program's existing handles would no
        // longer find their connections.
        std::string key = local;
        key += '>';
        key += remote;
        registerSocket(job, key, std::make_shared<stcp::AcceptedConnection>(std::move(conn)));
    }
    return 0;
}

namespace {

// The system counts keep-alive idle and interval in whole seconds: a value
// that is not a whole second is rounded up, so a probe never comes early.
unsigned int wholeSeconds(std::uint32_t ms) {
    // 1000 gives 1, 1001 gives 2 and 0 stays 0. The sum is made in 64 bits because in 32 bits
    // 4294967295 + 999 would wrap to 998 and come out as 0 seconds.
    return static_cast<unsigned int>((std::uint64_t{ms} + 999) / 1000);
}

stcp::KeepAlive keepAliveOf(const tagfb_socketoption_struct& in) {
    // Starts from the defaults, and a zero input keeps the default for its field, so the program
    // fills in only what it wants to change.
    stcp::KeepAlive options = stcp::sockops::kDefaultKeepAlive;
    // The input is a switch for off, so an input left at zero has keep-alive enabled.
    options.enabled = in.xKeepAliveOff == 0;
    if (in.udiKeepAliveIdle != 0) {
        options.idleS = wholeSeconds(in.udiKeepAliveIdle);
    }
    if (in.udiKeepAliveInterval != 0) {
        options.intervalS = wholeSeconds(in.udiKeepAliveInterval);
    }
    if (in.udiKeepAliveCount != 0) {
        options.count = in.udiKeepAliveCount;
    }
    if (in.udiUserTimeout != 0) {
        // Stays in milliseconds, unlike idle and interval, so it is not rounded.
        options.userTimeoutMs = in.udiUserTimeout;
    }
    return options;
}

} // namespace

// Runs on a worker like the others: the setting itself never waits, but the
// handle is found in the registry, whose lock the workers hold.
void fb_tcp::runOption(const Job& job, const tagfb_socketoption_main_struct& main,
                       const tagfb_socketoption_struct& in) {
    auto& inst = *main.pInstance;
    // This initial value is also the answer when the handle is not found.
    stcp::OptionResult result = stcp::OptionResult::NoConnection;
    std::string key;
    if (auto socket = findForHandle(job, in.hSocket)) {
        getRemoteKey(&key, in.hSocket);
        result = socket->setKeepAlive(keepAliveOf(in), key);
    }
    publish(job, [&] {
        switch (result) {
        case stcp::OptionResult::Ok:
            inst.xError = 0;
            break;
        // A refused setting gets code 2 of its own, so the program can tell it from a handle
        // without a connection, which goes through writeFailure.
        case stcp::OptionResult::Refused:
            inst.xError = 1;
            inst.udiErrorID = 2;
            break;
        case stcp::OptionResult::NoConnection:
            writeFailure(inst);
            break;
        }
    });
}
