// What the tests of the UDP blocks share: the blocks run through the stand-in
// runtime with the real component (standinBlocks.h), made and run one
// operation at a time, and a few helpers for their fields.
#pragma once

#include "records/fbrecords.h"
#include "standinBlocks.h"
#include "udpPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <type_traits>

namespace udpfixture {

using namespace standintest;

using CreateMain = tagfb_socketudpcreate_main_struct;
using SendToMain = tagfb_socketudpsendto_main_struct;
using ReceiveFromMain = tagfb_socketudpreceivefrom_main_struct;
using CloseMain = tagfb_socketudpclose_main_struct;
using Create = tagfb_socketudpcreate_struct;
using SendTo = tagfb_socketudpsendto_struct;
using ReceiveFrom = tagfb_socketudpreceivefrom_struct;

inline constexpr std::uint8_t kGuard = 0xEE; // the bytes after a receive's buffer

// A port no socket of this namespace is bound to, UDP or TCP.
inline std::uint16_t freeUdpPort() {
    stcp::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

inline std::string pattern(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 256);
    return bytes;
}

inline std::string text(const char (&field)[16]) {
    return std::string(field, ::strnlen(field, sizeof field));
}

// The UDP blocks' instances in the application's memory, run on the task.
class UdpFixture : public standintest::StandinBlocks {
protected:
    Create* create(const std::string& ip, std::uint32_t port, std::uint32_t buffer = 0) {
        auto* c = make<CreateMain>("fb_socketudpcreate__main");
        setText(c->sIPAddress, ip);
        c->udiPort = port;
        c->udiReceiveBufferSize = buffer;
        c->udiErrorID = 99;
        run(c);
        return c;
    }
    tagST_HSOCKET socket(std::uint32_t port = 0, std::uint32_t buffer = 0) {
        auto* c = create("127.0.0.1", port, buffer);
        EXPECT_EQ(errorOf(c), 0u) << "create";
        return c->hSocket;
    }

    // A send block whose data lie in the application's memory; not run yet.
    SendTo* sendToBlock(const tagST_HSOCKET& h, const std::string& ip, std::uint32_t port,
                        const std::string& data, std::uint32_t timeout = 1000) {
        auto* s = make<SendToMain>("fb_socketudpsendto__main");
        s->hSocket = h;
        setText(s->sRemoteIP, ip);
        s->udiRemotePort = port;
        std::uint8_t* at = bytes(data.size() + 1);
        std::memcpy(at, data.data(), data.size());
        s->pData = at;
        s->udiLength = static_cast<std::uint32_t>(data.size());
        s->udiTimeout = timeout;
        s->udiErrorID = 99;
        return s;
    }
    std::uint32_t sendTo(const tagST_HSOCKET& h, std::uint16_t port, const std::string& data) {
        auto* s = sendToBlock(h, "127.0.0.1", port, data);
        run(s);
        return errorOf(s);
    }

    // A receive block into a buffer of `length` bytes followed by guard bytes
    // (no buffer at all when `buffer` is false); not run yet.
    ReceiveFrom* receiveBlock(const tagST_HSOCKET& h, std::uint32_t length,
                              std::uint32_t timeout = 2000, bool buffer = true) {
        auto* r = make<ReceiveFromMain>("fb_socketudpreceivefrom__main");
        r->hSocket = h;
        r->udiLength = length;
        r->udiTimeout = timeout;
        if (buffer) {
            std::uint8_t* at = bytes(length + 16);
            std::memset(at, kGuard, length + 16);
            r->pBuffer = at;
        }
        // Outputs an operation must write, whatever it ends with.
        r->udiErrorID = 99;
        r->udiReceived = 99;
        r->udiDatagramSize = 99;
        setText(r->sRemoteIP, "9.9.9.9");
        r->udiRemotePort = 99;
        return r;
    }
    ReceiveFrom* receive(const tagST_HSOCKET& h, std::uint32_t length, std::uint32_t timeout = 2000,
                         bool buffer = true) {
        auto* r = receiveBlock(h, length, timeout, buffer);
        run(r);
        return r;
    }
    static std::string received(const ReceiveFrom* r) {
        return std::string(static_cast<const char*>(r->pBuffer), r->udiReceived);
    }
    static bool guardIntact(const ReceiveFrom* r) {
        const auto* at = static_cast<const std::uint8_t*>(r->pBuffer) + r->udiLength;
        return std::all_of(at, at + 16, [](std::uint8_t b) { return b == kGuard; });
    }

    std::uint32_t close(const tagST_HSOCKET& h) {
        auto* c = make<CloseMain>("fb_socketudpclose__main");
        c->hSocket = h;
        c->udiErrorID = 99;
        run(c);
        return errorOf(c);
    }

    // Joins (or leaves) `group` on the interface with address `interface`;
    // the error number.
    std::uint32_t membership(const tagST_HSOCKET& h, const std::string& group,
                             const std::string& interface, bool join = true) {
        return join ? membershipBy<tagfb_socketudpaddmulticast_main_struct>(
                          "fb_socketudpaddmulticast__main", h, group, interface)
                    : membershipBy<tagfb_socketudpdropmulticast_main_struct>(
                          "fb_socketudpdropmulticast__main", h, group, interface);
    }
    template <class Main>
    std::uint32_t membershipBy(const char* name, const tagST_HSOCKET& h, const std::string& group,
                               const std::string& interface) {
        auto* m = make<Main>(name);
        m->hSocket = h;
        setText(m->sMulticastIP, group);
        setText(m->sInterfaceIP, interface);
        m->udiErrorID = 99;
        run(m);
        return errorOf(m);
    }
    // fb_socketudpoption; the error number.
    std::uint32_t multicastOptions(const tagST_HSOCKET& h, std::uint32_t ttl, bool loopOff,
                                   const std::string& interface) {
        auto* o = make<tagfb_socketudpoption_main_struct>("fb_socketudpoption__main");
        o->hSocket = h;
        o->udiMulticastTtl = ttl;
        o->xMulticastLoopOff = loopOff ? 1 : 0;
        setText(o->sMulticastInterface, interface);
        o->udiErrorID = 99;
        run(o);
        return errorOf(o);
    }

    // What a status block (either variant) answers for `h`: its instance as
    // it stands after a call of the task, copied on the task's thread (the
    // block writes its outputs in every call).
    template <class Status> Status status(const tagST_HSOCKET& h) {
        Status* st;
        if constexpr (std::is_same_v<Status, tagfb_socketstatusex_struct>)
            st = make<tagfb_socketstatusex_main_struct>("fb_socketstatusex__main");
        else
            st = make<tagfb_socketstatus_main_struct>("fb_socketstatus__main");
        task.sync([&] {
            st->hSocket = h;
            st->xEnable = 1;
        });
        return task.sync([&] { return *st; });
    }
};

} // namespace udpfixture
