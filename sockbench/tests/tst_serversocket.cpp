#include "failurerecorder.h"
#include "netfixtures.h"
#include "platform/serversocket.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <netinet/in.h>

using platform::TCustomWinSocket;
using platform::TErrorEvent;
using platform::TServerSocket;

namespace {

// Events of one server, in order, as short texts.
struct EventLog {
    QStringList events;
    // A QPointer turns null when its socket object is deleted, so a test can watch for the
    // deletion without touching a dangling pointer. Entries are never removed, so an index keeps
    // meaning the same connection.
    QList<QPointer<TCustomWinSocket>> connections;
    QByteArray received;

    // The handlers capture this log by address, so no event may reach them once the log is gone.
    // Several tests declare the log after the server and thus destroy it first, which depends on
    // the server's destructor raising no disconnect event.
    void Wire(TServerSocket& server) {
        server.OnClientConnect = [this](TServerSocket*, TCustomWinSocket* socket) {
            events << QStringLiteral("connect");
            connections << socket;
        };
        // TCP keeps no message boundaries, so the bytes of one write can arrive over several read
        // events. They are joined here, and tests compare the total rather than single events.
        server.OnClientRead = [this](TServerSocket*, TCustomWinSocket* socket) {
            events << QStringLiteral("read");
            received += socket->ReceiveText();
        };
        server.OnClientDisconnect = [this](TServerSocket*, TCustomWinSocket*) {
            events << QStringLiteral("disconnect");
        };
    }
};

} // namespace

class TestServerSocket : public QObject {
    Q_OBJECT
private slots:
    void listensOnEveryIPv4AddressWithTheLongestQueue();
    void openFailsOnATakenPort();
    void acceptsAndReportsAddresses();
    void readsAllWaitingBytes();
    void sendsBytes();
    void peerCloseRaisesCloseAndFreesLater();
    void closeRaisesCloseEventInsideTheCall();
    void closedConnectionStaysListedUntilTheLoopIsOver();
    void sendThenCloseDeliversEverything();
    void serverCloseClosesItsConnections();
    void failedAcceptIsReportedAndAcceptingResumes_data();
    void failedAcceptIsReportedAndAcceptingResumes();
    void destroyingTheServerDropsConnectionsSilently();
};

// Compares the socket with what the kernel reports, since neither the bound address nor the queue
// length can be asked from the server object here.
void TestServerSocket::listensOnEveryIPv4AddressWithTheLongestQueue() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    server.SetPort(port);
    QVERIFY(server.Open());
    QVERIFY(server.Active());
    // Opening an open server counts as success and must not try to bind the port a second time,
    // which would fail.
    QVERIFY(server.Open()); // already open

    // The kernel's view: ss shows the listen queue in Send-Q.
    QProcess ss;
    // The options ask for listening TCP sockets with numeric ports and no header line. The filter
    // on the source port leaves just this server's line.
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(port)});
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        QSKIP("ss is not available");
    const QString line = QString::fromLocal8Bit(ss.readAllStandardOutput()).simplified();
    const QStringList fields = line.split(u' ');
    QVERIFY2(fields.size() >= 4, qPrintable(line));
    // The system's maximum, so that a burst of peers never overflows a short
    // queue.
    QFile maximum(QStringLiteral("/proc/sys/net/core/somaxconn"));
    QVERIFY(maximum.open(QIODevice::ReadOnly));
    QCOMPARE(fields[2], QString::fromLatin1(maximum.readAll().trimmed()));
    QCOMPARE(fields[3], QStringLiteral("0.0.0.0:%1").arg(port));
}

void TestServerSocket::openFailsOnATakenPort() {
    QTcpServer holder;
    // Port 0 lets the system choose, so the port is certain to be taken when the server tries it.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    TServerSocket server;
    server.SetPort(holder.serverPort());
    QVERIFY(!server.Open());
    QVERIFY(!server.Active());
    // The same object is tried again: a failed Open must leave nothing behind that blocks a later
    // one.
    holder.close();
    QVERIFY(server.Open());
}

void TestServerSocket::acceptsAndReportsAddresses() {
    FailureRecorder seams;
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    int marker = 0;
    // Data is set on the listening socket before opening, so the handler can show that it finds
    // the marker through its sender argument.
    server.Socket()->Data = &marker;
    TServerSocket* sender = nullptr;
    void* senderData = nullptr;
    TCustomWinSocket* accepted = nullptr;
    server.OnClientConnect = [&](TServerSocket* s, TCustomWinSocket* socket) {
        sender = s;
        senderData = s->Socket()->Data;
        accepted = socket;
    };
    server.SetPort(port);
    QVERIFY(server.Open());
    auto peer = ConnectPeer(port);
    QTRY_VERIFY(accepted != nullptr);
    // The server may accept before the peer object has noticed that it is connected. The peer's
    // local port, compared below, is only meaningful after that.
    QVERIFY(peer->waitForConnected(5000) || peer->state() == QAbstractSocket::ConnectedState);

    QCOMPARE(sender, &server);
    QCOMPARE(senderData, &marker);
    QVERIFY(accepted->Connected());
    QCOMPARE(accepted->RemoteAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(accepted->RemotePort(), int(peer->localPort()));
    QCOMPARE(accepted->LocalPort(), int(port));
    QCOMPARE(server.Socket()->ActiveConnections(), 1);
    QCOMPARE(server.Socket()->Connections(0), accepted);
    // With one connection the valid index is 0. One past the end and a negative index both give
    // null instead of failing.
    QVERIFY(!server.Socket()->Connections(1));
    QVERIFY(!server.Socket()->Connections(-1));
    // An accepted connection starts with its own empty Data and does not inherit the marker of the
    // listening socket.
    QVERIFY(accepted->Data == nullptr);
    QVERIFY(seams.boxes.isEmpty());
}

void TestServerSocket::readsAllWaitingBytes() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    server.SetPort(port);
    QVERIFY(server.Open());
    auto peer = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 1);

    // Every byte value, NUL included, arrives unchanged.
    QByteArray sent;
    for (int i = 0; i < 256; ++i)
        sent.append(static_cast<char>(i));
    // With the 256 single values this makes 5256 bytes, which may arrive in more than one read
    // event. That is why the event count is checked as at least one.
    sent += QByteArray(5000, 'x');
    peer->write(sent);
    QTRY_COMPARE(log.received, sent);
    QVERIFY(log.events.count(QStringLiteral("read")) >= 1);
    // Everything was taken by the handler, so another read finds nothing and returns an empty
    // array instead of waiting.
    QCOMPARE(log.connections[0]->ReceiveText(), QByteArray());
}

void TestServerSocket::sendsBytes() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    server.SetPort(port);
    QVERIFY(server.Open());
    auto peer = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 1);
    QByteArray got;
    connect(peer.get(), &QIODevice::readyRead, this, [&] { got += peer->readAll(); });
    // The length is given because the text starts with a NUL, where a C string would end. It is 8:
    // NUL, 0xff, a blank and the five letters. The blank also ends the hex escape.
    QCOMPARE(log.connections[0]->SendText(QByteArray("\x00\xff hello", 8)), 8);
    QCOMPARE(log.connections[0]->SendText(QByteArray()), 0);
    QTRY_COMPARE(got, QByteArray("\x00\xff hello", 8));
}

void TestServerSocket::peerCloseRaisesCloseAndFreesLater() {
    FailureRecorder seams;
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    server.SetPort(port);
    QVERIFY(server.Open());
    auto peer = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 1);
    const QPointer<TCustomWinSocket> connection = log.connections[0];

    peer->write("last words");
    // disconnectFromHost sends what is still buffered before it closes, so data and end of stream
    // can reach the server together. The data must still be reported before the disconnect.
    peer->disconnectFromHost();
    QTRY_COMPARE(log.events.count(QStringLiteral("disconnect")), 1);
    QCOMPARE(log.received, QByteArray("last words"));
    QCOMPARE(log.events.last(), QStringLiteral("disconnect"));
    QTRY_VERIFY(connection.isNull());
    QCOMPARE(server.Socket()->ActiveConnections(), 0);
    // An orderly close is no error.
    QVERIFY(seams.boxes.isEmpty());
    // Counted again after the object is gone, to show that its deletion raised no second
    // disconnect.
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 1);
}

void TestServerSocket::closeRaisesCloseEventInsideTheCall() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    server.SetPort(port);
    QVERIFY(server.Open());
    auto peer = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 1);
    // A plain pointer is enough for the calls below, because deletion waits for the event loop and
    // nothing spins it before the last use.
    TCustomWinSocket* connection = log.connections[0];
    const QString peerAddress = connection->RemoteAddress();

    connection->Close();
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 1);
    QVERIFY(!connection->Connected());
    // The addresses stay readable for the close handling.
    QCOMPARE(connection->RemoteAddress(), peerAddress);
    // A second Close finds the connection closed already and must stay silent, and sending on it
    // takes no bytes.
    connection->Close();
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 1);
    QCOMPARE(connection->SendText("late"), 0);

    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(log.connections[0].isNull());
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 1);
}

void TestServerSocket::closedConnectionStaysListedUntilTheLoopIsOver() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    server.SetPort(port);
    QVERIFY(server.Open());
    auto first = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 1);
    auto second = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 2);

    // Close them by index over a count taken once, as the stop loop does.
    const int count = server.Socket()->ActiveConnections();
    // Indexes must not shift while the loop runs. If closing index 0 removed it at once, the
    // second connection would move to 0, Connections(1) would be null and that connection would
    // stay open.
    for (int i = 0; i < count; ++i) {
        TCustomWinSocket* connection = server.Socket()->Connections(i);
        QVERIFY(connection);
        connection->Close();
        QCOMPARE(server.Socket()->ActiveConnections(), 2);
    }
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 2);
    QTRY_COMPARE(server.Socket()->ActiveConnections(), 0);
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(second->state(), QAbstractSocket::UnconnectedState);
}

void TestServerSocket::sendThenCloseDeliversEverything() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    server.SetPort(port);
    // Answer the first batch and close at once, as a web reply does.
    const QByteArray reply(3 * 1024 * 1024 / 4, 'r');
    // The request is read before the close because Linux resets a TCP connection closed with
    // unread input, and a reset can cost the peer part of the reply. SendText has to take all
    // 786432 bytes in one call, and Close must let those still queued go out.
    server.OnClientRead = [&](TServerSocket*, TCustomWinSocket* socket) {
        socket->ReceiveText();
        QCOMPARE(socket->SendText(reply), reply.size());
        socket->Close();
    };
    QVERIFY(server.Open());
    auto peer = ConnectPeer(port);
    QByteArray got;
    bool closed = false;
    connect(peer.get(), &QIODevice::readyRead, this, [&] { got += peer->readAll(); });
    connect(peer.get(), &QAbstractSocket::disconnected, this, [&] { closed = true; });
    QVERIFY(peer->waitForConnected(5000));
    peer->write("GET / HTTP/1.0\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(closed, 15000);
    // Takes whatever the last readyRead left in the peer's buffer.
    got += peer->readAll();
    QCOMPARE(got.size(), reply.size());
    QCOMPARE(got, reply);
}

void TestServerSocket::serverCloseClosesItsConnections() {
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    server.SetPort(port);
    QVERIFY(server.Open());
    auto first = ConnectPeer(port);
    auto second = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 2);

    server.Close();
    // Checked without spinning the loop: both disconnect events are raised inside Close.
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 2);
    QVERIFY(!server.Active());
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(second->state(), QAbstractSocket::UnconnectedState);

    // Nobody listens any more, and the server can listen again.
    auto refused = ConnectPeer(port);
    QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(refused->error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(server.Open());
    server.Close();
    // Closing a server that is closed already has to be harmless.
    server.Close();
}

void TestServerSocket::failedAcceptIsReportedAndAcceptingResumes_data() {
    QTest::addColumn<bool>("cleared");
    // A peer taken first leaves the listen queue found empty once before
    // accepting fails.
    QTest::addColumn<bool>("earlierPeer");
    QTest::newRow("handler clears the code") << true << false;
    QTest::newRow("no handler clears it") << false << false;
    QTest::newRow("after a peer was taken") << true << true;
}

void TestServerSocket::failedAcceptIsReportedAndAcceptingResumes() {
    QFETCH(bool, cleared);
    QFETCH(bool, earlierPeer);
    FailureRecorder seams;
    const quint16 port = FreeTcpPort();
    TServerSocket server;
    EventLog log;
    log.Wire(server);
    QList<int> codes;
    QList<TErrorEvent> kinds;
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    server.OnError = [&](TServerSocket*, TCustomWinSocket* socket, TErrorEvent event, int& code) {
        // Descriptors back first: what follows (the error box, sanitizer
        // checks) may need one.
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(socket == nullptr);
        codes << code;
        kinds << event;
        if (cleared)
            code = 0;
    };
    server.SetPort(port);
    QVERIFY(server.Open());
    std::unique_ptr<QTcpSocket> first;
    if (earlierPeer) {
        first = ConnectPeer(port);
        QTRY_COMPARE(log.connections.size(), 1);
    }

    // The peer's descriptor exists before the limit is lowered; then the
    // server has no descriptor left for the connection it accepts.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(peer >= 0);
    const int highest = ::dup(0);
    QVERIFY(highest >= 0);
    ::close(highest);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(highest);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
    QTRY_VERIFY(!codes.isEmpty());
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
    QCOMPARE(connected, 0);

    QCOMPARE(codes.first(), EMFILE);
    QCOMPARE(kinds.first(), TErrorEvent::eeAccept);
    if (cleared)
        QVERIFY(seams.Errors().isEmpty());
    else
        QCOMPARE(seams.Errors().first(),
                 QStringLiteral("Asynchronous socket error %1").arg(EMFILE));
    // The waiting connection is accepted once descriptors are available again.
    QTRY_COMPARE(log.connections.size(), earlierPeer ? 2 : 1);
    ::close(peer);
}

void TestServerSocket::destroyingTheServerDropsConnectionsSilently() {
    const quint16 port = FreeTcpPort();
    auto server = std::make_unique<TServerSocket>();
    EventLog log;
    log.Wire(*server);
    server->SetPort(port);
    QVERIFY(server->Open());
    auto peer = ConnectPeer(port);
    QTRY_COMPARE(log.connections.size(), 1);
    server.reset();
    // Unlike Close, destruction deletes the connections at once and tells no handler, so no event
    // can reach an owner that is itself being torn down.
    QVERIFY(log.connections[0].isNull());
    QCOMPARE(log.events.count(QStringLiteral("disconnect")), 0);
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

QTEST_MAIN(TestServerSocket)
#include "tst_serversocket.moc"
