// The socket half's components say where they assume the user-interface
// thread: called from another thread, a debug build stops at once with the
// name of what was called, instead of racing with the event loop.
#include "platform/clientsocket.h"
#include "platform/nmudp.h"
#include "platform/serversocket.h"
#include "platform/uithread.h"
#include "platform/winsock.h"

#include <QProcess>
#include <QtTest>

#include <functional>
#include <thread>

namespace {

// Calls one public method of a component made on the user-interface thread,
// from that thread or from another one. Returns false for an unknown name.
bool Call(const QByteArray& what, bool offThread) {
    platform::TNMUDP udp;
    platform::TServerSocket server;
    platform::TClientSocket client;
    std::function<void()> call;
    if (what == "TNMUDP::Close")
        call = [&udp] { udp.Close(); };
    else if (what == "TServerSocket::Close")
        call = [&server] { server.Close(); };
    else if (what == "TClientSocket::Close")
        call = [&client] { client.Close(); };
    else if (what == "winsock::closesocket")
        call = [] { winsock::closesocket(winsock::INVALID_SOCKET); };
    else
        return false;
    if (offThread)
        std::thread(call).join();
    else
        call();
    return true;
}

} // namespace

class TestUiThread : public QObject {
    Q_OBJECT
private slots:
    void knowsItsThread();
    void componentsStopOffTheirThread_data();
    void componentsStopOffTheirThread();
};

void TestUiThread::knowsItsThread() {
    QVERIFY(platform::OnUserInterfaceThread());
    bool onWorker = true;
    std::thread([&onWorker] { onWorker = platform::OnUserInterfaceThread(); }).join();
    QVERIFY(!onWorker);
}

void TestUiThread::componentsStopOffTheirThread_data() {
    QTest::addColumn<QString>("what");
    for (const char* what :
         {"TNMUDP::Close", "TServerSocket::Close", "TClientSocket::Close", "winsock::closesocket"})
        QTest::newRow(what) << what;
}

void TestUiThread::componentsStopOffTheirThread() {
    QFETCH(QString, what);
#ifdef QT_NO_DEBUG
    QSKIP("assertions are compiled out of this build; the debug (ASan) build checks them");
#endif
    const QString self = QCoreApplication::applicationFilePath();
    // On its own thread the call goes through; from another one it stops the
    // program, naming what was called.
    for (const bool offThread : {false, true}) {
        QProcess child;
        child.start(self, {offThread ? "--off-thread" : "--on-thread", what});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray errors = child.readAllStandardError();
        if (!offThread) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            continue;
        }
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(errors.contains("not on the user-interface thread"), errors.constData());
        QVERIFY2(errors.contains(what.section("::", 1).toLatin1()), errors.constData());
    }
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && (arguments[1] == "--off-thread" || arguments[1] == "--on-thread"))
        return Call(arguments[2].toLatin1(), arguments[1] == "--off-thread") ? 0 : 2;
    TestUiThread test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uithread.moc"
