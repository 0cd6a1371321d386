/*
 * Checks the dialog that asks for a local UDP port and tries that port out when the user confirms.
 * The tests hold real sockets on ports picked by the system, so a refusal comes from an actual
 * conflict. Answers queued in a SeamRecorder type the port and press the buttons during
 * ShowModal(). Confirming stores the number in UdpServerPort even when the port is then refused,
 * while cancelling leaves that variable alone.
 */
#include "dialogdriver.h"
#include "netfixtures.h"
#include "newudpserver.h"
#include "seamrecorder.h"

#include <QUdpSocket>

using namespace dialogdriver;

namespace {
// Message boxes are compared by their exact text, so a new wording in the dialog has to be
// repeated here.
const QString kPortInUse = QStringLiteral("本地端口已被占用，请重新选择本地端口号");
const QString kOutOfRange = QStringLiteral("端口号超出范围，请输入1到65535之间的端口号");
} // namespace

class TestNewUDPServer : public QObject {
    Q_OBJECT
private slots:
    void appearance();
    void probesTheLocalPort_data();
    void probesTheLocalPort();
    void retryAfterRefusal();
    void cancel();
};

void TestNewUDPServer::appearance() {
    TfrmNewUDPServer form;
    QCOMPARE(form.windowTitle(), QStringLiteral("创建UDP Server"));
    QCOMPARE(Caption(form, "Label3"), QStringLiteral("本地端口    "));
    QCOMPARE(Edit(form, "Edit3")->text(), QStringLiteral("60000"));
    QCOMPARE(Caption(form, "Button1"), QStringLiteral("确定"));
    QCOMPARE(Caption(form, "Button2"), QStringLiteral("取消"));
}

void TestNewUDPServer::probesTheLocalPort_data() {
    // The port text is given relative to a port the test holds ("held"), to a
    // free port ("free") or as it stands.
    QTest::addColumn<QString>("which");
    // Adding or taking away 65536 leaves the low 16 bits as they were: a held port 40000 becomes
    // 105536 or -25536, and both cut down to 40000 again.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("free port") << "free" << 0 << 1 << "";
    QTest::newRow("held port") << "held" << 0 << 2 << kPortInUse;
    // Outside 1..65535 the probe is not asked: port 0 would bind anywhere, the
    // others would be cut to their low 16 bits.
    QTest::newRow("port 0") << "zero" << 0 << 2 << kOutOfRange;
    // Were the number cut to 16 bits first, the held port would be found and the other message
    // shown; the row therefore proves that the range is checked before the probe.
    QTest::newRow("held, above 65535") << "held" << 65536 << 2 << kOutOfRange;
    QTest::newRow("held, negative") << "held" << -65536 << 2 << kOutOfRange;
    // Cut to 16 bits this would be a free port and the dialog would accept it, so the expected 2
    // rules that out.
    QTest::newRow("free, above 65535") << "free" << 65536 << 2 << kOutOfRange;
}

void TestNewUDPServer::probesTheLocalPort() {
    QFETCH(QString, which);
    QFETCH(int, offset);
    QFETCH(int, result);
    QFETCH(QString, message);
    QUdpSocket holder;
    // Port 0 lets the system choose, and DontShareAddress keeps another socket from binding beside
    // this one. The holder lives to the end of the test, so the port stays taken during the
    // showing.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    // The "zero" row matches neither branch below and keeps this 0.
    int port = 0;
    if (which == QLatin1String("held"))
        port = holder.localPort() + offset;
    else if (which == QLatin1String("free"))
        port = FreeUdpPort() + offset;

    SeamRecorder seams;
    TfrmNewUDPServer form;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit3", QString::number(port));
        Press(shown, "Button1");
    });
    QCOMPARE(form.ShowModal(), result);
    // Holds for the refused rows as well: the number as typed, such as 105536, is stored before
    // the dialog turns it down.
    QCOMPARE(UdpServerPort, port);
    QCOMPARE(seams.Messages(), message.isEmpty() ? QStringList{} : QStringList{message});
    QVERIFY(seams.Errors().isEmpty());
}

// Both attempts happen in one showing, with the port text left as it is between them.
void TestNewUDPServer::retryAfterRefusal() {
    SeamRecorder seams;
    TfrmNewUDPServer form;
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const int held = holder.localPort();
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit3", QString::number(held));
        Press(shown, "Button1");
        QVERIFY(shown.isVisible());
        // The user frees the port elsewhere and confirms again.
        holder.close();
        Press(shown, "Button1");
    });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    QCOMPARE(UdpServerPort, held);
    // A single message for two presses: the port was probed afresh the second time and found free.
    QCOMPARE(seams.Messages(), QStringList{kPortInUse});
}

void TestNewUDPServer::cancel() {
    SeamRecorder seams;
    TfrmNewUDPServer form;
    UdpServerPort = -1;
    seams.answers.push_back([](platform::TModalForm& shown) {
        // Text that cannot be converted shows that Button2 does not read the edit: no error box
        // appears.
        Type(shown, "Edit3", QStringLiteral("abc"));
        Press(shown, "Button2");
    });
    QCOMPARE(form.ShowModal(), platform::mrCancel);
    QCOMPARE(UdpServerPort, -1);
    QVERIFY(seams.boxes.isEmpty());
}

QTEST_MAIN(TestNewUDPServer)
#include "tst_newudpserver.moc"
