// The workbench against the other deliverable: a TCP client endpoint, made
// and connected as a user does, sends to the echo server that the PLC
// component runs (the echo demo on its stand-in runtime) and shows what comes
// back.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "workbench.h"

#include <QProcess>
#include <QStringEncoder>
#include <QtTest>

class TestEchoDemo : public QObject {
    Q_OBJECT
private slots:
    void clientSendsAndShowsTheEcho();
};

void TestEchoDemo::clientSendsAndShowsTheEcho() {
    const quint16 port = FreeTcpPort();
    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(ECHO_DEMO_PATH), {QString::number(port)});
    QVERIFY2(demo.waitForStarted(10000), qPrintable(demo.errorString()));
    auto stopDemo = qScopeGuard([&demo] {
        if (demo.state() != QProcess::NotRunning) {
            demo.kill();
            demo.waitForFinished(10000);
        }
    });
    QByteArray output;
    const QByteArray listening = "listening on 127.0.0.1:" + QByteArray::number(port);
    QTRY_VERIFY2_WITH_TIMEOUT((output += demo.readAll()).contains(listening), output.constData(),
                              20000);

    Workbench bench;
    QVERIFY(QTest::qWaitForWindowExposed(bench.form.get()));
    TMySocket* record = bench.CreateClient(port);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(record->Active, 1, 10000);
    QCOMPARE(window.Label1->text(), QStringLiteral("已连接"));

    const QString text = QStringLiteral("hello 工作台 ");
    TypeAndSend(window, text, QStringLiteral("3"));
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：") + text + QStringLiteral("[3次]"));
    QStringEncoder gbk("GBK");
    const QByteArray sent = QByteArray(gbk.encode(text)).repeated(3);
    QCOMPARE(static_cast<int>(window.SendBytes), int(sent.size()));

    // The echo comes back in one or more batches, each a received line.
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(window.RecvBytes), int(sent.size()), 20000);
    QString shown;
    for (int line = 1; line < window.Memo2->LineCount(); ++line) {
        const QString received = AfterTime(window, line);
        QVERIFY2(received.startsWith(QStringLiteral(" 收到数据：")), qPrintable(received));
        shown += received.mid(6);
    }
    QCOMPARE(shown, text.repeated(3));
    QVERIFY(bench.seams->boxes.isEmpty());

    // The demo stops on "q".
    demo.write("q\n");
    QVERIFY(demo.waitForFinished(20000));
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(record->Active, 0, 10000);
}

QTEST_MAIN(TestEchoDemo)
#include "tst_echodemo.moc"
