// The connect by host name through the stand-in runtime with the real
// component, in a network namespace and a mount namespace of the program's
// own: /etc/resolv.conf names a small name server the test runs on
// 127.0.0.53:53 (dnsStub.h), /etc/hosts holds one name of the test's.
#include "dnsStub.h"
#include "nameClientProgram.h"
#include "netTestUtil.h"
#include "records/fbrecords.h"
#include "standinBlocks.h"
#include "testNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace standintest;
using dnsstub::Entry;
using dnsstub::Reply;

using ConnectNameMain = tagfb_socketconnectname_main_struct;
using ConnectName = tagfb_socketconnectname_struct;
using Clock = std::chrono::steady_clock;

constexpr char kHostsFile[] = "127.0.0.1 localhost\n127.0.0.7 hostsfile.plant.test\n";

std::string text(const char (&field)[16]) {
    return std::string(field, ::strnlen(field, sizeof field));
}

class NameConnect : public StandinBlocks {
protected:
    void SetUp() override {
        ASSERT_TRUE(stub.ok()) << "the name server cannot bind 127.0.0.53:53";
        StandinBlocks::SetUp();
    }

    ConnectName* connectBlock(const std::string& host, std::uint16_t port,
                              std::uint32_t timeout = 2000) {
        auto* c = make<ConnectNameMain>("fb_socketconnectname__main");
        setText(c->sHost, host);
        c->udiPort = port;
        c->udiTimeout = timeout;
        c->udiErrorID = 99;
        return c;
    }
    bool logged(const std::string& part) {
        for (const auto& entry : runtime.logEntries())
            if (entry.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    dnsstub::DnsStub stub{"127.0.0.53"};
};

struct LookupCase {
    const char* label;
    std::string host;
    Entry entry; // what the name server answers for it (if it is asked)
    std::uint32_t error;
    const char* remote; // the handle's server address on success
    int queries;        // what the name server saw for the name (-1: not counted)
    const char* logged; // part of the runtime log's line, or null for none
};

// Servers listen on 127.0.0.5 and 127.0.0.6 (same port); 127.0.0.8 has none.
const LookupCase kCases[] = {
    {"found", "broker.plant.test", {Reply::Answer, {"127.0.0.5"}, 60}, 0, "127.0.0.5", 1, nullptr},
    {"case of the name",
     "Upper.Plant.TEST",
     {Reply::Answer, {"127.0.0.5"}, 60},
     0,
     "127.0.0.5",
     1,
     nullptr},
    {"second address after a refused one",
     "two.plant.test",
     {Reply::Answer, {"127.0.0.8", "127.0.0.6"}, 60},
     0,
     "127.0.0.6",
     1,
     nullptr},
    {"hosts file", "hostsfile.plant.test", {Reply::NotFound, {}, 0}, 0, "127.0.0.7", 0, nullptr},
    {"dotted address", "127.0.0.6", {Reply::NotFound, {}, 0}, 0, "127.0.0.6", 0, nullptr},
    {"not found",
     "missing.plant.test",
     {Reply::NotFound, {}, 0},
     10,
     nullptr,
     1,
     "\"missing.plant.test\": name not found"},
    {"server failure",
     "failing.plant.test",
     {Reply::ServerFailure, {}, 0},
     12,
     nullptr,
     -1,
     "\"failing.plant.test\": the name server failed"},
    {"found, nobody listens",
     "nolistener.plant.test",
     {Reply::Answer, {"127.0.0.8"}, 60},
     0,
     nullptr,
     1,
     nullptr},
    {"empty text", "", {Reply::NotFound, {}, 0}, 13, nullptr, 0, "\"\": not a host name"},
    {"label too long",
     std::string(64, 'a') + ".test",
     {Reply::NotFound, {}, 0},
     13,
     nullptr,
     0,
     "not a host name"},
    {"control bytes logged as ?",
     "bad\x01name.plant.test",
     {Reply::NotFound, {}, 0},
     10,
     nullptr,
     -1,
     "\"bad?name.plant.test\": name not found"},
};

TEST_F(NameConnect, LookupResultsTable) {
    const std::uint16_t port = testutil::freePort();
    auto five = testutil::listenOn("127.0.0.5", port);
    auto six = testutil::listenOn("127.0.0.6", port);
    auto seven = testutil::listenOn("127.0.0.7", port);
    ASSERT_TRUE(five && six && seven);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        stub.set(c.host, c.entry);
        auto* block = connectBlock(c.host, port);
        run(block);
        EXPECT_EQ(block->xError, c.remote == nullptr ? 1 : 0) << text(block->hSocket.sRemoteIP);
        EXPECT_EQ(block->udiErrorID, c.remote == nullptr ? c.error : 99u);
        if (c.remote != nullptr) {
            EXPECT_EQ(text(block->hSocket.sRemoteIP), c.remote);
            EXPECT_EQ(block->hSocket.udiRemotePort, port);
            EXPECT_EQ(text(block->hSocket.sLocalIP), "127.0.0.1");
        }
        if (c.queries >= 0) {
            EXPECT_EQ(stub.queries(c.host), c.queries);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(logged(c.logged)) << c.logged;
        }
    }
    EXPECT_FALSE(logged("broker.plant.test")) << "a lookup that found its name is logged";
}

struct ResolveCase {
    const char* label;
    std::string host;
    Entry entry;
    std::uint32_t timeout;
    std::uint32_t error;
    const char* address; // the first address on success
    std::uint32_t addresses;
    int queries;
};

// The lookup alone, one instance for every row: a failure after a success
// clears the outputs.
const ResolveCase kResolves[] = {
    {"two addresses",
     "two.resolve.test",
     {Reply::Answer, {"127.0.0.8", "127.0.0.6"}, 60},
     2000,
     0,
     "127.0.0.8",
     2,
     1},
    {"not found", "missing.resolve.test", {Reply::NotFound, {}, 0}, 2000, 10, nullptr, 0, 1},
    {"dotted address, any", "10.1.2.3", {}, 2000, 0, "10.1.2.3", 1, 0},
    {"server failure",
     "failing.resolve.test",
     {Reply::ServerFailure, {}, 0},
     2000,
     12,
     nullptr,
     0,
     -1},
    {"hosts file", "hostsfile.plant.test", {}, 0, 0, "127.0.0.7", 1, 0},
    {"silent", "hang.resolve.test", {Reply::Silent, {}, 0}, 200, 11, nullptr, 0, -1},
    {"kept answer, time-out 0", "two.resolve.test", {}, 0, 0, "127.0.0.8", 2, 1},
    {"empty text", "", {}, 2000, 13, nullptr, 0, 0},
};

TEST_F(NameConnect, ResolveTable) {
    auto* r = make<tagfb_socketresolve_main_struct>("fb_socketresolve__main");
    for (const auto& c : kResolves) {
        SCOPED_TRACE(c.label);
        if (c.entry.reply != Reply::Answer || !c.entry.addresses.empty()) // a row's own answer
            stub.set(c.host, c.entry);
        setText(r->sHost, c.host);
        r->udiTimeout = c.timeout;
        r->udiErrorID = 99;
        run(r);
        EXPECT_EQ(errorOf(r), c.error);
        EXPECT_EQ(std::string(r->sIPAddress, ::strnlen(r->sIPAddress, sizeof r->sIPAddress)),
                  c.address == nullptr ? "" : c.address);
        EXPECT_EQ(r->udiAddresses, c.addresses);
        if (c.queries >= 0) {
            EXPECT_EQ(stub.queries(c.host), c.queries);
        }
    }
    EXPECT_TRUE(logged("lookup: \"missing.resolve.test\": name not found"));
}

// The two blocks share the answers: a name the lookup block found is not
// asked for again by the connect.
TEST_F(NameConnect, ResolveAndConnectShareTheAnswers) {
    const std::uint16_t port = testutil::freePort();
    auto server = testutil::listenOn("127.0.0.5", port);
    ASSERT_TRUE(server);
    stub.set("shared.plant.test", {Reply::Answer, {"127.0.0.5"}, 60});
    auto* r = make<tagfb_socketresolve_main_struct>("fb_socketresolve__main");
    setText(r->sHost, "shared.plant.test");
    r->udiTimeout = 2000;
    run(r);
    EXPECT_EQ(errorOf(r), 0u);
    auto* c = connectBlock("shared.plant.test", port);
    run(c);
    EXPECT_EQ(errorOf(c), 0u);
    EXPECT_EQ(stub.queries("shared.plant.test"), 1);
}

// Its handle is a connection's like fb_socketconnect's: send, receive and
// close take it.
TEST_F(NameConnect, OtherBlocksWorkOnItsConnection) {
    const std::uint16_t port = testutil::freePort();
    auto server = testutil::listenOn("127.0.0.5", port);
    ASSERT_TRUE(server);
    stub.set("broker.plant.test", {Reply::Answer, {"127.0.0.5"}, 60});
    auto* c = connectBlock("broker.plant.test", port);
    run(c);
    ASSERT_EQ(errorOf(c), 0u);
    auto peer = testutil::acceptOne(server.get());
    ASSERT_TRUE(peer);

    std::uint8_t* data = bytes(4);
    std::memcpy(data, "ping", 4);
    auto* send = make<tagfb_socketsend_main_struct>("fb_socketsend__main");
    send->hSocket = c->hSocket;
    send->pData = data;
    send->udiLength = 4;
    send->udiTimeout = 2000;
    run(send);
    EXPECT_EQ(errorOf(send), 0u);
    EXPECT_EQ(testutil::readBytes(peer.get(), 4), "ping");

    ASSERT_TRUE(testutil::sendText(peer.get(), "pong"));
    std::uint8_t* buffer = bytes(4);
    auto* receive = make<tagfb_socketreceive_main_struct>("fb_socketreceive__main");
    receive->hSocket = c->hSocket;
    receive->pBuffer = buffer;
    receive->udiLength = 4;
    receive->udiTimeout = 2000;
    run(receive);
    EXPECT_EQ(errorOf(receive), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "pong");

    auto* close = make<tagfb_socketclose_main_struct>("fb_socketclose__main");
    close->hSocket = c->hSocket;
    run(close);
    EXPECT_EQ(errorOf(close), 0u);
    EXPECT_TRUE(testutil::seesClose(peer.get()));
}

// A reconnecting program asks the name server once while the answer is kept
// (its time to live of 1 s is raised to the floor of 10 s); a name that was
// not found is kept too, for a shorter time.
TEST_F(NameConnect, AnswersAreKept) {
    const std::uint16_t port = testutil::freePort();
    auto server = testutil::listenOn("127.0.0.5", port);
    ASSERT_TRUE(server);
    stub.set("cached.plant.test", {Reply::Answer, {"127.0.0.5"}, 1});
    stub.set("gone.plant.test", {Reply::NotFound, {}, 0});
    auto* c = connectBlock("cached.plant.test", port);
    auto* gone = connectBlock("gone.plant.test", port);
    for (int i = 0; i < 5; ++i) {
        run(c);
        EXPECT_EQ(errorOf(c), 0u) << i;
        run(gone);
        EXPECT_EQ(errorOf(gone), 10u) << i;
    }
    EXPECT_EQ(stub.queries("cached.plant.test"), 1);
    EXPECT_EQ(stub.queries("gone.plant.test"), 1);
}

// A name server that never answers: the block ends with the time-out's
// number once its time-out has passed, not before and not much later, and
// nothing of the lookup stays behind: no thread still waits on its socket,
// and the socket is closed.
TEST_F(NameConnect, SilentNameServerEndsWithTheTimeout) {
    stub.set("hang.plant.test", {Reply::Silent, {}, 0});
    auto* c = connectBlock("hang.plant.test", 9, 300);
    auto* first = connectBlock("127.0.0.8", 9); // the engine and a worker made
    run(first);
    ASSERT_EQ(first->xError, 1);
    const std::size_t polling = testutil::threadsWaitingInPoll(); // the name server's own
    const std::size_t descriptors = testutil::openDescriptorCount();
    const auto started = Clock::now();
    start(c);
    EXPECT_TRUE(testutil::waitUntil([&] {
        return !standin::isBusy(c->xBusy) || testutil::threadsWaitingInPoll() > polling;
    })) << "the lookup never waited";
    finish(c);
    const auto took = Clock::now() - started;
    EXPECT_TRUE(
        testutil::waitUntil([&] { return testutil::threadsWaitingInPoll() == polling; }, 1s))
        << "a thread still waits for the name server";
    EXPECT_EQ(testutil::openDescriptorCount(), descriptors);
    EXPECT_EQ(errorOf(c), 11u);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(300 + 1000));
    EXPECT_GE(stub.queries("hang.plant.test"), 1);
    EXPECT_TRUE(logged("\"hang.plant.test\": no answer from the name server within the time-out"));
}

// A lookup that hangs holds up no other operation, and an application event
// ends it at once.
TEST_F(NameConnect, HangingLookupHoldsUpNothingAndCleanupEndsIt) {
    const std::uint16_t port = testutil::freePort();
    auto server = testutil::listenOn("127.0.0.5", port);
    ASSERT_TRUE(server);
    stub.set("hang.plant.test", {Reply::Silent, {}, 0});
    stub.set("broker.plant.test", {Reply::Answer, {"127.0.0.5"}, 60});
    auto* hanging = connectBlock("hang.plant.test", port, 60000);
    auto* lookup = make<tagfb_socketresolve_main_struct>("fb_socketresolve__main");
    setText(lookup->sHost, "hang.plant.test");
    lookup->udiTimeout = 60000;
    start(hanging);
    start(lookup);
    // xExecute FALSE while they run: after the event, a TRUE would start them
    // again (an application event forgets every edge).
    task.sync([&] { hanging->xExecute = lookup->xExecute = 0; });
    ASSERT_TRUE(testutil::waitUntil([&] { return stub.queries("hang.plant.test") >= 2; }));

    auto* other = connectBlock("broker.plant.test", port);
    run(other);
    EXPECT_EQ(errorOf(other), 0u);
    EXPECT_TRUE(standin::isBusy(hanging->xBusy) && standin::isBusy(lookup->xBusy))
        << "a hanging lookup ended by itself";

    const auto fired = Clock::now();
    download();
    EXPECT_TRUE(task.waitUntil(
        [&] { return !standin::isBusy(hanging->xBusy) && !standin::isBusy(lookup->xBusy); }, 20s));
    EXPECT_LT(Clock::now() - fired, std::chrono::milliseconds(500));
    EXPECT_EQ(hanging->xError, 1);
    EXPECT_EQ(hanging->udiErrorID, 0u);
    EXPECT_EQ(errorOf(lookup), 12u);
}

// The example NameClient.st (its transcription) reports to a named server
// again and again; the name server is asked once.
TEST_F(NameConnect, NameClientExampleReportsAndAsksOnce) {
    const std::uint16_t port = testutil::freePort();
    auto server = testutil::listenOn("127.0.0.5", port);
    ASSERT_TRUE(server);
    stub.set("collector.plant.test", {Reply::Answer, {"127.0.0.5"}, 1});
    auto program = std::make_shared<demo::NameClientProgram>(runtime, memory,
                                                             "collector.plant.test", port, 50ms);
    addToProgram([program] { program->cycle(); });
    for (int i = 1; i <= 5; ++i) {
        auto peer = testutil::acceptOne(server.get());
        ASSERT_TRUE(peer) << i;
        const std::string line = "report " + std::to_string(i) + "\n";
        EXPECT_EQ(testutil::readBytes(peer.get(), line.size()), line);
        EXPECT_TRUE(testutil::seesClose(peer.get())) << "the report's connection was not closed";
    }
    EXPECT_EQ(stub.queries("collector.plant.test"), 1);
    task.sync([&] { EXPECT_EQ(program->failed(), 0u); });
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testns::enterLoopback() ||
        !testns::useNameFiles("nameserver 127.0.0.53\noptions timeout:5 attempts:2\n", kHostsFile))
        return 1;
    return RUN_ALL_TESTS();
}
