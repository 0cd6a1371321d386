// The blocks of one TCP connection, each run on a worker with the inputs
// taken at its edge: connect, the keep-alive option, close.
#include "engine/fbtcp.h"

#include "records/recordAccess.h"
#include "socket/connection.h"
#include "socket/sockops.h"
#include "socket/tcpClient.h"
#include "socket/tcpServer.h"

using records::boundedText;
using records::writeFailure;

void fb_tcp::runOperation(const Job& job, const tagfb_socketconnect_main_struct& main,
                          const tagfb_socketconnect_struct& in) {
    runConnect(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketclose_main_struct& main,
                          const tagfb_socketclose_struct& in) {
    runClose(job, main, in);
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketoption_main_struct& main,
                          const tagfb_socketoption_struct& in) {
    runOption(job, main, in);
}

void fb_tcp::runConnect(const Job& job, const tagfb_socketconnect_main_struct& main,
                        const tagfb_socketconnect_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const auto port = static_cast<unsigned short>(in.udiPort & 0xFFFFu);
    tagST_HSOCKET handle{};
    const bool ok = connectClient(job, address.c_str(), port, in.udiTimeout, &handle);
    publish(job, [&] {
        if (!ok) {
            writeFailure(inst);
            return;
        }
        inst.xError = 0;
        records::writeConnectionHandle(inst.hSocket, handle);
    });
}

bool fb_tcp::connectClient(const Job& job, const char* address, unsigned short port,
                           unsigned int timeout, tagST_HSOCKET* out) {
    auto client = std::make_shared<stcp::TcpClient>(job.cancel);
    tagST_HSOCKET handle{};
    const bool ok = client->connectTo(address, port, timeout) == stcp::TcpState::Connected &&
                    registerConnected(job, client, &handle);
    if (ok) {
        *out = handle;
    }
    return ok;
}

bool fb_tcp::registerConnected(const Job& job, const std::shared_ptr<stcp::TcpClient>& client,
                               tagST_HSOCKET* handle) {
    sockaddr_in local{};
    // The connection's own address and port, with the server's, make its
    // key unique, so every client connection has a handle of its own.
    if (!client->localAddress(&local)) {
        return false;
    }
    handle->udiLocalPort = stcp::sockops::dottedAddress(local, handle->sLocalIP);
    handle->udiRemotePort =
        stcp::sockops::dottedAddress(client->serverAddress(), handle->sRemoteIP);
    if (auto conn = client->connection()) {
        conn->attachStatus(statusBoard_.claim(handleIdentity(*handle), stcp::LinkState::Connected,
                                              conn->peerAddress(), conn->peerPort()));
    }
    std::string key;
    getConnectionKey(&key, *handle);
    return registerClient(job, key, client);
}

void fb_tcp::runClose(const Job& job, const tagfb_socketclose_main_struct& main,
                      const tagfb_socketclose_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;

    bool closed = false;
    std::string key;
    if (auto socket = findForHandle(job, handle)) {
        const auto* client = dynamic_cast<const stcp::TcpClient*>(socket.get());
        const bool openClient = client != nullptr && client->holdsSocket();
        getRemoteKey(&key, handle);
        closed = socket->closeConnection(key);
        if (openClient) {
            getConnectionKey(&key, handle);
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

namespace {

// The system counts keep-alive idle and interval in whole seconds: a value
// that is not a whole second is rounded up, so a probe never comes early.
unsigned int wholeSeconds(std::uint32_t ms) {
    return static_cast<unsigned int>((std::uint64_t{ms} + 999) / 1000);
}

stcp::KeepAlive keepAliveOf(const tagfb_socketoption_struct& in) {
    stcp::KeepAlive options = stcp::sockops::kDefaultKeepAlive;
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
