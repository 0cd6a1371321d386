// The TLS example programs (libTolvex/plc/examples/TlsEchoServer.st and
// TlsClient.st), as transcribed onto the runtime stand-in (libTolvex/demo/),
// run by PLC tasks of the stand-in with the real component and a test CA:
// the client against the echo server, the client's refusal of a server it
// must not trust, `openssl s_client` at the echo server, and the server
// listening again after a download.
#include "instance_memory.h"
#include "netTestUtil.h"
#include "opensslPeer.h"
#include "plc_task.h"
#include "runtime.h"
#include "tlsClientProgram.h"
#include "tlsEchoServerProgram.h"
#include "tlsPki.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

class TlsExamples : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
        const auto& pki = testpki::get();
        server.emplace(runtime, serverMemory, pki.server.cert, pki.server.key, port);
        serverTask.setProgram([this] { server->cycle(); });
        serverTask.start();
        ASSERT_TRUE(serverTask.waitUntil([&] { return server->listened() == 1; }, 10s));
    }
    void TearDown() override {
        clientTask.stop();
        serverTask.stop();
        runtime.fireEvent(standin::kDeleteApplication);
        EXPECT_THAT(runtime.faults(), testing::IsEmpty());
    }
    // Runs a client program once on its own task; false when it did not end.
    bool runClient(demo::TlsClientProgram& client) {
        clientTask.setProgram([&] { client.cycle(); });
        clientTask.start();
        const bool ended = clientTask.waitUntil([&] { return client.idle(); }, 10s);
        clientTask.stop();
        return ended;
    }

    standin::Runtime runtime;
    const std::uint16_t port = testutil::freePort();
    standin::InstanceMemory serverMemory{demo::TlsEchoServerProgram::memoryNeeded()};
    standin::PlcTask serverTask{"tls server", 1ms};
    std::optional<demo::TlsEchoServerProgram> server;
    standin::PlcTask clientTask{"tls client", 1ms};
};

TEST_F(TlsExamples, TheClientGetsItsLineBackFromTheEchoServer) {
    standin::InstanceMemory memory{demo::TlsClientProgram::memoryNeeded()};
    demo::TlsClientProgram client(runtime, memory, testpki::get().caFile, "127.0.0.1", "plc.test",
                                  port, "hello over TLS\n");
    ASSERT_TRUE(runClient(client));
    EXPECT_EQ(client.error(), 0u);
    EXPECT_EQ(client.answer(), "hello over TLS\n");
    EXPECT_TRUE(client.verified());
    EXPECT_THAT(client.cipher(), testing::StartsWith("TLS_"));
    EXPECT_TRUE(serverTask.waitUntil([&] { return server->echoed() >= 1; }, 5s));
}

TEST_F(TlsExamples, TheClientRefusesAServerItDoesNotTrust) {
    standin::InstanceMemory memory{demo::TlsClientProgram::memoryNeeded()};
    // The server's certificate names plc.test, not this name; and another CA.
    demo::TlsClientProgram wrongName(runtime, memory, testpki::get().caFile, "127.0.0.1",
                                     "scada.test", port, "x\n");
    ASSERT_TRUE(runClient(wrongName));
    EXPECT_EQ(wrongName.error(), 26u);
    standin::InstanceMemory otherMemory{demo::TlsClientProgram::memoryNeeded()};
    demo::TlsClientProgram otherCa(runtime, otherMemory, testpki::get().otherCaFile, "127.0.0.1",
                                   "plc.test", port, "x\n");
    ASSERT_TRUE(runClient(otherCa));
    EXPECT_EQ(otherCa.error(), 23u);
}

TEST_F(TlsExamples, OpensslClientsAreEchoedAndAPlainOneRefused) {
    {
        testpeer::OpensslPeer peer({"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                    "-CAfile", testpki::get().caFile, "-verify_return_error",
                                    "-quiet"});
        ASSERT_TRUE(peer.write("ping over TLS\n"));
        EXPECT_TRUE(peer.waitFor("ping over TLS")) << peer.output();
    }
    stcp::UniqueFd plain = testutil::connectTo("127.0.0.1", port);
    testutil::sendText(plain.get(), "plain text\n");
    EXPECT_TRUE(serverTask.waitUntil([&] { return server->refused() >= 1; }, 10s));
    EXPECT_TRUE(testutil::seesClose(plain.get()));
}

TEST_F(TlsExamples, TheServerListensAgainAfterADownload) {
    runtime.fireEvent(standin::kPrepareDownload);
    runtime.fireEvent(standin::kDownloadDone);
    // Its retry waits 2 s once a block failed; the context is made again.
    ASSERT_TRUE(serverTask.waitUntil([&] { return server->listened() == 2; }, 15s));
    standin::InstanceMemory memory{demo::TlsClientProgram::memoryNeeded()};
    demo::TlsClientProgram client(runtime, memory, testpki::get().caFile, "127.0.0.1", "plc.test",
                                  port, "again\n");
    ASSERT_TRUE(runClient(client));
    EXPECT_EQ(client.error(), 0u);
    EXPECT_EQ(client.answer(), "again\n");
}

} // namespace
