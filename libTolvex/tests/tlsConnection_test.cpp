// TLS on the socket layer: TlsContext, the handshake of TcpClient and
// TcpServer, and the connections' transfers over it, against `openssl
// s_server`/`s_client` and hostile plain peers on loopback. The certificates
// are made once for the program (tlsPki).
#include "netTestUtil.h"
#include "opensslPeer.h"
#include "socket/cancelSignal.h"
#include "socket/connection.h"
#include "socket/frameRule.h"
#include "socket/tcpClient.h"
#include "socket/tcpServer.h"
#include "socket/tlsContext.h"
#include "tlsPki.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace stcp;
using namespace testutil;
using testpeer::OpensslPeer;
using Clock = std::chrono::steady_clock;

namespace {

// The key argument for calls on a TcpClient. Calls on a TcpServer pass the "ip:port" text kept in
// Pair::key instead.
const std::string kNoKey;

// Records a failure with its reason but still returns, handing a null context on. An ASSERT is not
// possible here, as it would need a function returning void.
std::shared_ptr<const TlsContext> makeContext(const TlsSettings& settings) {
    TlsFailure failure;
    auto context = TlsContext::create(settings, &failure);
    EXPECT_TRUE(context) << failure.reason;
    return context;
}

// Settings for an end that checks its peer against this CA and shows no certificate of its own;
// the other fields keep their defaults.
TlsSettings trusting(const std::string& ca) {
    TlsSettings settings;
    settings.caFile = ca;
    return settings;
}

// Settings for an end that shows a certificate. On a server the CA decides whether clients are
// checked too: with it, a client without a certificate is refused (MutualTlsChecksTheClient);
// without it, such a client is let in (OpensslClientTalksToOurServer).
TlsSettings presenting(const testpki::Pair& pair, const std::string& ca = {}) {
    TlsSettings settings;
    settings.certFile = pair.cert;
    settings.keyFile = pair.key;
    settings.caFile = ca;
    return settings;
}

// The key must fit into psk.key, which is not resized here; length tells how many of its bytes
// count, for instance 3 for {1, 2, 3}.
PresharedKey pskOf(const std::string& identity, const std::vector<unsigned char>& key) {
    PresharedKey psk;
    psk.identity = identity;
    std::copy(key.begin(), key.end(), psk.key.begin());
    psk.length = key.size();
    return psk;
}

std::string text(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// An s_server on a free port that has started listening.
struct Server {
    unsigned short port;
    std::unique_ptr<OpensslPeer> peer;
};
// Waits for the "ACCEPT" that s_server prints once it listens. Without the wait a test could
// connect too early and be refused by the kernel instead of reaching the handshake.
Server startServer(std::vector<std::string> extra) {
    Server s{freePort(), nullptr};
    s.peer = std::make_unique<OpensslPeer>(testpeer::serverArgs(s.port, std::move(extra)));
    EXPECT_TRUE(s.peer->waitFor("ACCEPT")) << s.peer->output();
    return s;
}

// ---- the client's check of the server, a table ---------------------------

struct ClientCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // A function and not the pair itself: the table is built before the tests run, and this way
    // testpki::get() is called from the test body.
    const testpki::Pair& (*serverPair)();
    std::string (*caFile)();
    std::string expectedName;
    // False lets the handshake succeed whatever the certificate is worth, and TlsInfo::verified
    // must then be false as well.
    bool verify;
    TlsError expected;
};

std::string testCa() {
    return testpki::get().caFile;
}
// A CA that did not issue the server's certificate, so a sound certificate still ends as
// NotTrusted.
std::string otherCa() {
    return testpki::get().otherCaFile;
}
const testpki::Pair& serverPair() {
    return testpki::get().server;
}
const testpki::Pair& expiredPair() {
    return testpki::get().expired;
}
const testpki::Pair& notYetPair() {
    return testpki::get().notYetValid;
}
const testpki::Pair& wrongNamePair() {
    return testpki::get().wrongName;
}
const testpki::Pair& selfSignedPair() {
    return testpki::get().selfSigned;
}

class ClientChecks : public ::testing::TestWithParam<ClientCase> {};

// Starts an s_server with the row's certificate, connects with the row's CA and name, and compares
// the outcome. The error is compared for both outcomes; after that a success must describe the
// session and a refusal must leave nothing behind.
TEST_P(ClientChecks, HandshakeEndsAsTheCertificateDeserves) {
    const ClientCase& c = GetParam();
    const auto& pair = c.serverPair();
    Server server = startServer({"-cert", pair.cert, "-key", pair.key});
    TlsSettings settings = trusting(c.caFile());
    settings.verifyPeer = c.verify;
    auto context = makeContext(settings);
    TcpClient client;
    TlsFailure failure;
    const TcpState state =
        client.connectTls("127.0.0.1", server.port, 5000, context, c.expectedName, &failure);
    EXPECT_EQ(failure.error, c.expected) << failure.reason;
    if (c.expected == TlsError::None) {
        // Stops here on a failed connect, since the session details below need a connection.
        ASSERT_EQ(state, TcpState::Connected) << failure.reason;
        TlsInfo info;
        ASSERT_TRUE(client.tlsInfo(kNoKey, &info));
        EXPECT_EQ(info.verified, c.verify);
        // Holds for the unchecked rows too: the subject is reported even when nobody verified it.
        // A search is used so that other parts of the subject do not matter.
        EXPECT_NE(info.peerSubject.find("CN=plc.test"), std::string::npos) << info.peerSubject;
        EXPECT_FALSE(info.cipher.empty());
        // 0x0304 is the protocol's own number for TLS 1.3, which two ends without a version limit
        // settle on.
        EXPECT_EQ(info.version, 0x0304u);
    } else {
        EXPECT_EQ(state, TcpState::Disconnected);
        // The TCP connection was already up when the certificate was refused, so the client has to
        // give the socket back itself.
        EXPECT_FALSE(client.holdsSocket());
        EXPECT_FALSE(failure.reason.empty());
    }
}

// NameMismatch is reached from two sides: OtherName asks a good certificate for a name it lacks,
// while WrongAddress shows a certificate that does not cover 127.0.0.1. The last two rows repeat
// refused certificates with the check off and must connect.
INSTANTIATE_TEST_SUITE_P(
    Certificates, ClientChecks,
    ::testing::Values(
        ClientCase{"ByAddress", serverPair, testCa, "", true, TlsError::None},
        ClientCase{"ByName", serverPair, testCa, "plc.test", true, TlsError::None},
        ClientCase{"OtherName", serverPair, testCa, "wrong.test", true, TlsError::NameMismatch},
        // An address given as the name is checked against the certificate's addresses.
        ClientCase{"AddressAsName", serverPair, testCa, "127.0.0.1", true, TlsError::None},
        ClientCase{"OtherAddressAsName", serverPair, testCa, "127.0.0.9", true,
                   TlsError::NameMismatch},
        ClientCase{"Expired", expiredPair, testCa, "", true, TlsError::Expired},
        ClientCase{"NotYetValid", notYetPair, testCa, "", true, TlsError::NotYetValid},
        ClientCase{"WrongAddress", wrongNamePair, testCa, "", true, TlsError::NameMismatch},
        ClientCase{"SelfSigned", selfSignedPair, testCa, "", true, TlsError::NotTrusted},
        ClientCase{"ChainFromAnotherCa", serverPair, otherCa, "", true, TlsError::NotTrusted},
        ClientCase{"SelfSignedUnchecked", selfSignedPair, testCa, "", false, TlsError::None},
        ClientCase{"ExpiredUnchecked", expiredPair, testCa, "", false, TlsError::None}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- contexts that cannot be made ------------------------------------------

struct ContextCase {
    const char* name;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    TlsSettings (*settings)();
    TlsError expected;
};

class ContextRefusals : public ::testing::TestWithParam<ContextCase> {};

// No peer is involved: a context that cannot be made must come back as null with both an error and
// a reason, before a socket is opened.
TEST_P(ContextRefusals, SayWhy) {
    TlsFailure failure;
    EXPECT_FALSE(TlsContext::create(GetParam().settings(), &failure));
    EXPECT_EQ(failure.error, GetParam().expected) << failure.reason;
    EXPECT_FALSE(failure.reason.empty());
}

// Two kinds of refusal: FileUnreadable for files that are missing, of the wrong sort or do not fit
// together, and InputRefused for settings that are incomplete in themselves.
INSTANTIATE_TEST_SUITE_P(
    Settings, ContextRefusals,
    ::testing::Values(ContextCase{"MissingCaFile",
                                  [] { return trusting(testpki::get().missingFile); },
                                  TlsError::FileUnreadable},
                      ContextCase{"CaFileNoPem",
                                  [] { return trusting(testpki::get().garbageFile); },
                                  TlsError::FileUnreadable},
                      // A pipe would hold the worker in open() for ever.
                      ContextCase{"CaFileIsAPipe", [] { return trusting(testpki::get().fifoFile); },
                                  TlsError::FileUnreadable},
                      ContextCase{"KeyIsAPipe",
                                  [] {
                                      TlsSettings s = presenting(testpki::get().server);
                                      // Starts from a pair that works and replaces one field, so
                                      // the refusal can come from that field alone.
                                      s.keyFile = testpki::get().fifoFile;
                                      return s;
                                  },
                                  TlsError::FileUnreadable},
                      ContextCase{"MissingCertificate",
                                  [] {
                                      TlsSettings s = presenting(testpki::get().server);
                                      s.certFile = testpki::get().missingFile;
                                      return s;
                                  },
                                  TlsError::FileUnreadable},
                      ContextCase{"KeyOfAnotherCertificate",
                                  [] {
                                      TlsSettings s = presenting(testpki::get().server);
                                      // Both files can be read and parsed; they just do not belong
                                      // together. That is still reported as FileUnreadable.
                                      s.keyFile = testpki::get().client.key;
                                      return s;
                                  },
                                  TlsError::FileUnreadable},
                      ContextCase{"KeyIsNoKey",
                                  [] {
                                      TlsSettings s = presenting(testpki::get().server);
                                      s.keyFile = testpki::get().garbageFile;
                                      return s;
                                  },
                                  TlsError::FileUnreadable},
                      ContextCase{"CertificateWithoutKey",
                                  [] {
                                      TlsSettings s = presenting(testpki::get().server);
                                      // The certificate stays set, so this is half a pair and not
                                      // a context without a certificate, which trusting() shows to
                                      // be allowed.
                                      s.keyFile.clear();
                                      return s;
                                  },
                                  TlsError::InputRefused},
                      ContextCase{"PskWithoutIdentity",
                                  [] {
                                      TlsSettings s;
                                      s.psk = pskOf("", {1, 2, 3});
                                      return s;
                                  },
                                  TlsError::InputRefused}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- our own server and client, with every transfer -----------------------

struct Pair {
    // Both ends are owned here, so the connection lasts as long as the test holds the Pair.
    std::shared_ptr<TcpServer> server;
    std::shared_ptr<TcpClient> client;
    std::string key; // the client as the server names it
};

// Joins a TcpServer and a TcpClient over loopback. Each end of a handshake waits for the other's
// messages, so the accept runs on a second thread while this one connects. If the accept failed,
// the key is empty, which callers check before they use it.
Pair connectedPair(const TlsSettings& serverSettings, const TlsSettings& clientSettings) {
    Pair p;
    p.server = std::make_shared<TcpServer>();
    p.server->setTls(makeContext(serverSettings));
    const unsigned short port = freePort();
    // Listening comes before the connect: the kernel then queues the client even if the accepting
    // thread has not started yet.
    EXPECT_EQ(p.server->listenTcp("127.0.0.1", port, 0), TcpState::Listening);
    auto accepted = std::async(std::launch::async, [&] {
        char ip[16] = {};
        unsigned short peerPort = 0;
        TlsFailure failure;
        const TcpState state = p.server->accept(ip, peerPort, 5000, {}, &failure);
        EXPECT_EQ(failure.error, TlsError::None) << failure.reason;
        return state == TcpState::Connected ? std::string(ip) + ":" + std::to_string(peerPort)
                                            : std::string();
    });
    p.client = std::make_shared<TcpClient>();
    TlsFailure failure;
    EXPECT_EQ(
        p.client->connectTls("127.0.0.1", port, 5000, makeContext(clientSettings), "", &failure),
        TcpState::Connected)
        << failure.reason;
    // Also waits for the accepting thread, which uses p and port by reference and so must be done
    // before this function returns.
    p.key = accepted.get();
    return p;
}

TEST(TlsConnections, CarryBytesBothWaysFramedAndWhole) {
    Pair p = connectedPair(presenting(testpki::get().server), trusting(testpki::get().caFile));
    ASSERT_FALSE(p.key.empty());
    // 1 MiB of every byte value, more than one record and more than the socket holds.
    std::vector<unsigned char> big(1 << 20);
    // As 7 is odd, the low byte runs through all 256 values before it repeats: i = 36 gives 252
    // and i = 37 gives 259, cut to 3. A lost or doubled byte shifts the pattern and shows in the
    // comparison.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<unsigned char>(i * 7);
    }
    // Sent from another thread, because the send blocks once the socket's buffers are full and
    // goes on only as the server reads below.
    auto sent = std::async(std::launch::async, [&] {
        return p.client->sendData(big.data(), big.size(), 5000, kNoKey);
    });
    std::vector<unsigned char> got;
    while (got.size() < big.size()) {
        DataStatus status;
        // One receive may return less than asked for. Asking for just the remainder makes the loop
        // end at exactly 1048576 bytes.
        auto part = p.server->receiveData(big.size() - got.size(), &status, 5000, p.key);
        ASSERT_EQ(status, DataStatus::Ok);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sent.get(), DataStatus::Ok);
    EXPECT_EQ(got, big);

    // Messages split across records and reads; the rest stays for a plain receive.
    FrameRule lines;
    // Only the first delimiterLength bytes of the array count, here the newline.
    lines.delimiter = {'\n', 0, 0, 0};
    lines.delimiterLength = 1;
    lines.limit = 64;
    // The first piece ends message one and begins two, the second ends two and begins three, and
    // the last ends three and leaves "rest" without a delimiter.
    const std::string pieces[] = {"one\ntw", "o\nthr", "ee\nrest"};
    for (const auto& piece : pieces) {
        ASSERT_EQ(p.server->sendData(piece.data(), piece.size(), 2000, p.key), DataStatus::Ok);
    }
    // The delimiter is delivered as part of the message.
    for (const char* expected : {"one\n", "two\n", "three\n"}) {
        std::vector<unsigned char> message;
        ASSERT_EQ(p.client->receiveFrame(lines, &message, 2000, kNoKey), FrameStatus::Ok);
        EXPECT_EQ(text(message), expected);
    }
    DataStatus status;
    // Asks for 100 bytes and gets the 4 there are: a receive returns what has arrived and does not
    // wait for the full count.
    EXPECT_EQ(text(p.client->receiveData(100, &status, 2000, kNoKey)), "rest");

    // A time-out with nothing sent, then the peer's close ends a waiting receive.
    p.client->receiveData(10, &status, 20, kNoKey);
    EXPECT_EQ(status, DataStatus::Timeout);
    // Received on another thread so that the close can fall in the middle of the wait.
    auto waiting = std::async(std::launch::async, [&] {
        DataStatus s;
        p.client->receiveData(10, &s, 5000, kNoKey);
        return s;
    });
    // Makes sure the receive is already asleep in poll; otherwise the close could come first and
    // the test would not cover waking it.
    ASSERT_TRUE(waitUntil([] { return threadsWaitingInPoll() >= 1; }));
    EXPECT_TRUE(p.server->closeConnection(p.key));
    // The peer's close is reported as Error, which tells it apart from a receive that ran out of
    // its 5000 ms.
    EXPECT_EQ(waiting.get(), DataStatus::Error);
}

// A receive of no bytes behaves as on a plain connection: a time-out while
// nothing can be read, Error once something can.
TEST(TlsConnections, AReceiveOfNoBytesWaitsAsAPlainOne) {
    Pair p = connectedPair(presenting(testpki::get().server), trusting(testpki::get().caFile));
    DataStatus status;
    // Nothing has been sent, so the wait runs its 30 ms out.
    p.client->receiveData(0, &status, 30, kNoKey);
    EXPECT_EQ(status, DataStatus::Timeout);
    const std::string hello = "x";
    ASSERT_EQ(p.server->sendData(hello.data(), hello.size(), 2000, p.key), DataStatus::Ok);
    // One byte is waiting now, so the same call ends with Error. That neither consumes the byte
    // nor ends the connection, as the next receive shows.
    p.client->receiveData(0, &status, 2000, kNoKey);
    EXPECT_EQ(status, DataStatus::Error);
    EXPECT_EQ(text(p.client->receiveData(10, &status, 2000, kNoKey)), "x") << "still there";
}

TEST(TlsConnections, SendToAClosedPeerFailsWithoutSignal) {
    Pair p = connectedPair(presenting(testpki::get().server), trusting(testpki::get().caFile));
    ASSERT_TRUE(p.server->closeConnection(p.key));
    std::vector<unsigned char> data(64 * 1024, 'x');
    // Starts as Ok so that the loop is entered. Should 50 sends of 64 KiB all succeed, it is still
    // Ok at the end and the test fails.
    DataStatus status = DataStatus::Ok;
    // The reset arrives after a send or two; SIGPIPE would end the test program.
    for (int i = 0; i < 50 && status == DataStatus::Ok; ++i) {
        status = p.client->sendData(data.data(), data.size(), 2000, kNoKey);
    }
    EXPECT_EQ(status, DataStatus::Error);
}

TEST(TlsConnections, MutualTlsChecksTheClient) {
    const auto& pki = testpki::get();
    // With its certificate the client is let in and named.
    {
        // Both ends get the CA, so each checks the other's certificate.
        Pair p =
            connectedPair(presenting(pki.server, pki.caFile), presenting(pki.client, pki.caFile));
        ASSERT_FALSE(p.key.empty());
        TlsInfo info;
        ASSERT_TRUE(p.server->tlsInfo(p.key, &info));
        EXPECT_NE(info.peerSubject.find("CN=plc-client"), std::string::npos) << info.peerSubject;
        EXPECT_TRUE(info.verified);
    }
    // Without one (s_client here) it is refused at the accept.
    auto server = std::make_shared<TcpServer>();
    server->setTls(makeContext(presenting(pki.server, pki.caFile)));
    const unsigned short port = freePort();
    ASSERT_EQ(server->listenTcp("127.0.0.1", port, 0), TcpState::Listening);
    // s_client gets the CA but no certificate, so what the server objects to is the missing client
    // certificate. It starts after the listen, as it connects at once.
    OpensslPeer peer(
        {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile", pki.caFile});
    char ip[16];
    unsigned short peerPort = 0;
    TlsFailure failure;
    // Under TLS 1.3 a client finishes its side before the server has judged its certificate, so
    // the server's result is the one to check.
    EXPECT_EQ(server->accept(ip, peerPort, 5000, {}, &failure), TcpState::Disconnected);
    EXPECT_EQ(failure.error, TlsError::NotTrusted) << failure.reason;
    // A refused peer must not stay behind in the server's list of connections.
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST(TlsConnections, OpensslClientTalksToOurServer) {
    const auto& pki = testpki::get();
    auto server = std::make_shared<TcpServer>();
    server->setTls(makeContext(presenting(pki.server)));
    const unsigned short port = freePort();
    ASSERT_EQ(server->listenTcp("127.0.0.1", port, 0), TcpState::Listening);
    // With -verify_return_error s_client gives up on a certificate it cannot verify, where it
    // would otherwise carry on. With -quiet its output is free of session details, and typed lines
    // are not taken as commands.
    OpensslPeer peer({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                      pki.caFile, "-verify_return_error", "-quiet"});
    char ip[16];
    unsigned short peerPort = 0;
    ASSERT_EQ(server->accept(ip, peerPort, 5000), TcpState::Connected);
    const std::string key = std::string(ip) + ":" + std::to_string(peerPort);
    const std::string hello = "hello from the PLC\n";
    ASSERT_EQ(server->sendData(hello.data(), hello.size(), 2000, key), DataStatus::Ok);
    EXPECT_TRUE(peer.waitFor("hello from the PLC")) << peer.output();
    ASSERT_TRUE(peer.write("ping\n"));
    DataStatus status;
    EXPECT_EQ(text(server->receiveData(100, &status, 5000, key)), "ping\n");
    // Our close sends close_notify: s_client ends on its own.
    EXPECT_TRUE(server->closeConnection(key));
    EXPECT_EQ(peer.waitExit(), 0) << peer.output();
}

TEST(TlsConnections, PreSharedKeys) {
    // The same eight bytes as the hex text given to s_server below; the two must be changed
    // together.
    const std::vector<unsigned char> key = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81};
    // Both versions are tried because pre-shared keys work differently in them: TLS 1.2 has cipher
    // suites of its own for them, TLS 1.3 an extension in the hello.
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        // With -nocert the server has no certificate to fall back on, so a connection proves that
        // the key was used.
        Server server =
            startServer({"-nocert", "-psk", "1a2b3c4d5e6f7081", "-psk_identity", "plc-7", version});
        TlsSettings settings;
        settings.psk = pskOf("plc-7", key);
        TcpClient client;
        TlsFailure failure;
        ASSERT_EQ(
            client.connectTls("127.0.0.1", server.port, 5000, makeContext(settings), "", &failure),
            TcpState::Connected)
            << failure.reason << server.peer->output();
        TlsInfo info;
        ASSERT_TRUE(client.tlsInfo(kNoKey, &info));
        EXPECT_TRUE(info.psk);
        // Knowing the key is what proves the peer here, so the session counts as verified although
        // there is no certificate and hence no subject.
        EXPECT_TRUE(info.verified);
        EXPECT_TRUE(info.peerSubject.empty());
    }
    // Our own server with the key alone, and our client.
    {
        TlsSettings both;
        both.psk = pskOf("plc-7", key);
        Pair p = connectedPair(both, both);
        ASSERT_FALSE(p.key.empty());
        TlsInfo info;
        ASSERT_TRUE(p.server->tlsInfo(p.key, &info));
        EXPECT_TRUE(info.psk);
        EXPECT_TRUE(info.verified);
    }
    Server server = startServer({"-nocert", "-psk", "1a2b3c4d5e6f7081", "-psk_identity", "plc-7"});
    TlsSettings wrong;
    // Same identity and same length as the server's key, so the bytes of the key are the one thing
    // that differs.
    wrong.psk = pskOf("plc-7", {1, 2, 3, 4, 5, 6, 7, 8});
    TcpClient client;
    TlsFailure failure;
    EXPECT_EQ(client.connectTls("127.0.0.1", server.port, 5000, makeContext(wrong), "", &failure),
              TcpState::Disconnected);
    EXPECT_EQ(failure.error, TlsError::PskRefused) << failure.reason;
}

// ---- hostile peers ------------------------------------------------------------

TEST(TlsHostilePeers, PlainBytesInsteadOfAHandshake) {
    // A plain server that answers the client's hello with text.
    const std::uint16_t port = freePort();
    UniqueFd listener = listenOn("127.0.0.1", port);
    // The listener exists before this thread starts, so the connect below cannot come too early.
    auto plain = std::async(std::launch::async, [&] {
        UniqueFd peer = acceptOne(listener.get());
        sendText(peer.get(), "HTTP/1.0 400 Bad Request\r\n\r\n");
        // Keeps the socket open until the client closes its end, so the client judges the text it
        // received and not a connection cut by the peer.
        seesClose(peer.get());
    });
    TcpClient client;
    TlsFailure failure;
    EXPECT_EQ(client.connectTls("127.0.0.1", port, 5000,
                                makeContext(trusting(testpki::get().caFile)), "", &failure),
              TcpState::Disconnected);
    EXPECT_EQ(failure.error, TlsError::NoTls) << failure.reason;
    // Must come before plain.get(), because that thread is waiting to see the client's end closed.
    client.closeClient();
    plain.get();

    // A plain client at our server.
    auto server = std::make_shared<TcpServer>();
    server->setTls(makeContext(presenting(testpki::get().server)));
    const unsigned short serverPort = freePort();
    ASSERT_EQ(server->listenTcp("127.0.0.1", serverPort, 0), TcpState::Listening);
    // The kernel completes this connection from the listen queue, so connecting and sending before
    // the accept needs no second thread.
    UniqueFd talker = connectTo("127.0.0.1", serverPort);
    sendText(talker.get(), "GET / HTTP/1.0\r\n\r\n");
    char ip[16];
    unsigned short peerPort = 0;
    TlsFailure serverFailure;
    EXPECT_EQ(server->accept(ip, peerPort, 5000, {}, &serverFailure), TcpState::Disconnected);
    EXPECT_EQ(serverFailure.error, TlsError::NoTls) << serverFailure.reason;
    // The refused client must see its connection closed and not be left hanging.
    EXPECT_TRUE(seesClose(talker.get()));
}

TEST(TlsHostilePeers, APeerThatStopsHalfWayEndsWithTheTimeOut) {
    // Takes the client's hello and says nothing more.
    const std::uint16_t port = freePort();
    // Nobody accepts on this socket: the kernel completes the TCP connection by itself, so
    // connecting works and the hello stays unanswered.
    UniqueFd listener = listenOn("127.0.0.1", port);
    TcpClient client;
    TlsFailure failure;
    const auto start = Clock::now();
    EXPECT_EQ(client.connectTls("127.0.0.1", port, 200,
                                makeContext(trusting(testpki::get().caFile)), "", &failure),
              TcpState::Disconnected);
    // Only the lower bound is checked, which shows that the client waited its full 200 ms; an
    // upper bound could fail on a busy machine.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(failure.error, TlsError::Timeout) << failure.reason;

    // A client that connects and never says hello.
    auto server = std::make_shared<TcpServer>();
    server->setTls(makeContext(presenting(testpki::get().server)));
    const unsigned short serverPort = freePort();
    ASSERT_EQ(server->listenTcp("127.0.0.1", serverPort, 0), TcpState::Listening);
    // Has to stay open until the accept returns, since closing it would end the handshake before
    // the time-out does.
    UniqueFd silent = connectTo("127.0.0.1", serverPort);
    char ip[16];
    unsigned short peerPort = 0;
    TlsFailure serverFailure;
    EXPECT_EQ(server->accept(ip, peerPort, 200, {}, &serverFailure), TcpState::Disconnected);
    EXPECT_EQ(serverFailure.error, TlsError::Timeout) << serverFailure.reason;
}

TEST(TlsHostilePeers, ACancelCutsAHandshakeShort) {
    const std::uint16_t port = freePort();
    UniqueFd listener = listenOn("127.0.0.1", port);
    auto cancel = CancelSignal::create();
    ASSERT_TRUE(cancel);
    // The signal is handed over at construction, and raising it later from this thread reaches the
    // connect running on the other one.
    TcpClient client(cancel);
    auto context = makeContext(trusting(testpki::get().caFile));
    auto result = std::async(std::launch::async, [&] {
        TlsFailure failure;
        // The 60 s allowed here are far beyond the 10 s waited below, so a connect that ends in
        // time was ended by the signal and not by its own time-out.
        client.connectTls("127.0.0.1", port, 60000, context, "", &failure);
        return failure.error;
    });
    // Raises the signal only once the connecting thread sleeps in poll, so that a handshake under
    // way is cut short and not one that has yet to begin.
    ASSERT_TRUE(waitUntil([] { return threadsWaitingInPoll() >= 1; }));
    cancel->raise();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), TlsError::Cancelled);
}

} // namespace
