// Runs in the namespace with the veth pair (see CMakeLists.txt): the first
// adapter v0 has 10.1.2.3/8, so the broadcast address is 10.255.255.255.
#include "dialogdriver.h"
#include "netcardinfo.h"
#include "netfixtures.h"
#include "newudpsock.h"
#include "seamrecorder.h"
#include "vethnamespace.h"

#include <QProcess>
#include <QUdpSocket>

using namespace dialogdriver;

namespace {
// Compared with the whole text of the message box, so it must match the dialog's wording exactly.
const QString kPortInUse = QStringLiteral("本地端口已被占用，请重新选择本地端口号");
}

// Confirming stores the edits in UdpRemoteIP, UdpRemotePort and UdpLocalPort, which lie outside
// the form, and then probes the local port. Whenever the dialog is activated, Edit1 is overwritten
// with the machine's own address. That happens on showing and again after a message box closes,
// but not after the standard error box, and much of what the tests expect depends on this
// difference.
class TestNewUdpSock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void appearance();
    void confirmsAFreeLocalPort();
    void refusesALocalPortInUse();
    void conversionErrors_data();
    void conversionErrors();
    void cancelButtonIsHandledByButton2Click_data();
    void cancelButtonIsHandledByButton2Click();
    void enterConfirms();
    void broadcastButton();
    void broadcastButtonWithoutAdapter();
};

// A QSKIP here skips the other slots too. This matters beyond the expected addresses, since one of
// them takes the network link v0 down.
void TestNewUdpSock::initTestCase() {
    // Whether this is the test's namespace is asked of the system: inside it,
    // a wrong GetLocalIP() fails the tests below.
    if (!InVethNamespace())
        QSKIP("needs the test's own namespace with the veth pair (run it through ctest)");
}

void TestNewUdpSock::appearance() {
    TfrmNewUdpSock form;
    QCOMPARE(form.windowTitle(), QStringLiteral("创建UDP Client"));
    QCOMPARE(Caption(form, "Label1"), QStringLiteral("对方IP   "));
    QCOMPARE(Caption(form, "Label2"), QStringLiteral("对方端口  "));
    QCOMPARE(Caption(form, "Label3"), QStringLiteral("本地端口    "));
    QCOMPARE(Edit(form, "Edit1")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Edit(form, "Edit2")->text(), QStringLiteral("60000"));
    QCOMPARE(Edit(form, "Edit3")->text(), QStringLiteral("10000"));
    QCOMPARE(Caption(form, "Button3"), QStringLiteral("广播地址"));
    QCOMPARE(Caption(form, "Button1"), QStringLiteral("确定"));
    QCOMPARE(Caption(form, "suiButton1"), QStringLiteral("取消"));
    const auto* button3 = form.findChild<QPushButton*>("Button3");
    const auto* edit1 = Edit(form, "Edit1");
    QCOMPARE(button3->size(), QSize(105, 23));
    // Directly under the remote address edit.
    QVERIFY(button3->y() >= edit1->geometry().bottom());
    QVERIFY(button3->y() < Edit(form, "Edit2")->y());
    // The cancel button is named suiButton1 in this dialog, so the tests have to press it by that
    // name.
    QVERIFY(!form.findChild<QPushButton*>("Button2"));
}

// Edit1 is read but not typed into, so the address proposed on activation is also the one that
// must be stored.
void TestNewUdpSock::confirmsAFreeLocalPort() {
    SeamRecorder seams;
    TfrmNewUdpSock form;
    const quint16 port = FreeUdpPort();
    QString proposed;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        proposed = Edit(shown, "Edit1")->text();
        Type(shown, "Edit2", QStringLiteral("6000"));
        Type(shown, "Edit3", QString::number(port));
        Press(shown, "Button1");
    });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    QCOMPARE(proposed, QStringLiteral("10.1.2.3"));
    QCOMPARE(UdpRemoteIP, QStringLiteral("10.1.2.3"));
    QCOMPARE(UdpRemotePort, 6000);
    // QCOMPARE wants both sides to be of one type, hence the cast from quint16.
    QCOMPARE(UdpLocalPort, int(port));
    QVERIFY(seams.boxes.isEmpty());
}

// Looks at the remote address at two moments, during the message and after it, because closing the
// message changes it.
void TestNewUdpSock::refusesALocalPortInUse() {
    SeamRecorder seams;
    TfrmNewUdpSock form;
    QUdpSocket holder;
    // The socket is bound without sharing and kept until the test ends, so the dialog's probe of
    // this port has to fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const QString held = QString::number(holder.localPort());
    QString remoteWhileMessageShows;
    // Runs while the message box is showing. It gets the box and not the dialog, so it reads the
    // edit through form.
    seams.onBox = [&](const platform::ShownBox&) {
        remoteWhileMessageShows = Edit(form, "Edit1")->text();
    };
    QStringList afterMessage;
    bool stayedOpen = false;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit1", QStringLiteral("192.168.5.5"));
        Type(shown, "Edit2", QStringLiteral("5000"));
        Type(shown, "Edit3", held);
        Press(shown, "Button1");
        // Press() has returned, so the message box is already closed here, and the dialog must
        // still be waiting for the user.
        stayedOpen = shown.isVisible() && shown.ModalResult() == platform::mrNone;
        afterMessage << Edit(shown, "Edit1")->text() << Edit(shown, "Edit2")->text()
                     << Edit(shown, "Edit3")->text();
    });
    // The answer leaves the refused dialog as it is, and the showing then ends as a cancel.
    QCOMPARE(form.ShowModal(), platform::mrCancel);
    QCOMPARE(seams.Messages(), QStringList{kPortInUse});
    QVERIFY(stayedOpen);
    QCOMPARE(remoteWhileMessageShows, QStringLiteral("192.168.5.5"));
    // Closing the message activates the dialog again: the remote address is
    // proposed anew, the other edits keep their texts.
    QCOMPARE(afterMessage, (QStringList{"10.1.2.3", "5000", held}));
    // The values were stored before the probe refused the port.
    QCOMPARE(UdpRemoteIP, QStringLiteral("192.168.5.5"));
    QCOMPARE(UdpLocalPort, int(holder.localPort()));
}

// Each row spoils one of the two ports and gives the other a valid number, so the error text tells
// which conversion failed.
void TestNewUdpSock::conversionErrors_data() {
    QTest::addColumn<QString>("remotePort");
    QTest::addColumn<QString>("localPort");
    QTest::addColumn<QString>("error");
    QTest::newRow("remote port") << "60000a"
                                 << "10000"
                                 << "'60000a' is not a valid integer value";
    QTest::newRow("local port") << "60000"
                                << ""
                                << "'' is not a valid integer value";
}

void TestNewUdpSock::conversionErrors() {
    QFETCH(QString, remotePort);
    QFETCH(QString, localPort);
    QFETCH(QString, error);
    SeamRecorder seams;
    TfrmNewUdpSock form;
    QStringList afterError;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit1", QStringLiteral("192.168.5.5"));
        Type(shown, "Edit2", remotePort);
        Type(shown, "Edit3", localPort);
        Press(shown, "Button1");
        afterError << Edit(shown, "Edit1")->text() << Edit(shown, "Edit2")->text()
                   << Edit(shown, "Edit3")->text();
    });
    QCOMPARE(form.ShowModal(), platform::mrCancel);
    QCOMPARE(seams.Errors(), QStringList{error});
    // The bad number is reported by the error box alone; the message about a port in use must not
    // follow it.
    QVERIFY(seams.Messages().isEmpty());
    // No activation after the standard error box: every text as typed.
    QCOMPARE(afterError, (QStringList{"192.168.5.5", remotePort, localPort}));
}

void TestNewUdpSock::cancelButtonIsHandledByButton2Click_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("cancel button") << false;
    QTest::newRow("close box") << true;
}

// Both ways of leaving the dialog must give the same result and leave the stored values untouched.
void TestNewUdpSock::cancelButtonIsHandledByButton2Click() {
    QFETCH(bool, closeBox);
    SeamRecorder seams;
    TfrmNewUdpSock form;
    UdpRemoteIP = QStringLiteral("unchanged");
    UdpLocalPort = -1;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        // With a free port typed, confirming would have succeeded and stored it, so the -1 below
        // can be put down to the cancel.
        Type(shown, "Edit3", QString::number(FreeUdpPort()));
        if (closeBox)
            shown.close();
        else
            Press(shown, "suiButton1");
    });
    QCOMPARE(form.ShowModal(), platform::mrCancel);
    QCOMPARE(UdpRemoteIP, QStringLiteral("unchanged"));
    QCOMPARE(UdpLocalPort, -1);
}

void TestNewUdpSock::enterConfirms() {
    // Enter in an edit is the OK button, never the broadcast button.
    SeamRecorder seams;
    TfrmNewUdpSock form;
    const quint16 port = FreeUdpPort();
    seams.answers.push_back([&](platform::TModalForm& shown) {
        // Serves as a marker: had Enter triggered Button3, the broadcast address would have
        // replaced this text and been stored.
        Type(shown, "Edit1", QStringLiteral("192.168.5.5"));
        Type(shown, "Edit3", QString::number(port));
        // The key goes to the edit itself, and the dialog has to pass it on to its default button.
        QTest::keyClick(Edit(shown, "Edit3"), Qt::Key_Return);
    });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    QCOMPARE(UdpRemoteIP, QStringLiteral("192.168.5.5"));
    QCOMPARE(UdpLocalPort, int(port));
}

void TestNewUdpSock::broadcastButton() {
    SeamRecorder seams;
    TfrmNewUdpSock form;
    QString afterButton;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Press(shown, "Button3");
        afterButton = Edit(shown, "Edit1")->text();
    });
    form.ShowModal();
    QCOMPARE(afterButton, QStringLiteral("10.255.255.255"));
    QVERIFY(seams.boxes.isEmpty());
}

// Takes the link down in the middle of a showing, after the dialog has opened with the adapter
// present, so Button3 has to look at the network at the time of the press.
void TestNewUdpSock::broadcastButtonWithoutAdapter() {
    SeamRecorder seams;
    TfrmNewUdpSock form;
    QString afterButton;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        // A third address, neither the own one nor the broadcast one, so that the edit shows
        // whether it was rewritten after the press.
        Type(shown, "Edit1", QStringLiteral("192.168.5.5"));
        QVERIFY(QProcess::execute("ip", {"link", "set", "v0", "down"}) == 0);
        Press(shown, "Button3");
        afterButton = Edit(shown, "Edit1")->text();
        // Brought up again before the answer ends, so that the link is back for whatever runs
        // next. Linux keeps a link's IPv4 address while it is down, so nothing needs to be
        // assigned anew.
        QVERIFY(QProcess::execute("ip", {"link", "set", "v0", "up"}) == 0);
    });
    form.ShowModal();
    // The box was recorded during the showing, so it can be checked after the link is up again.
    QCOMPARE(seams.Messages(), QStringList{QStringLiteral("请检查本机网络连接是否正常")});
    // No broadcast address exists; closing the message activated the dialog,
    // which proposed the own address (the loopback one, with no adapter).
    QCOMPARE(afterButton, QStringLiteral("127.0.0.1"));
}

QTEST_MAIN(TestNewUdpSock)
#include "tst_newudpsock.moc"
