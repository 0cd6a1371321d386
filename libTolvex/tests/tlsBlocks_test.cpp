// The TLS blocks through the stand-in runtime with the real component: the
// context's refusals, the connect's error numbers against real and hostile
// peers (a table), the TLS status, a TLS server's accepts and their
// refusals, the plain blocks on TLS handles (framed receive, send, status,
// close), and an application event under a waiting handshake.
#include "netTestUtil.h"
#include "opensslPeer.h"
#include "records/fbrecords.h"
#include "standinBlocks.h"
#include "tlsPki.h"

#include <future>
#include <string>

using namespace standintest;
using testpeer::OpensslPeer;
using Clock = std::chrono::steady_clock;

namespace {

using ContextMain = tagfb_sockettlscontext_main_struct;
using ConnectMain = tagfb_sockettlsconnect_main_struct;
using ListenMain = tagfb_sockettlslisten_main_struct;
using TlsStatusMain = tagfb_sockettlsstatus_main_struct;
using Context = tagfb_sockettlscontext_struct;
using Connect = tagfb_sockettlsconnect_struct;
using Listen = tagfb_sockettlslisten_struct;
using TlsStatus = tagfb_sockettlsstatus_struct;
using Accept = tagfb_socketaccept_struct;

// Inputs of one context block. A pskLength of 0 stands for the real size of psk; any other value
// is passed on as it is, so a row can claim a length without supplying the bytes.
struct ContextInputs {
    std::uint32_t number = 1;
    std::string ca, cert, key, pskIdentity;
    std::vector<std::uint8_t> psk;
    std::uint32_t pskLength = 0;
    bool verifyOff = false;
};

// Only a CA file: enough to check a server, but a context without certificate and key cannot
// serve.
ContextInputs trusting(std::uint32_t number = 1) {
    ContextInputs c;
    c.number = number;
    c.ca = testpki::get().caFile;
    return c;
}

ContextInputs serving(const testpki::Pair& pair, std::uint32_t number, const std::string& ca = {}) {
    ContextInputs c;
    c.number = number;
    c.cert = pair.cert;
    c.key = pair.key;
    c.ca = ca;
    return c;
}

// The block helpers make a new instance, set its inputs and run it to the end, except acceptBlock,
// which only prepares one, since an accept has to wait while the test makes its client.
class TlsBlocks : public StandinBlocks {
protected:
    std::uint32_t context(const ContextInputs& in) {
        auto* c = make<ContextMain>("fb_sockettlscontext__main");
        c->udiContext = in.number;
        setText(c->sCaFile, in.ca);
        setText(c->sCertFile, in.cert);
        setText(c->sKeyFile, in.key);
        setText(c->sPskIdentity, in.pskIdentity);
        std::copy(in.psk.begin(), in.psk.end(), c->abyPsk);
        c->udiPskLength =
            in.pskLength != 0 ? in.pskLength : static_cast<std::uint32_t>(in.psk.size());
        c->xVerifyOff = in.verifyOff ? 1 : 0;
        // 99 is none of the expected numbers, so a block that never writes its error number cannot
        // pass as a success.
        c->udiErrorID = 99;
        run(c);
        return errorOf(c);
    }
    Connect* connect(unsigned short port, std::uint32_t number, const std::string& name = {},
                     std::uint32_t timeout = 5000) {
        auto* c = make<ConnectMain>("fb_sockettlsconnect__main");
        setText(c->sIPAddress, "127.0.0.1");
        c->udiPort = port;
        c->udiTimeout = timeout;
        c->udiContext = number;
        setText(c->sServerName, name);
        c->udiErrorID = 99;
        run(c);
        return c;
    }
    Listen* listen(unsigned short port, std::uint32_t number) {
        auto* l = make<ListenMain>("fb_sockettlslisten__main");
        setText(l->sIPAddress, "127.0.0.1");
        l->udiPort = port;
        l->udiContext = number;
        l->udiErrorID = 99;
        run(l);
        return l;
    }
    Accept* acceptBlock(const tagST_HSOCKET& listenHandle, std::uint32_t timeout = 5000) {
        auto* a = make<tagfb_socketaccept_main_struct>("fb_socketaccept__main");
        a->hListenSocket = listenHandle;
        a->udiTimeout = timeout;
        return a;
    }
    TlsStatus* tlsStatus(const tagST_HSOCKET& handle) {
        auto* s = make<TlsStatusMain>("fb_sockettlsstatus__main");
        s->hSocket = handle;
        s->udiErrorID = 99;
        run(s);
        return s;
    }
    bool logged(const std::string& text) {
        for (const auto& entry : runtime.logEntries())
            if (entry.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string log() {
        std::string all;
        for (const auto& entry : runtime.logEntries())
            all += entry.text + "\n";
        return all;
    }
};

struct Started {
    unsigned short port;
    std::unique_ptr<OpensslPeer> peer;
};
Started startServer(std::vector<std::string> extra) {
    Started s{testutil::freePort(), nullptr};
    s.peer = std::make_unique<OpensslPeer>(testpeer::serverArgs(s.port, std::move(extra)));
    // Connecting before the server has printed that it accepts could fail for lack of a listener
    // and not for the reason under test.
    EXPECT_TRUE(s.peer->waitFor("ACCEPT")) << s.peer->output();
    return s;
}

TEST_F(TlsBlocks, TheContextRefusesWhatCannotWork) {
    const auto& pki = testpki::get();
    struct Row {
        const char* what;
        ContextInputs in;
        std::uint32_t error;
    };
    // In this table 21 answers inputs refused as they are, 22 files that cannot be loaded or do
    // not belong together. Numbers 0 and 17 lie just outside the range, whose upper end 16 is the
    // good row.
    ContextInputs numberZero = trusting(0), numberSeventeen = trusting(17);
    ContextInputs missingCa = trusting(1);
    missingCa.ca = pki.missingFile;
    // Both files exist and can be read, but the certificate holds another public key than the one
    // that belongs to this private key.
    ContextInputs foreignKey = serving(pki.server, 2);
    foreignKey.key = pki.client.key;
    ContextInputs noKey = serving(pki.server, 3);
    noKey.key.clear();
    ContextInputs longPsk;
    longPsk.pskIdentity = "plc";
    longPsk.pskLength = 65;
    const Row rows[] = {
        {"number 0", numberZero, 21},           {"number 17", numberSeventeen, 21},
        {"missing CA file", missingCa, 22},     {"key of another certificate", foreignKey, 22},
        {"certificate without key", noKey, 21}, {"a key of 65 bytes", longPsk, 21},
        {"a good one", trusting(16), 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(context(row.in), row.error) << row.what;
    EXPECT_TRUE(logged("missing.pem")) << log();
    // A number never made, and a server context that cannot serve.
    EXPECT_EQ(errorOf(connect(testutil::freePort(), 5)), 20u);
    EXPECT_EQ(errorOf(listen(testutil::freePort(), 5)), 20u);
    // Number 16 exists since the last row of the table, so the answer is 21 for a context without
    // a certificate and not 20 for an unknown one.
    EXPECT_EQ(errorOf(listen(testutil::freePort(), 16)), 21u);
}

TEST_F(TlsBlocks, ConnectReportsWhatTheServerDeserves) {
    const auto& pki = testpki::get();
    ASSERT_EQ(context(trusting(1)), 0u);
    ContextInputs unchecked = trusting(2);
    unchecked.verifyOff = true;
    ASSERT_EQ(context(unchecked), 0u);
    struct Row {
        const char* what;
        const testpki::Pair* pair;
        std::uint32_t context;
        std::string name;
        std::uint32_t error;
    };
    // The first three rows present the same certificate and differ only in the name asked for:
    // none, plc.test and scada.test give 0, 0 and 26. A wrong address gives 26 as well. The two
    // self-signed rows differ only in the context, 23 with the check and 0 without.
    const Row rows[] = {
        {"trusted, by address", &pki.server, 1, "", 0},
        {"trusted, by name", &pki.server, 1, "plc.test", 0},
        {"another name", &pki.server, 1, "scada.test", 26},
        {"expired", &pki.expired, 1, "", 24},
        {"not yet valid", &pki.notYetValid, 1, "", 25},
        {"another address", &pki.wrongName, 1, "", 26},
        {"self-signed", &pki.selfSigned, 1, "", 23},
        {"self-signed, check off", &pki.selfSigned, 2, "", 0},
    };
    for (const Row& row : rows) {
        Started server = startServer({"-cert", row.pair->cert, "-key", row.pair->key});
        Connect* c = connect(server.port, row.context, row.name);
        EXPECT_EQ(errorOf(c), row.error) << row.what << "\n" << log();
        if (row.error != 0)
            continue;
        TlsStatus* s = tlsStatus(c->hSocket);
        EXPECT_EQ(errorOf(s), 0u) << row.what;
        // 0x0304 is the protocol's own number for TLS 1.3.
        EXPECT_EQ(s->udiVersion, 0x0304u);
        EXPECT_EQ(s->xVerified, row.context == 1 ? 1 : 0) << row.what;
        // Switching the check off lets the connection through but does not hide the finding:
        // context 2 reports 18 with xVerified at 0, context 1 reports 0 with xVerified at 1.
        EXPECT_EQ(s->diVerifyResult, row.context == 1 ? 0 : 18) << row.what; // self-signed
        EXPECT_THAT(std::string(s->sPeerSubject), testing::HasSubstr("CN=plc.test"));
        EXPECT_THAT(std::string(s->sCipher), testing::StartsWith("TLS_"));
    }
    EXPECT_TRUE(logged("certificate has expired")) << log();
    EXPECT_TRUE(logged("(error 26)")) << log();
}

TEST_F(TlsBlocks, HostilePeersEndTheConnectWithTheirNumbers) {
    ASSERT_EQ(context(trusting(1)), 0u);
    // A plain server that answers with text.
    {
        const unsigned short port = testutil::freePort();
        stcp::UniqueFd listener = testutil::listenOn("127.0.0.1", port);
        auto plain = std::async(std::launch::async, [&] {
            stcp::UniqueFd peer = testutil::acceptOne(listener.get());
            testutil::sendText(peer.get(), "220 ftp ready\r\n");
            // Holds the connection open until the block closes it, so the error comes from the
            // text and not from a lost peer.
            testutil::seesClose(peer.get());
        });
        EXPECT_EQ(errorOf(connect(port, 1)), 28u);
        plain.get();
    }
    // A server that takes the hello and stops: the time-out.
    {
        const unsigned short port = testutil::freePort();
        stcp::UniqueFd listener = testutil::listenOn("127.0.0.1", port);
        // Nobody calls accept. The kernel still completes the TCP connection and takes in the
        // client's hello, so the block gets as far as the handshake and waits there for the answer
        // until 150 ms are over.
        const auto start = Clock::now();
        EXPECT_EQ(errorOf(connect(port, 1, {}, 150)), 29u);
        EXPECT_GE(Clock::now() - start, 150ms);
    }
    // Nobody listening: no TCP connection, as fb_socketconnect.
    EXPECT_EQ(errorOf(connect(testutil::freePort(), 1)), 0u);
    // A status block on a plain handle and on nothing.
    EXPECT_EQ(errorOf(tlsStatus(tagST_HSOCKET{})), 32u);
}

TEST_F(TlsBlocks, EchoThroughTheBlocksWithMutualTls) {
    const auto& pki = testpki::get();
    ASSERT_EQ(context(serving(pki.server, 1, pki.caFile)), 0u); // asks clients for certificates
    ASSERT_EQ(context(serving(pki.client, 2, pki.caFile)), 0u);
    const unsigned short port = testutil::freePort();
    Listen* l = listen(port, 1);
    ASSERT_EQ(errorOf(l), 0u);
    Accept* a = acceptBlock(l->hSocket);
    // The accept must be running before the connect: each side of the handshake waits for the
    // other, so if they ran in turn, the first would end in its time-out.
    start(a);
    Connect* c = connect(port, 2);
    ASSERT_EQ(errorOf(c), 0u) << log();
    finish(a);
    ASSERT_EQ(errorOf(a), 0u) << log();
    // The server names its client.
    TlsStatus* peerStatus = tlsStatus(a->hSocket);
    EXPECT_EQ(peerStatus->xVerified, 1);
    EXPECT_THAT(std::string(peerStatus->sPeerSubject), testing::HasSubstr("CN=plc-client"));

    // Lines sent in one piece, framed on the server, answered, read back whole.
    const std::string lines = "alpha\nbeta\n";
    std::uint8_t* out = bytes(lines.size());
    std::memcpy(out, lines.data(), lines.size());
    auto* send = make<tagfb_socketsend_main_struct>("fb_socketsend__main");
    send->hSocket = c->hSocket;
    send->pData = out;
    send->udiLength = static_cast<std::uint32_t>(lines.size());
    send->udiTimeout = 2000;
    run(send);
    ASSERT_EQ(errorOf(send), 0u);
    std::uint8_t* buffer = bytes(64);
    auto* frame = make<tagfb_socketreceiveframe_main_struct>("fb_socketreceiveframe__main");
    frame->hSocket = a->hSocket;
    frame->pBuffer = buffer;
    frame->udiLength = 64;
    frame->udiTimeout = 2000;
    // Frames here end at the delimiter, which is handed over with them. The 11 bytes were sent at
    // once: the first run returns the 6 of alpha and its line end, and the 5 that follow must be
    // kept for the second run.
    frame->udiMode = 1;
    frame->abyDelimiter[0] = '\n';
    frame->udiDelimiterLength = 1;
    for (const char* expected : {"alpha\n", "beta\n"}) {
        run(frame);
        ASSERT_EQ(errorOf(frame), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), frame->udiReceived), expected);
    }
    auto* status = make<tagfb_socketstatus_main_struct>("fb_socketstatus__main");
    status->hSocket = a->hSocket;
    task.sync([&] { status->xEnable = 1; });
    // The count is of the 11 bytes of text, not of the longer encrypted records that carried them.
    EXPECT_TRUE(task.waitUntil([&] { return status->uliBytesReceived == lines.size(); }, 5s));
    task.sync([&] { status->xEnable = 0; });

    // The client closes (close_notify): the server's next receive ends with 3.
    auto* close = make<tagfb_socketclose_main_struct>("fb_socketclose__main");
    close->hSocket = c->hSocket;
    run(close);
    EXPECT_EQ(errorOf(close), 0u);
    run(frame);
    EXPECT_EQ(errorOf(frame), 3u);
}

TEST_F(TlsBlocks, KeepAliveOptionsAndAKeyThatNeverReachesTheLog) {
    // A pre-shared key the server does not share: the connect fails with 30,
    // and no line of the log holds the key, in hexadecimal or as bytes.
    ContextInputs psk;
    psk.number = 3;
    psk.pskIdentity = "plc-7";
    // The identity matches the server's and only the key differs, so the failure is due to the key
    // and not to an unknown client.
    psk.psk = {0xde, 0xad, 0xbe, 0xef, 0x51, 0x52, 0x53, 0x54};
    ASSERT_EQ(context(psk), 0u);
    Started server = startServer({"-nocert", "-psk", "0102030405060708", "-psk_identity", "plc-7"});
    EXPECT_EQ(errorOf(connect(server.port, 3)), 30u) << log();
    const std::string all = log();
    EXPECT_THAT(all, testing::HasSubstr("(error 30)"));
    // The first four of the eight bytes are enough, as a printed key would contain them; small
    // letters, capitals and raw bytes are looked for separately.
    for (const char* secret : {"deadbeef", "DEADBEEF", "\xde\xad\xbe\xef"})
        EXPECT_THAT(all, testing::Not(testing::HasSubstr(secret)));

    // fb_socketoption sets a TLS connection's keep-alive as a plain one's.
    ASSERT_EQ(context(trusting(1)), 0u);
    const auto& pki = testpki::get();
    Started good = startServer({"-cert", pki.server.cert, "-key", pki.server.key});
    Connect* c = connect(good.port, 1);
    ASSERT_EQ(errorOf(c), 0u);
    auto* option = make<tagfb_socketoption_main_struct>("fb_socketoption__main");
    option->hSocket = c->hSocket;
    option->udiKeepAliveIdle = 2000;
    option->udiUserTimeout = 9000;
    run(option);
    EXPECT_EQ(errorOf(option), 0u);
    // The other inputs stay from the run that succeeded, so the count alone causes error 2.
    option->udiKeepAliveCount = 1000; // beyond the system's range
    run(option);
    EXPECT_EQ(errorOf(option), 2u);
}

TEST_F(TlsBlocks, AcceptReportsRefusedPeers) {
    const auto& pki = testpki::get();
    ASSERT_EQ(context(serving(pki.server, 1, pki.caFile)), 0u);
    const unsigned short port = testutil::freePort();
    Listen* l = listen(port, 1);
    ASSERT_EQ(errorOf(l), 0u);
    // A plain client.
    {
        Accept* a = acceptBlock(l->hSocket);
        // Started first and finished after the client has acted, since the accept includes the
        // handshake and needs the client's bytes to end.
        start(a);
        stcp::UniqueFd plain = testutil::connectTo("127.0.0.1", port);
        testutil::sendText(plain.get(), "GET / HTTP/1.0\r\n\r\n");
        finish(a);
        EXPECT_EQ(errorOf(a), 28u);
        // A refused accept still fills in the address, so the program can tell whom it turned
        // away.
        EXPECT_EQ(std::string(a->hSocket.sRemoteIP), "127.0.0.1");
    }
    // A TLS client without a certificate.
    {
        Accept* a = acceptBlock(l->hSocket);
        start(a);
        // The client gets no certificate option, although the server's context has a CA and asks
        // for one. In TLS 1.3 the client may count the handshake as done before the server
        // refuses, so the result is checked on the accept.
        OpensslPeer client(
            {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile", pki.caFile});
        finish(a);
        EXPECT_EQ(errorOf(a), 23u) << log();
    }
    EXPECT_TRUE(logged("TLS accept of 127.0.0.1")) << log();
}

TEST_F(TlsBlocks, AnApplicationEventCutsAHandshakeShortAndForgetsTheContexts) {
    ASSERT_EQ(context(trusting(1)), 0u);
    const unsigned short port = testutil::freePort();
    stcp::UniqueFd listener = testutil::listenOn("127.0.0.1", port);
    auto* c = make<ConnectMain>("fb_sockettlsconnect__main");
    setText(c->sIPAddress, "127.0.0.1");
    c->udiPort = port;
    // With 60 s to wait, an end within the 10 s below does not come from the time-out but from the
    // event.
    c->udiTimeout = 60000;
    c->udiContext = 1;
    start(c);
    // The listener never answers, so a thread waiting in poll shows that the handshake is under
    // way; an event sent earlier could miss it.
    ASSERT_TRUE(testutil::waitUntil([] { return testutil::threadsWaitingInPoll() >= 1; }));
    // xExecute goes FALSE first: after the event the next call with TRUE
    // would be a new rising edge, whose operation would write the outputs read here.
    task.sync([&] { c->xExecute = 0; });
    const auto before = Clock::now();
    download();
    finish(c, 10s);
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_EQ(c->xError, 1);
    // 20 is the answer for a number never made, so context 1 has to be made anew after a download.
    EXPECT_EQ(errorOf(connect(port, 1)), 20u) << "the context went with the download";
}

} // namespace
