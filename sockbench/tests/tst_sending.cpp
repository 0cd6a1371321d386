// The send button of the data window: what one click logs, clears, counts and
// sends for every kind of endpoint, the TCP retry, and clicks that end early
// because the endpoint or its connection went while pending messages ran.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "netfixtures.h"
#include "platform/clientsocket.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/winsock.h"
#include "workbench.h"

#include <QElapsedTimer>
#include <QMdiArea>
#include <QNetworkDatagram>
#include <QPointer>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

const QHostAddress kGroup(QStringLiteral("224.1.1.7"));

// One endpoint of a kind, ready to send to a peer on loopback that collects
// what it receives.
struct Session {
    TMySocket* record = nullptr;
    std::unique_ptr<QTcpServer> listener;
    std::unique_ptr<QTcpSocket> tcp; // the peer's end of a TCP connection
    std::unique_ptr<QUdpSocket> udp; // the peer of a UDP endpoint
    QByteArray stream;
    QList<QByteArray> datagrams;

    TFrmData& Window() const { return *record->DataForm; }

    void CollectTcp() {
        QObject::connect(tcp.get(), &QIODevice::readyRead, tcp.get(),
                         [this] { stream += tcp->readAll(); });
    }
    void CollectUdp() {
        QObject::connect(udp.get(), &QUdpSocket::readyRead, udp.get(), [this] {
            while (udp->hasPendingDatagrams())
                datagrams << udp->receiveDatagram().data();
        });
    }
};

QByteArray Joined(const QList<QByteArray>& pieces) {
    QByteArray bytes;
    for (const QByteArray& piece : pieces)
        bytes += piece;
    return bytes;
}

// The message of a datagram that the system refused with the error.
QString Refused(int error) {
    return QStringLiteral("发送失败,系统拒绝发送数据!错误%1: ").arg(error) +
           QString::fromLocal8Bit(std::strerror(error));
}

QString Counters(int received, int sent) {
    return QStringLiteral("收：%1字节，发:%2字节").arg(received).arg(sent);
}

// Runs action once, from the event loop, as soon as condition holds: the
// check runs on every pass of the loop, so also while a click processes
// pending messages between two sends.
class Trigger : public QObject {
public:
    Trigger(std::function<bool()> condition, std::function<void()> action)
        : condition_(std::move(condition)), action_(std::move(action)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (fired || !condition_())
                return;
            fired = true;
            timer_.stop();
            action_();
        });
        timer_.start(0);
    }
    bool fired = false;

private:
    QTimer timer_;
    std::function<bool()> condition_;
    std::function<void()> action_;
};

// Owns a plain socket descriptor.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    ~UniqueFd() {
        if (fd >= 0)
            ::close(fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
};

} // namespace

class TestSending : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sendsToAPeer_data();
    void sendsToAPeer();
    void textIsSentAsGbkWithCrLf();
    void nothingToSendDoesNothing_data();
    void nothingToSendDoesNothing();
    void tcpServerWindowCountsButSendsNothing();
    void tcpClientWaitsForItsConnection();
    void tcpClientNotConnectedIsRefused();
    void retryWhileConnectingEnds_data();
    void retryWhileConnectingEnds();
    void longSendEndedMidWay_data();
    void longSendEndedMidWay();
    void nestedClick();
    void peerThatNeverReads_data();
    void peerThatNeverReads();
    void udpLengthLimit_data();
    void udpLengthLimit();
    void udpServerWithoutPeer();
    void refusedDatagramIsReportedNotLogged_data();
    void refusedDatagramIsReportedNotLogged();
    void datagramRefusedMidwayEndsTheClick();
    void groupSendsToTheLatestSendersPort();
    void groupSendFailureEndsTheRepetitions_data();
    void groupSendFailureEndsTheRepetitions();
    void endingTheProgramEndsASend_data();
    void endingTheProgramEndsASend();

private:
    // Creates an endpoint of the kind with a peer and everything it needs to
    // send: a TCP client connected, a connection accepted, a UDP server that
    // has heard from the peer, a group member whose group the peer joined.
    void Open(const QString& kindText);

    std::unique_ptr<Workbench> bench_;
    std::unique_ptr<Session> session_;
};

void TestSending::init() {
    bench_ = std::make_unique<Workbench>();
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
}

void TestSending::cleanup() {
    session_.reset();
    bench_.reset();
}

void TestSending::Open(const QString& kindText) {
    Workbench& bench = *bench_;
    session_ = std::make_unique<Session>();
    Session& s = *session_;
    if (kindText == kind::TcpClient) {
        s.listener = std::make_unique<QTcpServer>();
        QVERIFY(s.listener->listen(QHostAddress::LocalHost, 0));
        s.record = bench.CreateClient(s.listener->serverPort());
        QVERIFY(s.record);
        QTest::mouseClick(s.Window().Button5, Qt::LeftButton);
        QTRY_COMPARE(s.record->Active, 1);
        QTRY_VERIFY(s.listener->hasPendingConnections());
        s.tcp.reset(s.listener->nextPendingConnection());
        s.tcp->setParent(nullptr);
        s.CollectTcp();
    } else if (kindText == kind::TcpServerClient) {
        const quint16 port = FreeTcpPort();
        QVERIFY(bench.CreateServer(port));
        s.tcp = ConnectPeer(port);
        QTRY_COMPARE(bench.form->SocketList->Count(), 2);
        QTRY_COMPARE(s.tcp->state(), QAbstractSocket::ConnectedState);
        s.record = bench.form->SocketList->Items(1);
        QCOMPARE(s.record->Kind, kindText);
        s.CollectTcp();
    } else if (kindText == kind::UdpClient) {
        s.udp = std::make_unique<QUdpSocket>();
        QVERIFY(s.udp->bind(QHostAddress::LocalHost, 0));
        s.record = bench.CreateUdpClient(FreeUdpPort(), s.udp->localPort());
        QVERIFY(s.record);
        s.CollectUdp();
    } else if (kindText == kind::UdpServer) {
        const quint16 port = FreeUdpPort();
        s.record = bench.CreateUdpServer(port);
        QVERIFY(s.record);
        s.udp = std::make_unique<QUdpSocket>();
        QVERIFY(s.udp->bind(QHostAddress::LocalHost, 0));
        s.udp->writeDatagram(QByteArray("hi"), QHostAddress::LocalHost, port);
        QTRY_COMPARE(s.record->RemotePort, int(s.udp->localPort()));
        s.CollectUdp();
    } else if (kindText == kind::UdpGroup) {
        QVERIFY2(OnlyLoopback(), "multicast: run it in the test namespace");
        const quint16 port = FreeUdpPort();
        s.record = bench.CreateGroup(kGroup.toString(), port);
        QVERIFY(s.record);
        s.udp = std::make_unique<QUdpSocket>();
        QVERIFY(s.udp->bind(QHostAddress::AnyIPv4, 0));
        QVERIFY(s.udp->joinMulticastGroup(kGroup));
        // The sender's port becomes the port the group's sends go to.
        s.udp->writeDatagram(QByteArray("hi"), kGroup, port);
        QTRY_COMPARE(s.Window().Memo2->LineCount(), 1);
        QCOMPARE(ntohs(s.record->GroupAddr.sin_port), s.udp->localPort());
        s.CollectUdp();
    } else {
        QFAIL("no such kind");
    }
    QVERIFY(bench.seams->boxes.isEmpty());
}

// ---- What one click does ----

void TestSending::sendsToAPeer_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QList<QByteArray>>("copies"); // what the peer gets, send by send
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("errors");
    for (const char* kindText : {kind::TcpClient, kind::TcpServerClient, kind::UdpClient,
                                 kind::UdpServer, kind::UdpGroup}) {
        QTest::addRow("%s, text, 3 times", kindText)
            << kindText << "abc" << false << "3" << QList<QByteArray>{"abc", "abc", "abc"}
            << " 发送数据：abc[3次]" << QStringList{};
        QTest::addRow("%s, hex, once", kindText)
            << kindText << "414243" << true << "1" << QList<QByteArray>{"ABC"}
            << " 发送数据：{41 42 43 }ABC[1次]" << QStringList{};
        QTest::addRow("%s, count 0", kindText)
            << kindText << "abc" << false << "0" << QList<QByteArray>{} << " 发送数据：abc[0次]"
            << QStringList{};
        QTest::addRow("%s, count x", kindText)
            << kindText << "abc" << false << "x" << QList<QByteArray>{} << " 发送数据：abc[x次]"
            << QStringList{"'x' is not a valid integer value"};
    }
}

void TestSending::sendsToAPeer() {
    QFETCH(QString, kindText);
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(QString, count);
    QFETCH(QList<QByteArray>, copies);
    QFETCH(QString, line);
    QFETCH(QStringList, errors);
    if (kindText == kind::UdpGroup && !OnlyLoopback())
        QSKIP("multicast: run it in the test namespace");
    Open(kindText);
    if (QTest::currentTestFailed())
        return;
    Session& s = *session_;
    TFrmData& window = s.Window();
    const int lines = window.Memo2->LineCount();
    const int received = window.RecvBytes;
    const qsizetype sent = Joined(copies).size();

    TypeAndSend(window, text, count, hex);
    QCOMPARE(window.Memo2->LineCount(), lines + 1);
    QCOMPARE(AfterTime(window, lines), line);
    QVERIFY(window.Memo3->toPlainText().isEmpty());
    // Written before the sending: it shows the counts from before the click.
    QCOMPARE(window.StatusBar2->PanelText(0), Counters(received, 0));
    QCOMPARE(static_cast<int>(window.SendBytes), int(sent));
    QCOMPARE(bench_->seams->Errors(), errors);
    QVERIFY(bench_->seams->Messages().isEmpty());

    // A last send marks the end: everything the peer has before it came from
    // the click under test.
    TypeAndSend(window, QStringLiteral("END"), QStringLiteral("1"));
    const QList<QByteArray> expected = copies + QList<QByteArray>{"END"};
    if (s.tcp) {
        QTRY_VERIFY(s.stream.endsWith("END"));
        QCOMPARE(s.stream, Joined(expected));
    } else {
        QTRY_COMPARE(s.datagrams.size(), expected.size());
        QCOMPARE(s.datagrams, expected);
    }
    QCOMPARE(window.StatusBar2->PanelText(0), Counters(received, int(sent)));
    QCOMPARE(static_cast<int>(window.SendBytes), int(sent) + 3);
}

void TestSending::textIsSentAsGbkWithCrLf() {
    Open(kind::TcpServerClient);
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = session_->Window();
    TypeAndSend(window, QStringLiteral("中文\nline\u0000two"), QStringLiteral("1"));
    QStringEncoder gbk("GBK");
    const QByteArray expected =
        gbk.encode(QStringLiteral("中文")) + "\r\nline" + QByteArray(1, '\0') + "two";
    QTRY_COMPARE(session_->stream, expected);
    QCOMPARE(static_cast<int>(window.SendBytes), int(expected.size()));
    // The line break starts a new line in the log; the NUL shows as its picture.
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：中文"));
    QCOMPARE(window.Memo2->Line(1), QStringLiteral("line\u2400two[1次]"));
}

void TestSending::nothingToSendDoesNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::newRow("empty text") << "" << false;
    QTest::newRow("hex, one digit") << "4" << true;
    QTest::newRow("hex, no digit") << "xyz\n" << true;
}

void TestSending::nothingToSendDoesNothing() {
    QFETCH(QString, text);
    QFETCH(bool, hex);
    Open(kind::UdpClient);
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = session_->Window();
    TypeAndSend(window, text, QStringLiteral("3"), hex);
    QCOMPARE(window.Memo2->LineCount(), 0);
    QCOMPARE(window.Memo3->toPlainText(), text);
    QCOMPARE(window.StatusBar2->PanelText(0), QString());
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
    TypeAndSend(window, QStringLiteral("END"), QStringLiteral("1"));
    QTRY_COMPARE(session_->datagrams, QList<QByteArray>{"END"});
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSending::tcpServerWindowCountsButSendsNothing() {
    Open(kind::TcpServerClient);
    QVERIFY(!QTest::currentTestFailed());
    TMySocket* server = bench_->form->SocketList->Items(0);
    TFrmData& window = *server->DataForm;
    TypeAndSend(window, QStringLiteral("abc"), QStringLiteral("3"));
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：abc[3次]"));
    QCOMPARE(static_cast<int>(window.SendBytes), 9);
    QVERIFY(window.Memo3->toPlainText().isEmpty());
    // The connection gets only what its own window sends.
    TypeAndSend(session_->Window(), QStringLiteral("END"), QStringLiteral("1"));
    QTRY_COMPARE(session_->stream, QByteArray("END"));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// ---- TCP: waiting for the connection ----

void TestSending::tcpClientWaitsForItsConnection() {
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TMySocket* record = bench_->CreateClient(listener.serverPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    // The attempt starts from the event loop: the send finds it connecting
    // and hands the data over again until the connection is up.
    QVERIFY(client->Active());
    QVERIFY(!client->Socket()->Connected());
    TypeAndSend(window, QStringLiteral("hello"), QStringLiteral("2"));
    QCOMPARE(static_cast<int>(window.SendBytes), 10);
    QTRY_VERIFY(listener.hasPendingConnections());
    QTcpSocket* peer = listener.nextPendingConnection();
    QByteArray got;
    QTRY_VERIFY((got += peer->readAll()).size() >= 10);
    QCOMPARE(got, QByteArray("hellohello"));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSending::tcpClientNotConnectedIsRefused() {
    TMySocket* record = bench_->CreateClient(FreeTcpPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    TypeAndSend(window, QStringLiteral("abc"), QStringLiteral("3"));
    QCOMPARE(bench_->seams->Messages(), QStringList{"未连接,数据未发送!"});
    // Nothing of the click happened: the text waits for the next one.
    QCOMPARE(window.Memo2->LineCount(), 0);
    QCOMPARE(window.Memo3->toPlainText(), QStringLiteral("abc"));
    QCOMPARE(window.StatusBar2->PanelText(0), QString());
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
}

void TestSending::retryWhileConnectingEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("endpoint deleted") << "delete";
    QTest::newRow("endpoint stopped") << "stop";
    QTest::newRow("attempt refused") << "refuse";
}

void TestSending::retryWhileConnectingEnds() {
    QFETCH(QString, how);
    // A listener whose queue is full: a further attempt stays unanswered
    // (the system drops its SYN) until the listener goes and it is refused.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listening >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&address), length), 0);
    QCOMPARE(::listen(listening, 0), 0);
    QCOMPARE(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    int listenerOpen = listening;
    auto closeListener = qScopeGuard([&] {
        if (listenerOpen >= 0)
            ::close(listenerOpen);
    });
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(filler.state(), QAbstractSocket::ConnectedState);

    Workbench& bench = *bench_;
    TMySocket* record = bench.CreateClient(port);
    QVERIFY(record);
    QPointer<TFrmData> window(record->DataForm);
    auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
    QTest::mouseClick(window->Button5, Qt::LeftButton);

    // While the click waits, the endpoint is deleted or stopped, or the
    // attempt fails.
    // A timer of this scope: should the test fail before it fires, it must not
    // fire into a later test.
    QTimer interrupt;
    interrupt.setSingleShot(true);
    connect(&interrupt, &QTimer::timeout, this, [&] {
        if (how == QLatin1String("delete")) {
            bench.Select(record);
            bench.PressDelete();
        } else if (how == QLatin1String("stop")) {
            bench.Select(record);
            bench.form->Button6->click();
        } else {
            ::close(listenerOpen);
            listenerOpen = -1;
        }
    });
    interrupt.start(300);
    QElapsedTimer clock;
    clock.start();
    TypeAndSend(*window, QStringLiteral("abc"), QStringLiteral("5"));
    QVERIFY(clock.elapsed() >= 250); // the click did wait
    QVERIFY(bench.seams->boxes.isEmpty());
    if (how == QLatin1String("delete")) {
        QTRY_VERIFY(window.isNull());
        QCOMPARE(bench.form->SocketList->Count(), 0);
        return;
    }
    QCOMPARE(static_cast<int>(window->SendBytes), 0);
    QVERIFY(!client->Active());
    QCOMPARE(record->Active, 0);
    QCOMPARE(window->Label1->text(), QStringLiteral("已断开"));
}

// ---- A long send that ends while it runs ----

void TestSending::longSendEndedMidWay_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<QString>("how");
    for (const char* kindText : {kind::TcpServer, kind::TcpClient, kind::TcpServerClient,
                                 kind::UdpClient, kind::UdpServer, kind::UdpGroup})
        QTest::addRow("%s deleted", kindText) << kindText << "delete";
    for (const char* kindText : {kind::TcpClient, kind::TcpServerClient}) {
        QTest::addRow("%s, peer closes", kindText) << kindText << "close";
        QTest::addRow("%s, peer resets", kindText) << kindText << "reset";
        QTest::addRow("%s, 断开 in its window", kindText) << kindText << "stop";
    }
    QTest::addRow("UDP Client, peer closes") << kind::UdpClient << "close";
}

void TestSending::longSendEndedMidWay() {
    QFETCH(QString, kindText);
    QFETCH(QString, how);
    if (kindText == kind::UdpGroup && !OnlyLoopback())
        QSKIP("multicast: run it in the test namespace");
    Workbench& bench = *bench_;
    TMySocket* record = nullptr;
    if (kindText == kind::TcpServer) {
        record = bench.CreateServer(FreeTcpPort());
        QVERIFY(record);
    } else {
        Open(kindText);
        if (QTest::currentTestFailed())
            return;
        record = session_->record;
    }
    QPointer<TFrmData> window(record->DataForm);
    const QByteArray copy("0123456789");
    constexpr int kCount = 10000;

    int sentAtTheEnd = -1;
    Trigger trigger([&] { return window && window->SendBytes >= 100 * copy.size(); },
                    [&] {
                        sentAtTheEnd = window->SendBytes;
                        if (how == QLatin1String("delete")) {
                            bench.Select(record);
                            bench.PressDelete();
                        } else if (how == QLatin1String("stop")) {
                            QTest::mouseClick(window->Button6, Qt::LeftButton);
                        } else if (how == QLatin1String("reset")) {
                            Reset(*session_->tcp);
                        } else if (session_->tcp) {
                            session_->tcp->disconnectFromHost();
                        } else {
                            session_->udp->close();
                        }
                    });
    TypeAndSend(*window, QString::fromLatin1(copy), QString::number(kCount));
    QVERIFY(trigger.fired);

    const bool endpointGoes = how == QLatin1String("delete") || kindText == kind::TcpServerClient;
    if (endpointGoes) {
        QTRY_VERIFY(window.isNull());
        QCOMPARE(bench.form->SocketList->IndexOf(record), -1);
    } else if (how == QLatin1String("close") && kindText == kind::UdpClient) {
        // A datagram peer that goes away ends nothing.
        QCOMPARE(static_cast<int>(window->SendBytes), kCount * int(copy.size()));
    } else {
        // The client stays, disconnected; the rest of the click was not sent.
        QTRY_COMPARE(record->Active, 0);
        QVERIFY(window->SendBytes < kCount * copy.size());
        QVERIFY(window->SendBytes >= sentAtTheEnd);
    }
    QVERIFY2(bench.seams->boxes.isEmpty(), qPrintable(bench.seams->boxes.value(0).text));

    // Whatever reached the peer is whole copies in order (a TCP stream may
    // end inside one).
    if (session_ && session_->tcp) {
        const QByteArray& got = session_->stream;
        QVERIFY(got.size() < kCount * copy.size());
        QCOMPARE(got, copy.repeated(got.size() / copy.size() + 1).left(got.size()));
    } else if (session_ && how != QLatin1String("close")) {
        QTest::qWait(50);
        QVERIFY(session_->datagrams.size() < kCount);
        for (const QByteArray& datagram : session_->datagrams)
            QCOMPARE(datagram, copy);
    }
}

void TestSending::nestedClick() {
    Open(kind::TcpClient);
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = session_->Window();
    // While the first click sends, the user types something else and clicks
    // again: the second click runs to its end inside the first.
    Trigger trigger([&] { return window.SendBytes >= 20; },
                    [&] { TypeAndSend(window, QStringLiteral("b"), QStringLiteral("5")); });
    TypeAndSend(window, QStringLiteral("a"), QStringLiteral("200"));
    QVERIFY(trigger.fired);
    QCOMPARE(static_cast<int>(window.SendBytes), 205);
    QCOMPARE(window.Memo2->LineCount(), 2);
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：a[200次]"));
    QCOMPARE(AfterTime(window, 1), QStringLiteral(" 发送数据：b[5次]"));
    QTRY_COMPARE(session_->stream.size(), 205);
    const QByteArray& got = session_->stream;
    const qsizetype at = got.indexOf("bbbbb");
    QVERIFY(at >= 20);
    QCOMPARE(got, QByteArray(at, 'a') + "bbbbb" + QByteArray(200 - at, 'a'));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSending::peerThatNeverReads_data() {
    QTest::addColumn<QString>("kindText");
    QTest::newRow("TCP Client") << QString(kind::TcpClient);
    QTest::newRow("TCP ServerClient") << QString(kind::TcpServerClient);
}

void TestSending::peerThatNeverReads() {
    QFETCH(QString, kindText);
    Workbench& bench = *bench_;
    const quint16 port = FreeTcpPort();
    // The peer is a plain socket that is never read from: what the workbench
    // sends piles up in the system's buffers and then in its own queue.
    UniqueFd peer;
    TMySocket* record = nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (kindText == kind::TcpClient) {
        UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QCOMPARE(::bind(listening.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listening.fd, 1), 0);
        record = bench.CreateClient(port);
        QVERIFY(record);
        QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
        QTRY_COMPARE(record->Active, 1);
        peer.fd = ::accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC);
    } else {
        QVERIFY(bench.CreateServer(port));
        peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QCOMPARE(::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QTRY_COMPARE(bench.form->SocketList->Count(), 2);
        record = bench.form->SocketList->Items(1);
    }
    QVERIFY(peer.fd >= 0);
    QPointer<TFrmData> window(record->DataForm);
    QPointer<QObject> socket(record->Socket);
    QVERIFY(socket);
    constexpr int kCount = 10000;
    const QByteArray copy = QByteArray("0123456789abcdef").repeated(64); // 1 KiB

    // What the workbench holds for the peer beyond the system's buffers.
    qint64 mostQueued = 0;
    auto queued = [&] {
        qint64 bytes = 0;
        if (socket) {
            for (const QTcpSocket* tcp : socket->findChildren<QTcpSocket*>())
                bytes += tcp->bytesToWrite();
        }
        mostQueued = std::max(mostQueued, bytes);
        return bytes;
    };
    // Once the send has stalled (no repetition for half a second), the window
    // is used: the peer's data must show in it, and "断开" must end the send.
    int stalledAt = -1;
    int lastCount = -1;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    Trigger stalled(
        [&] {
            queued();
            const int sent = window ? int(window->SendBytes) : -1;
            if (sent != lastCount) {
                lastCount = sent;
                sinceProgress.restart();
            }
            return sent > 0 && sinceProgress.elapsed() >= 500;
        },
        [&] {
            stalledAt = lastCount;
            QCOMPARE(::send(peer.fd, "pong", 4, MSG_NOSIGNAL), ssize_t(4));
        });
    const int linesBefore = window->Memo2->LineCount();
    bool shownWhileStalled = false;
    Trigger stop(
        [&] { return stalled.fired && window && window->Memo2->LineCount() > linesBefore + 1; },
        [&] {
            queued();
            shownWhileStalled = window->Memo2->Line(window->Memo2->LineCount() - 1)
                                    .endsWith(QStringLiteral(" 收到数据：pong"));
            QTest::mouseClick(window->Button6, Qt::LeftButton);
        });
    // Should nothing end the send, deleting its endpoint does, and the run fails.
    bool rescued = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [&] {
        rescued = true;
        if (bench.form->SocketList->IndexOf(record) >= 0) {
            bench.Select(record);
            bench.PressDelete();
        }
    });
    guard.start(60000);
    TypeAndSend(*window, QString::fromLatin1(copy), QString::number(kCount));
    guard.stop();

    QVERIFY2(stalled.fired, "the send never waited for the peer: its queue has no bound");
    QVERIFY(!rescued);
    QVERIFY(stop.fired);
    QVERIFY(shownWhileStalled);
    QVERIFY(stalledAt < kCount * copy.size());
    // The workbench's own queue stayed near its bound (1 MiB, plus the copy
    // that found it not yet full), far below the 10 MB the click would queue.
    QVERIFY2(mostQueued <= (qint64(1) << 20) + copy.size(),
             qPrintable(QString::number(mostQueued)));
    if (kindText == kind::TcpClient) {
        QTRY_COMPARE(record->Active, 0);
        QVERIFY(window);
        QVERIFY(window->SendBytes < kCount * copy.size());
    } else {
        QTRY_VERIFY(window.isNull());
        QCOMPARE(bench.form->SocketList->IndexOf(record), -1);
    }
    QVERIFY2(bench.seams->boxes.isEmpty(), qPrintable(bench.seams->boxes.value(0).text));
}

// ---- Datagrams ----

void TestSending::udpLengthLimit_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("sent");
    for (const char* kindText : {kind::UdpClient, kind::UdpServer}) {
        QTest::addRow("%s, 65507 bytes", kindText) << kindText << 65507 << true;
        QTest::addRow("%s, 65508 bytes", kindText) << kindText << 65508 << false;
    }
}

void TestSending::udpLengthLimit() {
    QFETCH(QString, kindText);
    QFETCH(int, size);
    QFETCH(bool, sent);
    Open(kindText);
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = session_->Window();
    const int lines = window.Memo2->LineCount();
    QString text(size, u'x');
    text[size - 1] = u'Z';
    TypeAndSend(window, text, QStringLiteral("2"));
    if (sent) {
        QVERIFY(bench_->seams->boxes.isEmpty());
        QTRY_COMPARE(session_->datagrams.size(), 2);
        QCOMPARE(session_->datagrams[0], text.toLatin1());
        QCOMPARE(session_->datagrams[1], text.toLatin1());
        QCOMPARE(static_cast<int>(window.SendBytes), 2 * size);
        return;
    }
    // Refused before anything happens: the text stays to be shortened.
    QCOMPARE(bench_->seams->Messages(),
             QStringList{"数据长度超过65507字节,无法作为一个UDP数据包发送!"});
    QCOMPARE(window.Memo2->LineCount(), lines);
    QCOMPARE(window.Memo3->toPlainText(), text);
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
    TypeAndSend(window, QStringLiteral("END"), QStringLiteral("1"));
    QTRY_COMPARE(session_->datagrams, QList<QByteArray>{"END"});
}

void TestSending::udpServerWithoutPeer() {
    TMySocket* record = bench_->CreateUdpServer(FreeUdpPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    TypeAndSend(window, QStringLiteral("abc"), QStringLiteral("3"));
    // The component's error ends the click at its first repetition.
    QCOMPARE(bench_->seams->Errors(), QStringList{"No remote host to send to"});
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：abc[3次]"));
    QVERIFY(window.Memo3->toPlainText().isEmpty());
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
}

void TestSending::refusedDatagramIsReportedNotLogged_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<QString>("count");
    for (const char* kindText : {kind::UdpClient, kind::UdpServer}) {
        QTest::addRow("%s, once", kindText) << kindText << "1";
        QTest::addRow("%s, 1000 times", kindText) << kindText << "1000";
    }
}

void TestSending::refusedDatagramIsReportedNotLogged() {
    QFETCH(QString, kindText);
    QFETCH(QString, count);
    Open(kindText);
    QVERIFY(!QTest::currentTestFailed());
    Session& s = *session_;
    TFrmData& window = s.Window();
    platform::TNMUDP* udp = kindText == kind::UdpClient ? s.record->UdpClient : s.record->UdpServer;
    const int peerPort = udp->RemotePort();
    // The system refuses a datagram to port 0 (EINVAL).
    udp->SetRemotePort(0);
    const int lines = window.Memo2->LineCount();
    const QString counters = window.StatusBar2->PanelText(0);

    TypeAndSend(window, QStringLiteral("abc"), count);
    // Said once, with the system's reason, however many repetitions were
    // asked for; nothing logged, cleared or counted.
    QCOMPARE(bench_->seams->Messages(), QStringList{Refused(EINVAL)});
    QCOMPARE(window.Memo2->LineCount(), lines);
    QCOMPARE(window.Memo3->toPlainText(), QStringLiteral("abc"));
    QCOMPARE(window.StatusBar2->PanelText(0), counters);
    QCOMPARE(static_cast<int>(window.SendBytes), 0);

    // Once the destination can be reached, the text left in the send box goes.
    udp->SetRemotePort(peerPort);
    QTest::mouseClick(window.Button11, Qt::LeftButton);
    QTRY_COMPARE(s.datagrams.size(), count.toInt());
    QCOMPARE(s.datagrams.first(), QByteArray("abc"));
    QCOMPARE(AfterTime(window, lines), QStringLiteral(" 发送数据：abc[%1次]").arg(count));
    QCOMPARE(static_cast<int>(window.SendBytes), 3 * count.toInt());
    QCOMPARE(bench_->seams->Messages().size(), 1);
}

void TestSending::datagramRefusedMidwayEndsTheClick() {
    Open(kind::UdpClient);
    QVERIFY(!QTest::currentTestFailed());
    Session& s = *session_;
    TFrmData& window = s.Window();
    platform::TNMUDP* udp = s.record->UdpClient;
    // Between two repetitions the destination becomes one the system refuses.
    Trigger trigger([&] { return window.SendBytes >= 30; }, [&] { udp->SetRemotePort(0); });
    TypeAndSend(window, QStringLiteral("abc"), QStringLiteral("10000"));
    QVERIFY(trigger.fired);
    QCOMPARE(bench_->seams->Messages(), QStringList{Refused(EINVAL)});
    // The click was logged with its first repetition; it counts exactly what
    // went out.
    QCOMPARE(window.Memo2->LineCount(), 1);
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：abc[10000次]"));
    QVERIFY(window.Memo3->toPlainText().isEmpty());
    const int sent = window.SendBytes;
    QVERIFY(sent >= 30 && sent < 30000);
    QTRY_COMPARE(int(s.datagrams.size()) * 3, sent);
    QTest::qWait(50);
    QCOMPARE(int(s.datagrams.size()) * 3, sent);
}

void TestSending::groupSendsToTheLatestSendersPort() {
    if (!OnlyLoopback())
        QSKIP("multicast: run it in the test namespace");
    const quint16 port = FreeUdpPort();
    TMySocket* record = bench_->CreateGroup(kGroup.toString(), port);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;

    // Before any datagram arrived the sends go to the group port, where
    // this member itself receives them.
    TypeAndSend(window, QStringLiteral("one"), QStringLiteral("1"));
    QTRY_COMPARE(window.Memo2->LineCount(), 2);
    QCOMPARE(AfterTime(window, 1), QStringLiteral(" 收到数据：one"));
    // Its own datagram came from the group port: the destination stays.
    QCOMPARE(ntohs(record->GroupAddr.sin_port), port);

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::AnyIPv4, 0));
    QVERIFY(peer.joinMulticastGroup(kGroup));
    peer.writeDatagram(QByteArray("hi"), kGroup, port);
    QTRY_COMPARE(window.Memo2->LineCount(), 3);
    TypeAndSend(window, QStringLiteral("two"), QStringLiteral("1"));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    const QNetworkDatagram datagram = peer.receiveDatagram();
    QCOMPARE(datagram.data(), QByteArray("two"));
    QCOMPARE(datagram.destinationAddress(), kGroup);
    QTest::qWait(50);
    QCOMPARE(window.Memo2->LineCount(), 4); // not heard by the member itself
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSending::groupSendFailureEndsTheRepetitions_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("error");
    QTest::newRow("no socket") << "no socket" << 3 << EBADF;
    QTest::newRow("longer than a datagram") << "" << 65508 << EMSGSIZE;
}

void TestSending::groupSendFailureEndsTheRepetitions() {
    QFETCH(QString, failure);
    QFETCH(int, size);
    QFETCH(int, error);
    if (!OnlyLoopback())
        QSKIP("multicast: run it in the test namespace");
    TMySocket* record = bench_->CreateGroup(kGroup.toString(), FreeUdpPort());
    QVERIFY(record);
    if (failure == QLatin1String("no socket")) {
        // As after a creation whose socket could not be made.
        winsock::closesocket(record->GroupSock);
        record->GroupSock = winsock::INVALID_SOCKET;
    }
    TFrmData& window = *record->DataForm;
    TypeAndSend(window, QString(size, u'g'), QStringLiteral("10000"));
    // The first repetition shows its boxes; the click ends there instead of
    // showing three boxes for each of the 10,000.
    const QStringList once{QString::number(error), "send fail", "Not Send all"};
    QCOMPARE(bench_->seams->Messages(), once);
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
    // Nothing went out, so the click is not logged as sent: the log and the
    // send memo stay as they were.
    QCOMPARE(window.Memo2->LineCount(), 0);
    QCOMPARE(window.Memo3->toPlainText(), QString(size, u'g'));
}

// ---- The program ending during a send ----

void TestSending::endingTheProgramEndsASend_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("退出") << false;
    QTest::newRow("main window closed") << true;
}

void TestSending::endingTheProgramEndsASend() {
    QFETCH(bool, closeBox);
    Workbench& bench = *bench_;
    // A client that waits for its connection would keep the click going
    // for as long as the attempt lasts.
    TMySocket* record = bench.CreateServer(FreeTcpPort());
    QVERIFY(record);
    QPointer<TFrmData> window(record->DataForm);
    constexpr int kCount = 1000000;
    Trigger trigger([&] { return window && window->SendBytes >= 100; },
                    [&] {
                        if (closeBox)
                            bench.form->close();
                        else
                            QTest::mouseClick(bench.form->Button8, Qt::LeftButton);
                    });
    QTimer::singleShot(0, window,
                       [&] { TypeAndSend(*window, QStringLiteral("x"), QString::number(kCount)); });
    // Should the send not end, deleting its endpoint does, and the run fails.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [&bench, record] {
        bench.Select(record);
        bench.form->Button2Click();
        QCoreApplication::exit(99);
    });
    guard.start(30000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(trigger.fired);
    QVERIFY(window);
    QVERIFY(window->SendBytes < 1000);
}

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
