// A PLC program's side for the tests that run blocks over real connections:
// block instances that keep their addresses, and the steps every test needs
// (listen, accept, connect, send, receive, close, one connection made through
// the blocks).
#pragma once

#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plc {

class BlockFixture : public ::testing::Test {
private:
    // What the test made. Before the tasks, so destroyed after them: a task
    // calls the blocks of an operation a failed test left running until the
    // task stops. Each block then gets a last call with xExecute FALSE: the
    // engine keeps an instance's edge state by its address, and a block that
    // a later test makes at the same address must see its first TRUE as a
    // rising edge, also after a test that gave up with xExecute TRUE.
    struct Kept {
        std::vector<std::shared_ptr<void>> objects;
        std::vector<std::function<void()>> lastCalls;
        Kept() = default;
        Kept(const Kept&) = delete;
        Kept& operator=(const Kept&) = delete;
        ~Kept() {
            for (auto& lastCall : lastCalls) {
                lastCall();
            }
        }
    };
    Kept kept_;

protected:
    Entries e = componentEntries();
    Task serverTask;
    Task clientTask;

    // A new block instance that stays at its address for the whole test, as
    // every instance of a PLC program does.
    template <class B, class... Args> B& make(Args&&... args) {
        auto owned = std::make_shared<B>(std::forward<Args>(args)...);
        B& b = *owned;
        if constexpr (requires { b.inst.xExecute = 0; }) {
            kept_.lastCalls.push_back([&b, entries = e] {
                b.inst.xExecute = 0;
                b.call(entries);
            });
        }
        kept_.objects.push_back(std::move(owned));
        return b;
    }

    ListenBlock& listen(std::uint16_t port) {
        auto& b = make<ListenBlock>();
        setText(b.inst.sIPAddress, "127.0.0.1");
        b.inst.udiPort = port;
        execute(serverTask, e, b);
        EXPECT_EQ(b.inst.xError, 0);
        return b;
    }
    // A connect by `b` (a new instance when none is given) to 127.0.0.1:port.
    ConnectBlock& connect(std::uint16_t port, ConnectBlock* b = nullptr) {
        if (b == nullptr) {
            b = &make<ConnectBlock>();
        }
        setText(b->inst.sIPAddress, "127.0.0.1");
        b->inst.udiPort = port;
        b->inst.udiTimeout = 2000;
        execute(clientTask, e, *b);
        EXPECT_EQ(b->inst.xError, 0);
        return *b;
    }

    // Blocks with their inputs set, not yet run. udiErrorID holds 99, so a
    // test sees whether the operation wrote it.
    AcceptBlock& acceptBlock(const tagST_HSOCKET& listenHandle, std::uint32_t timeout) {
        auto& b = make<AcceptBlock>();
        b.inst.hListenSocket = listenHandle;
        b.inst.udiTimeout = timeout;
        b.inst.udiErrorID = 99;
        return b;
    }
    SendBlock& sendBlock(const tagST_HSOCKET& h, const std::string& data, std::uint32_t timeout) {
        auto& b = make<SendBlock>();
        b.inst.hSocket = h;
        b.inst.pData = make<std::string>(data).data(); // kept as long as the block
        b.inst.udiLength = static_cast<std::uint32_t>(data.size());
        b.inst.udiTimeout = timeout;
        b.inst.udiErrorID = 99;
        return b;
    }
    ReceiveBlock& receiveBlock(const tagST_HSOCKET& h, std::vector<unsigned char>& buffer,
                               std::uint32_t timeout) {
        auto& b = make<ReceiveBlock>();
        b.inst.hSocket = h;
        b.inst.pBuffer = buffer.data();
        b.inst.udiLength = static_cast<std::uint32_t>(buffer.size());
        b.inst.udiTimeout = timeout;
        b.inst.udiErrorID = 99;
        return b;
    }
    CloseBlock& closeBlock(const tagST_HSOCKET& h) {
        auto& b = make<CloseBlock>();
        b.inst.hSocket = h;
        b.inst.udiErrorID = 99;
        return b;
    }

    // The same, run on `task` to their end.
    SendBlock& send(Task& task, const tagST_HSOCKET& h, const std::string& data) {
        auto& b = sendBlock(h, data, 2000);
        execute(task, e, b);
        return b;
    }
    ReceiveBlock& receive(Task& task, const tagST_HSOCKET& h, std::vector<unsigned char>& buffer,
                          std::uint32_t timeout = 2000) {
        auto& b = receiveBlock(h, buffer, timeout);
        execute(task, e, b);
        return b;
    }
    CloseBlock& close(Task& task, const tagST_HSOCKET& h) {
        auto& b = closeBlock(h);
        execute(task, e, b);
        return b;
    }

    // A block server with one accepted connection from a block client.
    struct Link {
        std::uint16_t port = 0;
        tagST_HSOCKET listen{};
        tagST_HSOCKET accepted{};
        tagST_HSOCKET client{};
    };
    Link link() {
        Link l;
        l.port = testutil::freePort();
        l.listen = listen(l.port).inst.hSocket;
        l.accepted = acceptFrom(l.listen, [&] { l.client = connect(l.port).inst.hSocket; });
        return l;
    }
    // Runs an accept on `server` while `arrive` brings a peer; the accepted handle.
    template <class Arrive> tagST_HSOCKET acceptFrom(const tagST_HSOCKET& server, Arrive arrive) {
        auto& ab = acceptBlock(server, 5000);
        auto accepting = start(serverTask, e, ab);
        edgesTaken(serverTask);
        arrive();
        finish(accepting);
        EXPECT_EQ(ab.inst.xDone, 1) << "accept ended with error " << ab.inst.udiErrorID
                                    << " (99: it never ran) on the server at " << server.sLocalIP
                                    << ":" << server.udiLocalPort;
        return ab.inst.hSocket;
    }
};

} // namespace plc
