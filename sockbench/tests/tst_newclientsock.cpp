// Runs in the namespace with the veth pair (see CMakeLists.txt), where the
// machine's own address is 10.1.2.3.
#include "dialogdriver.h"
#include "netcardinfo.h"
#include "newclientsock.h"
#include "seamrecorder.h"
#include "vethnamespace.h"

using namespace dialogdriver;

// A queued answer plays the user: ShowModal() runs it on the open dialog, where it types and
// presses, and the test then reads the outcome from ClientIP and ClientPort. These two variables
// lie outside the form, so a test that wants to see them left alone has to give them a known value
// first.
class TestNewClientSock : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the others, and a QSKIP in it skips them as well.
    void initTestCase();
    void appearance();
    void everyShowingProposesTheOwnAddress();
    void results_data();
    void results();
    void conversionErrorKeepsTheTexts();
};

void TestNewClientSock::initTestCase() {
    // Whether this is the test's namespace is asked of the system: inside it,
    // a wrong GetLocalIP() fails the tests below.
    if (!InVethNamespace())
        QSKIP("needs the test's own namespace with the veth pair (run it through ctest)");
}

// The form is built but not shown here, so Edit1 still has its initial 127.0.0.1. The machine's
// own address comes in with ShowModal().
void TestNewClientSock::appearance() {
    TfrmNewClientSock form;
    QCOMPARE(form.windowTitle(), QStringLiteral("创建Socket客户端"));
    QCOMPARE(Caption(form, "Label1"), QStringLiteral("对方IP:    "));
    QCOMPARE(Caption(form, "Label2"), QStringLiteral("对方端口:  "));
    QCOMPARE(Edit(form, "Edit1")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Edit(form, "Edit2")->text(), QStringLiteral("60000"));
    QCOMPARE(Caption(form, "Button1"), QStringLiteral("确定"));
    QCOMPARE(Caption(form, "Button2"), QStringLiteral("取消"));
}

// Shows one form twice with the same answer queued for both showings. The answer presses no
// button, and the dialog then ends as if closed by its close box.
void TestNewClientSock::everyShowingProposesTheOwnAddress() {
    SeamRecorder seams;
    TfrmNewClientSock form;
    QStringList seen;
    auto look = [&](platform::TModalForm& shown) {
        seen << Edit(shown, "Edit1")->text() + " " + Edit(shown, "Edit2")->text();
        Type(shown, "Edit1", QStringLiteral("example.invalid"));
        Type(shown, "Edit2", QStringLiteral("7000"));
    };
    seams.answers.push_back(look);
    seams.answers.push_back(look);
    form.ShowModal();
    form.ShowModal();
    // The address is proposed again, the port keeps the last text.
    QCOMPARE(seen, (QStringList{"10.1.2.3 60000", "10.1.2.3 7000"}));
}

void TestNewClientSock::results_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("clientIP");
    QTest::addColumn<int>("clientPort");
    // The null QString tells results() not to type into Edit1, so the proposed address itself has
    // to reach ClientIP.
    QTest::newRow("proposed address") << QString() << "60000"
                                      << "Button1" << 1 << "10.1.2.3" << 60000;
    // The spaces around the name are part of the expected value: the text is stored untrimmed.
    QTest::newRow("host name, untouched") << " my-plc.local "
                                          << "502"
                                          << "Button1" << 1 << " my-plc.local " << 502;
    QTest::newRow("any text is taken") << "not an address"
                                       << "1"
                                       << "Button1" << 1 << "not an address" << 1;
    // "unchanged" and -1 are what results() puts into the variables before the showing, so here
    // they mean that nothing was stored.
    QTest::newRow("cancel") << "1.2.3.4"
                            << "80"
                            << "Button2" << 2 << "unchanged" << -1;
    // An empty button name means that no button is pressed; the result is 2, the same as for
    // Button2.
    QTest::newRow("close box") << "1.2.3.4"
                               << "80"
                               << "" << 2 << "unchanged" << -1;
}

void TestNewClientSock::results() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(QString, clientIP);
    QFETCH(int, clientPort);
    SeamRecorder seams;
    TfrmNewClientSock form;
    ClientIP = QStringLiteral("unchanged");
    ClientPort = -1;
    // The lambda captures the row's values by reference, which is sound because ShowModal() runs
    // it before returning.
    seams.answers.push_back([&](platform::TModalForm& shown) {
        if (!address.isNull())
            Type(shown, "Edit1", address);
        Type(shown, "Edit2", port);
        if (!button.isEmpty())
            Press(shown, button.toLatin1().constData());
    });
    QCOMPARE(form.ShowModal(), result);
    QCOMPARE(ClientIP, clientIP);
    QCOMPARE(ClientPort, clientPort);
    QVERIFY(seams.boxes.isEmpty());
}

// Makes two attempts within one showing: "80x" fails to convert and is reported, then "80" is
// accepted by the same open dialog.
void TestNewClientSock::conversionErrorKeepsTheTexts() {
    SeamRecorder seams;
    TfrmNewClientSock form;
    QString afterError;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit1", QStringLiteral("192.168.9.9"));
        Type(shown, "Edit2", QStringLiteral("80x"));
        Press(shown, "Button1");
        // The standard error box does not activate the dialog again.
        afterError = Edit(shown, "Edit1")->text();
        // A failing QVERIFY in a lambda returns from the lambda alone, so the checks after
        // ShowModal() still run.
        QVERIFY(shown.isVisible());
        Type(shown, "Edit2", QStringLiteral("80"));
        Press(shown, "Button1");
    });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    // One entry is expected although Button1 was pressed twice, so the second attempt must pass
    // without an error.
    QCOMPARE(seams.Errors(), QStringList{"'80x' is not a valid integer value"});
    QCOMPARE(afterError, QStringLiteral("192.168.9.9"));
    QCOMPARE(ClientIP, QStringLiteral("192.168.9.9"));
    QCOMPARE(ClientPort, 80);
}

// The class is declared in a .cpp file, so the moc output has to be included after it for Q_OBJECT
// to link.
QTEST_MAIN(TestNewClientSock)
#include "tst_newclientsock.moc"
