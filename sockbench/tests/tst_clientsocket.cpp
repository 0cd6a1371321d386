/*
 * Runs the client socket against a listener on the loopback address and checks what it raises, and
 * when. In most tests a ClientLog is wired to the client's callbacks and turns them into a list of
 * event names, so that order and number can be compared with plain string lists. Connections,
 * refusals and closes by the peer arrive through the event loop and are waited for with the QTRY
 * macros. Results that must be there when a call returns, such as the disconnect raised by Close,
 * are compared without waiting.
 */
#include "failurerecorder.h"
#include "netfixtures.h"
#include "platform/clientsocket.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>

using platform::TClientSocket;
using platform::TCustomWinSocket;
using platform::TErrorEvent;

namespace {

// The callbacks set by Wire keep the log's address, so a wired log must stay where it is and not
// be copied in place of the original.
struct ClientLog {
    QStringList events;
    QByteArray received;
    QList<int> errorCodes;
    QList<TErrorEvent> errorKinds;
    // A code set to zero tells the client that the error has been dealt with. refusedConnection
    // runs both ways: zero gives silence, the untouched code gives an error box.
    bool clearErrors = true;

    void Wire(TClientSocket& client) {
        client.OnConnect = [this](TClientSocket*, TCustomWinSocket*) { events << "connect"; };
        client.OnRead = [this](TClientSocket*, TCustomWinSocket* socket) {
            events << "read";
            received += socket->ReceiveText();
        };
        client.OnDisconnect = [this](TClientSocket*, TCustomWinSocket*) { events << "disconnect"; };
        client.OnError = [this](TClientSocket*, TCustomWinSocket*, TErrorEvent event, int& code) {
            events << "error";
            errorKinds << event;
            errorCodes << code;
            // The code is stored before it is zeroed, so errorCodes holds the real number in both
            // modes.
            if (clearErrors)
                code = 0;
        };
    }
};

// A loopback server that keeps the connections it accepts.
struct Peer {
    QTcpServer server;
    QList<QTcpSocket*> accepted;
    Peer() {
        // Port 0 lets the system pick an unused port, which the tests read back with serverPort().
        server.listen(QHostAddress::AnyIPv4, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied. The
            // sockets are children of the server and are destroyed with it.
            while (server.hasPendingConnections())
                accepted << server.nextPendingConnection();
        });
    }
};

} // namespace

class TestClientSocket : public QObject {
    Q_OBJECT
private slots:
    void connectsAndKnowsItsLocalPortAtOnce();
    void connectsToAHostName();
    void readsAndSends();
    void sendBeforeConnectingTakesNothing();
    void peerCloseRaisesDisconnect();
    void closeRaisesDisconnectInsideTheCall();
    void reconnectsAfterClose();
    void refusedConnection_data();
    void refusedConnection();
    void openFailsWithoutAnAddress_data();
    void openFailsWithoutAnAddress();
    void closeWhileConnectingRaisesNothing();
};

void TestClientSocket::connectsAndKnowsItsLocalPortAtOnce() {
    FailureRecorder seams;
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    int marker = 0;
    // Set before Open and compared again once connected: the caller's pointer must survive the
    // connecting.
    client.Socket()->Data = &marker;
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    QVERIFY(client.Active());
    // Read before the event loop has run, so the port must be fixed inside Open. The peer's view
    // of it is compared further down.
    const int localPort = client.Socket()->LocalPort();
    QVERIFY(localPort > 0);
    // Nothing is raised inside Open.
    QVERIFY(log.events.isEmpty());

    QTRY_COMPARE(log.events, QStringList{"connect"});
    // The client's connect event and the server's accept are separate steps in the event loop, so
    // one does not prove the other.
    QTRY_COMPARE(peer.accepted.size(), 1);
    QCOMPARE(int(peer.accepted[0]->peerPort()), localPort);
    QCOMPARE(client.Socket()->LocalPort(), localPort);
    QCOMPARE(client.Socket()->RemoteAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(client.Socket()->RemotePort(), int(peer.server.serverPort()));
    QVERIFY(client.Socket()->Connected());
    QCOMPARE(client.Socket()->Data, &marker);
    QVERIFY(client.Open()); // already active: nothing new
    QCOMPARE(log.events, QStringList{"connect"});
    QVERIFY(seams.boxes.isEmpty());
}

void TestClientSocket::connectsToAHostName() {
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    // The name may also stand for the IPv6 loopback, but the peer listens on IPv4 only, so the
    // lookup has to end at 127.0.0.1.
    client.SetHost(QStringLiteral("localhost"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    QTRY_COMPARE(log.events, QStringList{"connect"});
    QCOMPARE(client.Socket()->RemoteAddress(), QStringLiteral("127.0.0.1"));
}

void TestClientSocket::readsAndSends() {
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    QTRY_COMPARE(peer.accepted.size(), 1);
    QTRY_VERIFY(client.Socket()->Connected());

    // The length is given because the second byte is NUL, where a plain C string would end: 3
    // control bytes and 16 characters make 19.
    const QByteArray toClient("\x01\x00\x02 from the server", 19);
    peer.accepted[0]->write(toClient);
    // TCP may deliver the text in pieces. The log appends each read, so the wait is for the whole
    // rather than for one event.
    QTRY_COMPARE(log.received, toClient);

    QByteArray atServer;
    connect(peer.accepted[0], &QIODevice::readyRead, this,
            [&] { atServer += peer.accepted[0]->readAll(); });
    QCOMPARE(client.Socket()->SendText("abcabcabc"), 9);
    QTRY_COMPARE(atServer, QByteArray("abcabcabc"));
}

void TestClientSocket::sendBeforeConnectingTakesNothing() {
    TClientSocket client;
    QCOMPARE(client.Socket()->SendText("x"), 0);
    Peer peer;
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    // The attempt starts from the event loop, so the connection is not up yet.
    QVERIFY(!client.Socket()->Connected());
    QCOMPARE(client.Socket()->SendText("x"), 0);
}

void TestClientSocket::peerCloseRaisesDisconnect() {
    FailureRecorder seams;
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    QTRY_COMPARE(peer.accepted.size(), 1);
    QTRY_COMPARE(log.events, QStringList{"connect"});
    // disconnectFromHost first sends what is still waiting to be written, so the text reaches the
    // client ahead of the end of the stream.
    peer.accepted[0]->write("bye");
    peer.accepted[0]->disconnectFromHost();
    // Counted instead of comparing the whole list, because the number of read events before it is
    // not fixed.
    QTRY_COMPARE(log.events.count("disconnect"), 1);
    QCOMPARE(log.received, QByteArray("bye"));
    QVERIFY(!client.Active());
    QVERIFY(!log.events.contains("error"));
    QVERIFY(seams.boxes.isEmpty());
}

void TestClientSocket::closeRaisesDisconnectInsideTheCall() {
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    QTRY_COMPARE(peer.accepted.size(), 1);
    QTRY_COMPARE(log.events, QStringList{"connect"});
    QCOMPARE(client.Socket()->SendText("queued before close"), 19);
    client.Close();
    // Compared without waiting: the event loop gets no turn between Close and this line, so the
    // disconnect must come from inside Close.
    QCOMPARE(log.events, (QStringList{"connect", "disconnect"}));
    QVERIFY(!client.Active());
    client.Close();
    QCOMPARE(log.events.size(), 2);

    // What was handed over before the close still arrives, then the end.
    QByteArray atServer;
    QTcpSocket* accepted = peer.accepted[0];
    connect(accepted, &QIODevice::readyRead, this, [&] { atServer += accepted->readAll(); });
    QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
    // Data that came in before readyRead was connected may bring no further signal, so the rest is
    // fetched here after the end was seen.
    atServer += accepted->readAll();
    QCOMPARE(atServer, QByteArray("queued before close"));
}

void TestClientSocket::reconnectsAfterClose() {
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    int marker = 0;
    client.Socket()->Data = &marker;
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    // After round n the log must hold n connects and n disconnects, so a lost or doubled event
    // shows up in the round where it happens.
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(client.Open());
        QTRY_COMPARE(log.events.count("connect"), round);
        client.Close();
        QCOMPARE(log.events.count("disconnect"), round);
    }
    QTRY_COMPARE(peer.accepted.size(), 3);
    QCOMPARE(client.Socket()->Data, &marker);
}

void TestClientSocket::refusedConnection_data() {
    QTest::addColumn<bool>("cleared");
    QTest::newRow("error cleared: silent") << true;
    QTest::newRow("not cleared: error box") << false;
}

void TestClientSocket::refusedConnection() {
    QFETCH(bool, cleared);
    FailureRecorder seams;
    const quint16 closedPort = FreeTcpPort();
    TClientSocket client;
    ClientLog log;
    log.clearErrors = cleared;
    log.Wire(client);
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(closedPort);
    // Open reports success even though nobody listens: the refusal only comes later, as an event.
    QVERIFY(client.Open());
    QVERIFY(log.events.isEmpty());
    QTRY_COMPARE(log.events, QStringList{"error"});
    QTRY_VERIFY(!client.Active());
    QCOMPARE(log.errorCodes, QList<int>{ECONNREFUSED});
    QCOMPARE(log.errorKinds, QList<TErrorEvent>{TErrorEvent::eeConnect});
    if (cleared)
        QVERIFY(seams.boxes.isEmpty());
    else
        QCOMPARE(seams.Errors(),
                 QStringList{QStringLiteral("Asynchronous socket error %1").arg(ECONNREFUSED)});
    QVERIFY(seams.Messages().isEmpty());
    // No disconnect for a connection that never came up.
    QTest::qWait(50);
    QCOMPARE(log.events, QStringList{"error"});
}

void TestClientSocket::openFailsWithoutAnAddress_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("   ");
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
    // network.
    QTest::newRow("unknown name") << QStringLiteral("no-such-host.invalid");
}

void TestClientSocket::openFailsWithoutAnAddress() {
    QFETCH(QString, host);
    FailureRecorder seams;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    client.SetHost(host);
    client.SetPort(80);
    QVERIFY(!client.Open());
    QVERIFY(!client.Active());
    // Gives the event loop a short turn, so that an event raised late by the failed Open would be
    // caught.
    QTest::qWait(20);
    QVERIFY(log.events.isEmpty());
    QVERIFY(seams.boxes.isEmpty());
}

void TestClientSocket::closeWhileConnectingRaisesNothing() {
    Peer peer;
    TClientSocket client;
    ClientLog log;
    log.Wire(client);
    client.SetHost(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.server.serverPort());
    QVERIFY(client.Open());
    client.Close(); // before the attempt has even started
    QVERIFY(!client.Active());
    // Long enough for a loopback attempt to arrive, had Close left one pending; the peer's empty
    // list then shows that none was made.
    QTest::qWait(100);
    QVERIFY(log.events.isEmpty());
    QCOMPARE(peer.accepted.size(), 0);
}

QTEST_MAIN(TestClientSocket)
#include "tst_clientsocket.moc"
