// fb_socketreceiveex through the entry functions of the built component: the
// bytes one receive delivered, counted, whatever their values; the error
// numbers of fb_socketreceive, with a count of 0.
#include "blockFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace plc;
using namespace testutil;

namespace {

class ReceiveEx : public BlockFixture {
protected:
    ReceiveExBlock& receiveEx(const tagST_HSOCKET& h, std::vector<unsigned char>& buffer,
                              std::uint32_t length, std::uint32_t timeout = 2000) {
        auto& b = make<ReceiveExBlock>();
        b.inst.hSocket = h;
        b.inst.pBuffer = buffer.empty() ? nullptr : buffer.data();
        b.inst.udiLength = length;
        b.inst.udiTimeout = timeout;
        b.inst.udiReceived = 99; // a count left from before must not survive
        b.inst.udiErrorID = 99;
        execute(clientTask, e, b);
        return b;
    }
};

} // namespace

// The count tells the program where the data ends, also when it ends in zero
// bytes, which the classic block leaves indistinguishable from the buffer.
TEST_F(ReceiveEx, CountsEveryByteDelivered) {
    Link l = link();
    struct Case {
        const char* name;
        std::string sent;
        std::uint32_t length; // the buffer's size as the program declares it
    } cases[] = {
        {"trailing zero bytes", std::string("AB\0\0", 4), 16},
        {"only zero bytes", std::string(3, '\0'), 16},
        {"exactly the buffer", "0123456789", 10},
        {"more than the buffer", "0123456789abcdef", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sent = send(serverTask, l.accepted, c.sent);
        ASSERT_EQ(sent.inst.xError, 0);
        std::string got;
        // One receive may deliver less than was sent; the counts add up to it.
        while (got.size() < c.sent.size()) {
            std::vector<unsigned char> buffer(c.length + 8, 0xEE);
            auto& r = receiveEx(l.client, buffer, c.length);
            ASSERT_EQ(r.inst.xError, 0);
            ASSERT_GE(r.inst.udiReceived, 1u);
            ASSERT_LE(r.inst.udiReceived, c.length);
            got.append(reinterpret_cast<const char*>(buffer.data()), r.inst.udiReceived);
            EXPECT_EQ(buffer[r.inst.udiReceived], 0xEE) << "written beyond the count";
        }
        EXPECT_EQ(got, c.sent);
    }
}

TEST_F(ReceiveEx, EveryByteValueArrivesAndIsCounted) {
    Link l = link();
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    ASSERT_EQ(send(serverTask, l.accepted, all).inst.xError, 0);
    std::string got;
    while (got.size() < all.size()) {
        std::vector<unsigned char> buffer(300);
        auto& r = receiveEx(l.client, buffer, 300);
        ASSERT_EQ(r.inst.xError, 0);
        got.append(reinterpret_cast<const char*>(buffer.data()), r.inst.udiReceived);
    }
    EXPECT_EQ(got, all);
}

TEST_F(ReceiveEx, FailuresReportTheClassicErrorsAndNoBytes) {
    Link l = link();
    Link closedByPeer = link();
    ASSERT_EQ(close(serverTask, closedByPeer.accepted).inst.xError, 0);
    tagST_HSOCKET unknown = l.client;
    unknown.udiRemotePort ^= 0x5555;

    struct Case {
        const char* name;
        tagST_HSOCKET handle;
        bool buffer;
        std::uint32_t timeout;
        std::uint32_t error;
    } cases[] = {
        {"nothing within the time-out", l.client, true, 50, 4},
        {"unknown handle", unknown, true, 50, 3},
        {"closed by the peer", closedByPeer.client, true, 2000, 3},
        {"no buffer", l.client, false, 50, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> buffer(c.buffer ? 16 : 0);
        auto& r = receiveEx(c.handle, buffer, 16, c.timeout);
        EXPECT_EQ(r.inst.xError, 1);
        EXPECT_EQ(r.inst.udiErrorID, c.error);
        EXPECT_EQ(r.inst.udiReceived, 0u);
    }
}
