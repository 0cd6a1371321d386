// The window of every endpoint the user creates, and of every connection a
// server accepts, is in front: the document area's active window and the top
// of its stacking order, once the main window is active again, whatever
// endpoints were made before it.
#include "netfixtures.h"
#include "workbench.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

QMdiSubWindow* Frame(const TMySocket* record) {
    return qobject_cast<QMdiSubWindow*>(record->DataForm->parentWidget());
}

// A window as the user tells it: its endpoint's kind and node label.
QString Name(const QMdiSubWindow* frame) {
    const auto* form = frame ? qobject_cast<const TFrmData*>(frame->widget()) : nullptr;
    if (!form || !form->MySocket || !form->MySocket->Node)
        return QStringLiteral("none");
    return form->MySocket->Kind + u' ' + form->MySocket->Node->Text();
}

} // namespace

class TestFrontWindow : public QObject {
    Q_OBJECT
private slots:
    void newestWindowInFront_data();
    void newestWindowInFront();
};

void TestFrontWindow::newestWindowInFront_data() {
    // One step per letter. Created through "创建" and the dialog: s TCP
    // server, c TCP client, u UDP client, v UDP server, g UDP group. a: a peer
    // connects to the newest server; A: the same while another program has
    // the focus. S: the first server's node is selected. The window of what
    // each step made or selected must be in front.
    QTest::addColumn<QString>("steps");
    QTest::newRow("server, UDP server") << "sv";
    QTest::newRow("server, client") << "sc";
    QTest::newRow("server, server") << "ss";
    QTest::newRow("server, UDP client, UDP server, group") << "suvg";
    QTest::newRow("client, server, group") << "csg";
    QTest::newRow("server selected again, then UDP client") << "scSu";
    QTest::newRow("server, connection, UDP client") << "sau";
    QTest::newRow("connection accepted while away") << "sA";
    QTest::newRow("no server") << "cuvg";
}

void TestFrontWindow::newestWindowInFront() {
    QFETCH(QString, steps);
    Workbench bench;
    TForm1& form = *bench.form;
    // Another program's window, to leave the main window and come back.
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    auto leave = [&] {
        elsewhere.activateWindow();
        return QTest::qWaitForWindowActive(&elsewhere);
    };
    auto comeBack = [&] {
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    };
    QVERIFY(comeBack());
    // In the program the endpoint is made while no window is active: the
    // dialog has gone, and the window system gives the main window the focus
    // back only afterwards. With the dialog answered at once (and offscreen)
    // the main window is active again at once; leaving it before the
    // endpoint is made gives the program's order.
    bench.afterAnswer = [&] { QVERIFY(leave()); };
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    TMySocket* firstServer = nullptr;
    TMySocket* server = nullptr;

    for (const QChar step : steps) {
        TMySocket* expected = nullptr;
        // As after a click on the kind node: a creation leaves the focus in
        // the tree.
        const bool creation = QStringLiteral("scuvg").contains(step);
        if (creation)
            form.TreeView1->setFocus();
        switch (step.unicode()) {
        case u's':
            expected = server = bench.CreateServer(FreeTcpPort());
            if (!firstServer)
                firstServer = server;
            break;
        case u'c':
            expected = bench.CreateClient(FreeTcpPort());
            break;
        case u'u':
            expected = bench.CreateUdpClient(FreeUdpPort(), FreeUdpPort());
            break;
        case u'v':
            expected = bench.CreateUdpServer(FreeUdpPort());
            break;
        case u'g':
            expected = bench.CreateGroup(QStringLiteral("224.1.1.1"), FreeUdpPort());
            break;
        case u'S':
            bench.Select(firstServer);
            expected = firstServer;
            break;
        case u'a':
        case u'A': {
            QVERIFY(server);
            if (step == u'A')
                QVERIFY(leave());
            const int before = form.SocketList->Count();
            peers.push_back(ConnectPeer(static_cast<quint16>(server->LocalPort)));
            QTRY_COMPARE(form.SocketList->Count(), before + 1);
            expected = form.SocketList->Items(before);
            // Shown once the server's accept pass is done.
            QTRY_VERIFY(expected->DataForm->isVisible());
            break;
        }
        }
        QVERIFY2(expected, qPrintable(QStringLiteral("step %1 made nothing").arg(step)));
        // The main window gives the focus to what it recorded only when it
        // becomes active again: that is when a window behind could come
        // forward.
        QVERIFY(leave());
        QVERIFY(comeBack());
        QCoreApplication::processEvents();
        QMdiArea* area = form.MdiArea;
        const QString want = Name(Frame(expected));
        QCOMPARE(Name(area->activeSubWindow()), want);
        QCOMPARE(Name(area->subWindowList(QMdiArea::StackingOrder).constLast()), want);
        QVERIFY(Frame(expected)->isMaximized());
        if (creation)
            QCOMPARE(QApplication::focusWidget(), form.TreeView1);
    }
}

QTEST_MAIN(TestFrontWindow)
#include "tst_frontwindow.moc"
