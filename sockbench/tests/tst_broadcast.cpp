// Broadcast from the endpoints that send to an address the user types. Runs
// in a namespace of its own with a veth pair (see CMakeLists.txt): v0 has
// 10.1.2.3/8, so the dialog's broadcast address is 10.255.255.255; a broadcast
// sent on v0's network also reaches the local sockets bound to 0.0.0.0, and
// the default route through v0 gives 255.255.255.255 a way out. Nothing
// leaves the namespace.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "netfixtures.h"
#include "platform/logmemo.h"
#include "vethnamespace.h"
#include "workbench.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>

#include <memory>

namespace {

// A socket on 0.0.0.0 that collects every datagram it receives.
struct Receiver {
    QUdpSocket socket;
    QList<QByteArray> datagrams;

    bool Bind() {
        if (!socket.bind(QHostAddress::AnyIPv4, FreeUdpPort(), QAbstractSocket::DontShareAddress))
            return false;
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams())
                datagrams << socket.receiveDatagram().data();
        });
        return true;
    }
};

// Makes v0 send at 8 Mbit/s while it lives, so that a sender's buffer fills.
class SlowLink {
public:
    SlowLink() {
        tc_ = QStandardPaths::findExecutable(QStringLiteral("tc"));
        if (tc_.isEmpty())
            tc_ = QStandardPaths::findExecutable(QStringLiteral("tc"), {"/usr/sbin", "/sbin"});
        made_ = !tc_.isEmpty() &&
                QProcess::execute(tc_, {"qdisc", "add", "dev", "v0", "root", "tbf", "rate", "8mbit",
                                        "burst", "4kb", "latency", "10s"}) == 0;
    }
    ~SlowLink() {
        if (made_)
            QProcess::execute(tc_, {"qdisc", "del", "dev", "v0", "root"});
    }
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;
    bool Made() const { return made_; }

private:
    QString tc_;
    bool made_ = false;
};

} // namespace

class TestBroadcast : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void udpClientBroadcasts_data();
    void udpClientBroadcasts();
    void groupBroadcasts_data();
    void groupBroadcasts();
    void fullSendBufferIsWaitedFor();

private:
    // A "UDP Client" made through its dialog, sending to the address (the
    // broadcast button's when empty) at the port.
    TMySocket* CreateUdpClient(const QString& address, quint16 port);

    std::unique_ptr<Workbench> bench_;
};

void TestBroadcast::initTestCase() {
    if (!InVethNamespace())
        QSKIP("needs the test's own namespace with the veth pair (run it through ctest)");
}

void TestBroadcast::init() {
    bench_ = std::make_unique<Workbench>();
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
}

void TestBroadcast::cleanup() {
    bench_.reset();
}

TMySocket* TestBroadcast::CreateUdpClient(const QString& address, quint16 port) {
    Workbench& bench = *bench_;
    bench.form->TreeView1->SetSelected(bench.form->KindNode(QStringLiteral("UDP Client")));
    bench.seams->answers.push_back([address, port](platform::TModalForm& dialog) {
        if (address.isEmpty())
            dialogdriver::Press(dialog, "Button3");
        else
            dialogdriver::Type(dialog, "Edit1", address);
        dialogdriver::Type(dialog, "Edit2", QString::number(port));
        dialogdriver::Type(dialog, "Edit3", QString::number(FreeUdpPort()));
        dialogdriver::Press(dialog, "Button1");
    });
    QTest::mouseClick(bench.form->Button1, Qt::LeftButton);
    return bench.form->SocketList->Count() == 1 ? bench.form->SocketList->Items(0) : nullptr;
}

void TestBroadcast::udpClientBroadcasts_data() {
    QTest::addColumn<QString>("typed"); // empty: the broadcast button
    QTest::addColumn<QString>("address");
    QTest::newRow("broadcast button") << ""
                                      << "10.255.255.255";
    QTest::newRow("limited broadcast") << "255.255.255.255"
                                       << "255.255.255.255";
}

void TestBroadcast::udpClientBroadcasts() {
    QFETCH(QString, typed);
    QFETCH(QString, address);
    Receiver receiver;
    QVERIFY(receiver.Bind());
    TMySocket* record = CreateUdpClient(typed, receiver.socket.localPort());
    QVERIFY(record);
    QCOMPARE(record->RemoteIP, address);
    TFrmData& window = *record->DataForm;

    TypeAndSend(window, QStringLiteral("hello"), QStringLiteral("3"));
    QTRY_COMPARE(receiver.datagrams, (QList<QByteArray>{"hello", "hello", "hello"}));
    QCOMPARE(window.Memo2->LineCount(), 1);
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：hello[3次]"));
    QCOMPARE(static_cast<int>(window.SendBytes), 15);
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestBroadcast::groupBroadcasts_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("network broadcast") << "10.255.255.255";
    QTest::newRow("limited broadcast") << "255.255.255.255";
}

void TestBroadcast::groupBroadcasts() {
    QFETCH(QString, address);
    const quint16 port = FreeUdpPort();
    TMySocket* record = bench_->CreateGroup(address, port);
    QVERIFY(record);
    // A broadcast address is no group to join; the endpoint is made anyway.
    QCOMPARE(bench_->seams->Messages(), QStringList{"无法进行UDP组播"});
    TFrmData& window = *record->DataForm;

    // A datagram from the receiver makes its port the one the group sends to.
    Receiver receiver;
    QVERIFY(receiver.Bind());
    receiver.socket.writeDatagram(QByteArray("hi"), QHostAddress::LocalHost, port);
    QTRY_COMPARE(window.Memo2->LineCount(), 1);
    QCOMPARE(ntohs(record->GroupAddr.sin_port), receiver.socket.localPort());

    TypeAndSend(window, QStringLiteral("hello"), QStringLiteral("2"));
    QTRY_COMPARE(receiver.datagrams, (QList<QByteArray>{"hello", "hello"}));
    QCOMPARE(AfterTime(window, 1), QStringLiteral(" 发送数据：hello[2次]"));
    QCOMPARE(static_cast<int>(window.SendBytes), 10);
    QCOMPARE(bench_->seams->Messages(), QStringList{"无法进行UDP组播"});
}

void TestBroadcast::fullSendBufferIsWaitedFor() {
    // Every broadcast is also queued on the slow link, so the client's send
    // buffer fills after about a hundred datagrams; the local copies reach the
    // receiver at once.
    SlowLink slow;
    QVERIFY2(slow.Made(), "tc could not slow v0 down");
    Receiver receiver;
    QVERIFY(receiver.Bind());
    TMySocket* record = CreateUdpClient(QString(), receiver.socket.localPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    constexpr int kCount = 1000;
    const QString text(1400, u'b');
    TypeAndSend(window, text, QString::number(kCount));
    QVERIFY(bench_->seams->boxes.isEmpty());
    QCOMPARE(static_cast<int>(window.SendBytes), kCount * 1400);
    QTRY_COMPARE(receiver.datagrams.size(), kCount);
}

QTEST_MAIN(TestBroadcast)
#include "tst_broadcast.moc"
