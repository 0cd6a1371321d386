// Stop and "删除" of the main window on every kind of endpoint, and the data
// window's stop however it is pressed, with real peers on loopback.
#include "Unit1.h"
#include "datapanel.h"
#include "dialogs/connoptions.h"
#include "endpoint/mysocket.h"
#include "endpoint/reconnector.h"
#include "netfixtures.h"
#include "platform/clientsocket.h"
#include "platform/controls.h"
#include "platform/serversocket.h"
#include "platform/winsock.h"
#include "workbench.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

#include <fcntl.h>

namespace {

const QString kGroup = QStringLiteral("224.1.1.7");

// True when nothing listens on the port any more. The probe listens on every IPv4 address, so a
// listener left on one of them makes it fail, and its destructor frees the port again before the
// caller goes on.
bool PortTakesATcpServer(quint16 port) {
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, port);
}

// DontShareAddress asks for the port exclusively, so a socket still bound to it makes the bind
// fail instead of the two sharing it. Tests use it both ways: false shows an endpoint still holds
// its port, true that it let go.
bool PortTakesAUdpSocket(quint16 port) {
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

// The ways a user, a program or an assistive technology presses a button.
enum class Press { Mouse, Space, Enter, Click, AnimateClick, AccessiblePress };

// A failing QVERIFY returns from this function alone, so the caller has to look at
// QTest::currentTestFailed() afterwards. The caller must also poll for the effect, because not
// every kind of press has acted by the time this returns.
void PressButton(QAbstractButton* button, Press press) {
    switch (press) {
    case Press::Mouse:
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    case Press::Space:
    case Press::Enter:
        button->setFocus();
        // Enter is sent as Key_Return, the key of the main keyboard; Qt has a separate Key_Enter
        // for the one on the keypad.
        QTest::keyClick(button, press == Press::Space ? Qt::Key_Space : Qt::Key_Return);
        return;
    case Press::Click:
        button->click();
        return;
    case Press::AnimateClick:
        // The button goes down now, and its click follows when a timer releases it, so this
        // returns before anything has been stopped.
        button->animateClick();
        return;
    case Press::AccessiblePress: {
        // Qt's accessibility cache owns the interface, so it is not deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(actions);
        // doAction() returns nothing, so a button that does not offer the press action has to be
        // caught before the call.
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        return;
    }
    }
}

// What the stop button of a data window stops.
enum class StopCase { Server, ClientConnected, ClientRetrying, Connection };

} // namespace

// Lets the two enums be column types of the test tables. The macro specialises a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Press)
Q_DECLARE_METATYPE(StopCase)

class TestStopDelete : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void nothingToActOn_data();
    void nothingToActOn();
    void deleteWhileTheEndpointIsBeingMade();
    void stopServerWithTwoConnections();
    void stopClient_data();
    void stopClient();
    void stopConnectionFromItsWindow();
    void windowStopHoweverPressed_data();
    void windowStopHoweverPressed();
    void stopUdpDoesNothing_data();
    void stopUdpDoesNothing();
    void windowStopActsOnItsOwnEndpoint();
    void deleteEachKind_data();
    void deleteEachKind();
    void deleteServerWithConnections();
    void deleteConnection();
    void informationPanelWithTheLastEndpoint();

private:
    // A TCP server endpoint with two accepted connections.
    void ServerWithTwoPeers();

    // Made anew for each test function and each of its data rows, so no endpoint, message or
    // queued answer carries over to the next.
    std::unique_ptr<Workbench> bench_;
    // Not owned here. Set by ServerWithTwoPeers() and by the accepted connection rows of
    // windowStopHoweverPressed(), null in the other tests.
    TMySocket* server_ = nullptr;
    // The remote ends, in the order they were accepted: peers_[0] belongs to item 1 of SocketList
    // and peers_[1] to item 2, after the server at item 0.
    std::unique_ptr<QTcpSocket> peers_[2];
    // Means something only after ServerWithTwoPeers(); cleanup() leaves the old value in place.
    quint16 port_ = 0;
};

void TestStopDelete::init() {
    bench_ = std::make_unique<Workbench>();
    // The tests click with the mouse and check isVisible(), so the main window has to be on screen
    // before they begin.
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
}

// QtTest calls this after a failed or skipped row too, so it must cope with whatever was never
// set; resetting an empty pointer does nothing. server_ is cleared last because it points to a
// record that went with the bench.
void TestStopDelete::cleanup() {
    peers_[0].reset();
    peers_[1].reset();
    bench_.reset();
    server_ = nullptr;
}

// The checks in here end this helper and not the test that called it, so every caller follows the
// call with QVERIFY(!QTest::currentTestFailed()).
void TestStopDelete::ServerWithTwoPeers() {
    port_ = FreeTcpPort();
    server_ = bench_->CreateServer(port_);
    QVERIFY(server_);
    peers_[0] = ConnectPeer(port_);
    // Two entries are the server and its first connection. Waiting for them before the second peer
    // connects fixes the order of the list; with both connecting at once, peers_[0] could end up
    // as item 2.
    QTRY_COMPARE(bench_->form->SocketList->Count(), 2);
    peers_[1] = ConnectPeer(port_);
    QTRY_COMPARE(bench_->form->SocketList->Count(), 3);
    QTRY_COMPARE(peers_[0]->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(peers_[1]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server_->Node->Count(), 2);
}

void TestStopDelete::nothingToActOn_data() {
    QTest::addColumn<QString>("selection"); // a kind node, or nothing
    QTest::addColumn<bool>("stop");
    // Three selections, each with both actions, make six rows. The empty text stands for no
    // selection at all.
    for (const char* selection : {"", "TCP Server", "UDP Group"}) {
        QTest::addRow("删除, selected '%s'", selection) << selection << false;
        QTest::addRow("stop, selected '%s'", selection) << selection << true;
    }
}

// A server is listening but is not what is selected, so both the stop and "删除" must leave it
// exactly as it was, and without showing a message.
void TestStopDelete::nothingToActOn() {
    QFETCH(QString, selection);
    QFETCH(bool, stop);
    Workbench& bench = *bench_;
    TMySocket* record = bench.CreateServer(FreeTcpPort());
    QVERIFY(record);
    bench.form->TreeView1->SetSelected(selection.isEmpty() ? nullptr
                                                           : bench.form->KindNode(selection));
    if (stop)
        bench.form->Button6->click();
    else
        bench.PressDelete();
    QCOMPARE(bench.form->SocketList->Count(), 1);
    QCOMPARE(record->Active, 1);
    // The state index of a listening server; the tests below find 4 on a stopped one, 1 on a
    // connected client and 2 on a disconnected one.
    QCOMPARE(record->Node->StateIndex(), 3);
    QVERIFY(qobject_cast<platform::TServerSocket*>(record->Socket)->Active());
    // "删除" on a kind node must not take the kind itself out of the tree, so all five top nodes are
    // still there.
    QCOMPARE(bench.form->TreeView1->TopCount(), 5);
    QVERIFY(bench.seams->boxes.isEmpty());
}

void TestStopDelete::deleteWhileTheEndpointIsBeingMade() {
    Workbench& bench = *bench_;
    QTcpServer holder;
    // Port 0 lets the system choose a free port. The holder keeps it for the whole test, so the
    // endpoint's own attempt to listen on it must fail and bring up the message.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    // While creation shows its message, the new node is selected and carries
    // its record, which is not registered yet: "删除" leaves it alone.
    bench.seams->onBox = [&bench](const platform::ShownBox&) {
        // This runs inside CreateServer(), while the message is up. A failure here leaves only the
        // lambda, but it still marks the test as failed.
        QVERIFY(bench.form->TreeView1->Selected()->Data);
        bench.PressDelete();
        bench.form->Button6->click();
    };
    // A port that is taken does not undo the creation: the record is returned and stays
    // registered, only stopped.
    TMySocket* record = bench.CreateServer(holder.serverPort());
    QVERIFY(record);
    // Exactly one message: neither the delete nor the stop pressed meanwhile added another.
    QCOMPARE(bench.seams->Messages(), QStringList{"该端口已被占用,监听未启动!"});
    QCOMPARE(bench.form->SocketList->Count(), 1);
    QCOMPARE(record->DataForm->Label1->text(), QStringLiteral("已停止"));
    QVERIFY(!bench.form->Panel3->isVisible());
}

void TestStopDelete::stopServerWithTwoConnections() {
    ServerWithTwoPeers();
    QVERIFY(!QTest::currentTestFailed());
    Workbench& bench = *bench_;
    // Taken before the stop, as the records at items 1 and 2 go with their connections. A QPointer
    // turns null when its window is destroyed, where a plain pointer would dangle.
    const QPointer<TFrmData> windows[] = {bench.form->SocketList->Items(1)->DataForm,
                                          bench.form->SocketList->Items(2)->DataForm};
    bench.Select(server_);
    bench.form->Button6->click();

    // Both connections are closed and their endpoints removed at once.
    QCOMPARE(bench.form->SocketList->Count(), 1);
    QVERIFY(windows[0].isNull());
    QVERIFY(windows[1].isNull());
    QCOMPARE(server_->Node->Count(), 0);
    // The endpoints are gone when the click returns, but the peers learn of the close through the
    // event loop, so their state is polled.
    QTRY_COMPARE(peers_[0]->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(peers_[1]->state(), QAbstractSocket::UnconnectedState);
    // The server stays, stopped.
    QCOMPARE(server_->Active, 0);
    QCOMPARE(server_->Node->StateIndex(), 4);
    TFrmData& window = *server_->DataForm;
    QCOMPARE(window.Label1->text(), QStringLiteral("已停止"));
    QVERIFY(window.Button5->isEnabled());
    QVERIFY(!window.Button6->isEnabled());
    QVERIFY(!qobject_cast<platform::TServerSocket*>(server_->Socket)->Active());
    // The label and the state index could change while the socket still listened; taking the port
    // shows that it was really given up.
    QVERIFY(PortTakesATcpServer(port_));
    QCOMPARE(bench.form->MdiArea->subWindowList().size(), 1);
    QVERIFY(bench.seams->boxes.isEmpty());

    // And listens again from its window.
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QCOMPARE(server_->Node->StateIndex(), 3);
    // Kept in a variable so that the peer stays connected while the list is polled; a temporary
    // would close its socket at the end of the statement.
    auto again = ConnectPeer(port_);
    QTRY_COMPARE(bench.form->SocketList->Count(), 2);
}

void TestStopDelete::stopClient_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("fromWindow"); // its "断开", or the main window's stop
    QTest::newRow("connected, 断开") << true << true;
    QTest::newRow("connected, main window's stop") << true << false;
    QTest::newRow("connecting, main window's stop") << false << false;
}

// The client's own window and the main window must lead to the same end: socket closed, label and
// node changed, and the endpoint kept, ready to connect again. A stopped server connection, in
// contrast, is removed.
void TestStopDelete::stopClient() {
    QFETCH(bool, connected);
    QFETCH(bool, fromWindow);
    Workbench& bench = *bench_;
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TMySocket* record = bench.CreateClient(listener.serverPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    std::unique_ptr<QTcpSocket> peer;
    if (connected) {
        QTRY_COMPARE(record->Active, 1);
        QTRY_VERIFY(listener.hasPendingConnections());
        peer.reset(listener.nextPendingConnection());
        QCOMPARE(record->Node->StateIndex(), 1);
    } else {
        QVERIFY(client->Active()); // the attempt starts from the event loop
    }
    if (fromWindow) {
        QTest::mouseClick(window.Button6, Qt::LeftButton);
    } else {
        bench.Select(record);
        bench.form->Button6->click();
    }
    QVERIFY(!client->Active());
    QCOMPARE(record->Active, 0);
    QCOMPARE(record->Node->StateIndex(), 2);
    QCOMPARE(window.Label1->text(), QStringLiteral("已断开"));
    QVERIFY(window.Button5->isEnabled());
    QCOMPARE(bench.form->SocketList->Count(), 1);
    // Only the connected rows have a peer; in the connecting row the listener's side is never
    // taken up.
    if (peer)
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    // An attempt that was stopped never comes up.
    QTest::qWait(100);
    QCOMPARE(record->Active, 0);
    QVERIFY(bench.seams->boxes.isEmpty());
}

void TestStopDelete::stopConnectionFromItsWindow() {
    ServerWithTwoPeers();
    QVERIFY(!QTest::currentTestFailed());
    Workbench& bench = *bench_;
    TMySocket* first = bench.form->SocketList->Items(1);
    QPointer<TFrmData> window(first->DataForm);
    QTest::mouseClick(window->Button6, Qt::LeftButton);
    // Polled, unlike the windows closed by the server's stop: here the click comes from a button
    // inside the very window that has to go.
    QTRY_VERIFY(window.isNull());
    QCOMPARE(bench.form->SocketList->Count(), 2);
    QCOMPARE(server_->Node->Count(), 1);
    QTRY_COMPARE(peers_[0]->state(), QAbstractSocket::UnconnectedState);
    // The stop reaches one connection; the other one and the server itself carry on.
    QCOMPARE(peers_[1]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server_->Active, 1);
    QVERIFY(bench.seams->boxes.isEmpty());
}

void TestStopDelete::windowStopHoweverPressed_data() {
    QTest::addColumn<StopCase>("what");
    QTest::addColumn<Press>("press");
    const std::pair<const char*, StopCase> cases[] = {
        {"listening server", StopCase::Server},
        {"connected client", StopCase::ClientConnected},
        {"retrying client", StopCase::ClientRetrying},
        {"accepted connection", StopCase::Connection},
    };
    const std::pair<const char*, Press> presses[] = {
        {"mouse", Press::Mouse},
        {"Space", Press::Space},
        {"Enter", Press::Enter},
        {"click()", Press::Click},
        {"animateClick()", Press::AnimateClick},
        {"accessible press", Press::AccessiblePress},
    };
    // Four things to stop and six ways to press make 24 rows.
    for (const auto& [caseName, what] : cases) {
        for (const auto& [pressName, press] : presses)
            QTest::addRow("%s, %s", caseName, pressName) << what << press;
    }
}

// The first switch brings the endpoint into the state to be stopped, one press follows, and the
// second switch checks the result. What is expected depends on the endpoint alone and never on the
// kind of press.
void TestStopDelete::windowStopHoweverPressed() {
    QFETCH(StopCase, what);
    QFETCH(Press, press);
    Workbench& bench = *bench_;
    const quint16 port = FreeTcpPort();
    // Listens only for the connected client. In the retrying rows nothing listens on the port, so
    // every attempt is refused and the retries go on.
    auto listener = std::make_unique<QTcpServer>();
    std::unique_ptr<QTcpSocket> peer;
    TMySocket* record = nullptr;
    switch (what) {
    case StopCase::Server:
        record = bench.CreateServer(port);
        QVERIFY(record);
        QCOMPARE(record->Active, 1);
        break;
    case StopCase::Connection:
        server_ = bench.CreateServer(port);
        QVERIFY(server_);
        peer = ConnectPeer(port);
        QTRY_COMPARE(ConnectionCount(*bench.form), 1);
        record = bench.form->SocketList->Items(1);
        QTRY_COMPARE(peer->state(), QAbstractSocket::ConnectedState);
        break;
    case StopCase::ClientConnected:
    case StopCase::ClientRetrying: {
        if (what == StopCase::ClientConnected)
            QVERIFY(listener->listen(QHostAddress::LocalHost, port));
        record = bench.CreateClient(port);
        QVERIFY(record);
        // A lost connection, or one never made, is tried again every 20 ms.
        bench.seams->answers.push_back([](platform::TModalForm& form) {
            // Queued before the click on ButtonConnOptions, since the dialog is modal and its
            // answer has to be ready when it opens.
            auto& dialog = static_cast<TfrmConnOptions&>(form);
            dialog.CheckReconnect->setChecked(true);
            dialogdriver::Type(dialog, "EditInterval", "20");
            // Index 1 is the unit of milliseconds, which makes the typed 20 an interval of 20 ms.
            dialog.ComboUnit->setCurrentIndex(1);
            dialogdriver::Press(dialog, "Button1");
        });
        QTest::mouseClick(record->DataForm->ButtonConnOptions, Qt::LeftButton);
        // Shows that the dialog's answer arrived. Without reconnecting switched on, the stop would
        // have no retry to end.
        QVERIFY(record->DataForm->Reconnect->Enabled());
        QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
        if (what == StopCase::ClientConnected) {
            QTRY_COMPARE(record->Active, 1);
            QTRY_VERIFY(listener->hasPendingConnections());
            peer.reset(listener->nextPendingConnection());
        } else {
            // Waiting for a second attempt makes sure the stop hits the retry cycle and not just
            // the first try to connect.
            QTRY_VERIFY(record->DataForm->Reconnect->Attempts() >= 2);
            QCOMPARE(record->DataForm->Label1->text(), QStringLiteral("正在重连…"));
        }
        break;
    }
    }
    // A QPointer because in the accepted connection rows the press destroys this window.
    QPointer<TFrmData> window(record->DataForm);
    QVERIFY(window->Button6->isVisible());
    // A disabled button would ignore the press, and the row would then fail for the wrong reason.
    QVERIFY(window->Button6->isEnabled());

    PressButton(window->Button6, press);
    if (QTest::currentTestFailed())
        return;
    // Pressed from the keyboard, by a program or by an assistive technology,
    // the button stops what a mouse click stops.
    switch (what) {
    case StopCase::Server:
        // The first check of each case polls, because animateClick() acts only later; once it
        // holds, the plain checks after it can follow.
        QTRY_COMPARE(record->Active, 0);
        QCOMPARE(window->Label1->text(), QStringLiteral("已停止"));
        QVERIFY(!qobject_cast<platform::TServerSocket*>(record->Socket)->Active());
        QVERIFY(PortTakesATcpServer(port));
        break;
    case StopCase::Connection:
        QTRY_VERIFY(window.isNull());
        QCOMPARE(ConnectionCount(*bench.form), 0);
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        // Stopping a connection from its window must not stop the server that accepted it.
        QCOMPARE(server_->Active, 1);
        break;
    case StopCase::ClientConnected:
    case StopCase::ClientRetrying:
        QTRY_COMPARE(window->Label1->text(), QStringLiteral("已断开"));
        // Reconnecting was switched on, yet a stop asked for by the user must not count as a lost
        // connection to be tried again.
        QVERIFY(!window->Reconnect->Retrying());
        QCOMPARE(record->Active, 0);
        QCOMPARE(record->Node->StateIndex(), 2);
        QVERIFY(!qobject_cast<platform::TClientSocket*>(record->Socket)->Active());
        if (peer)
            QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        break;
    }
    QVERIFY(bench.seams->boxes.isEmpty());
}

void TestStopDelete::stopUdpDoesNothing_data() {
    QTest::addColumn<QString>("kindText");
    QTest::newRow("UDP Client") << kind::UdpClient;
    QTest::newRow("UDP Server") << kind::UdpServer;
}

// The main window's stop has no effect on a UDP endpoint. The port being refused shows that the
// socket is still bound, and the datagram that reaches the memo shows that it still receives.
void TestStopDelete::stopUdpDoesNothing() {
    QFETCH(QString, kindText);
    Workbench& bench = *bench_;
    const quint16 port = FreeUdpPort();
    TMySocket* record = kindText == kind::UdpClient ? bench.CreateUdpClient(port, 6000)
                                                    : bench.CreateUdpServer(port);
    QVERIFY(record);
    bench.Select(record);
    bench.form->Button6->click();
    QVERIFY(!PortTakesAUdpSocket(port)); // still bound
    QUdpSocket sender;
    sender.writeDatagram(QByteArray("still here"), QHostAddress::LocalHost, port);
    QTRY_COMPARE(record->DataForm->Memo2->LineCount(), 1);
    QVERIFY(bench.seams->boxes.isEmpty());
}

void TestStopDelete::windowStopActsOnItsOwnEndpoint() {
    Workbench& bench = *bench_;
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TMySocket* clients[2] = {};
    // A reference to the array's element, so that the loop fills the array itself.
    for (TMySocket*& record : clients) {
        record = bench.CreateClient(listener.serverPort());
        QVERIFY(record);
        QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
        QTRY_COMPARE(record->Active, 1);
    }
    // The second one is selected; the first one's window is brought to the
    // front in the document area, without the tree.
    QCOMPARE(bench.form->TreeView1->Selected(), clients[1]->Node);
    // The document area activates frames, not their contents, and the data form is the child of
    // its QMdiSubWindow.
    auto* frame = qobject_cast<QMdiSubWindow*>(clients[0]->DataForm->parentWidget());
    bench.form->MdiArea->setActiveSubWindow(frame);
    QTest::mouseClick(clients[0]->DataForm->Button6, Qt::LeftButton);
    QCOMPARE(clients[0]->Active, 0);
    QCOMPARE(clients[1]->Active, 1);
    // The selection has followed to the first client, so the tree and the window in front agree
    // again.
    QCOMPARE(bench.form->TreeView1->Selected(), clients[0]->Node);
}

void TestStopDelete::deleteEachKind_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<bool>("withPeer");
    QTest::newRow("TCP Server") << kind::TcpServer << false;
    QTest::newRow("TCP Client, never connected") << kind::TcpClient << false;
    QTest::newRow("TCP Client, connected") << kind::TcpClient << true;
    QTest::newRow("UDP Client") << kind::UdpClient << false;
    QTest::newRow("UDP Server") << kind::UdpServer << false;
    QTest::newRow("UDP Group") << kind::UdpGroup << false;
}

void TestStopDelete::deleteEachKind() {
    QFETCH(QString, kindText);
    QFETCH(bool, withPeer);
    // This row alone depends on the network around it and is skipped unless OnlyLoopback() holds;
    // the other five run anywhere.
    if (kindText == kind::UdpGroup && !OnlyLoopback())
        QSKIP("multicast: run it in the test namespace");
    Workbench& bench = *bench_;
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    // Decides which kind of port is picked here and which probe checks it at the end. A TCP client
    // does not use this port: it connects to the listener's.
    const bool tcp = kindText.startsWith(QLatin1String("TCP"));
    const quint16 port = tcp ? FreeTcpPort() : FreeUdpPort();
    TMySocket* record = nullptr;
    if (kindText == kind::TcpServer)
        record = bench.CreateServer(port);
    else if (kindText == kind::TcpClient)
        record = bench.CreateClient(listener.serverPort());
    else if (kindText == kind::UdpClient)
        record = bench.CreateUdpClient(port, 6000);
    else if (kindText == kind::UdpServer)
        record = bench.CreateUdpServer(port);
    else
        record = bench.CreateGroup(kGroup, port);
    QVERIFY(record);
    std::unique_ptr<QTcpSocket> peer;
    if (withPeer) {
        QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
        QTRY_VERIFY(listener.hasPendingConnections());
        peer.reset(listener.nextPendingConnection());
        QTRY_COMPARE(record->Active, 1);
    }
    // Copied now, because the record is gone after the delete while the number of its descriptor
    // is still needed for the last check.
    const int groupSock = record->GroupSock;
    QPointer<TFrmData> window(record->DataForm);
    QPointer<QObject> component(record->Socket);
    // Hidden while an endpoint exists, so that finding it visible after the delete shows a change.
    QVERIFY(!bench.form->Panel3->isVisible());

    bench.Select(record);
    bench.PressDelete();
    QCOMPARE(bench.form->SocketList->Count(), 0);
    QCOMPARE(bench.form->KindNode(kindText)->Count(), 0);
    QVERIFY(window.isNull());
    QVERIFY(component.isNull());
    QVERIFY(bench.form->MdiArea->subWindowList().isEmpty());
    QVERIFY(bench.form->Panel3->isVisible());
    QVERIFY(bench.seams->boxes.isEmpty());
    // What the endpoint held is free again.
    if (kindText == kind::TcpServer)
        QVERIFY(PortTakesATcpServer(port));
    // The three UDP kinds are probed here and the TCP server just above. A TCP client has no
    // listening port to give back.
    if (!tcp)
        QVERIFY(PortTakesAUdpSocket(port));
    // fcntl() with F_GETFD gives -1 for a descriptor that is not open, so this shows that the
    // group's socket was closed and not merely forgotten.
    if (kindText == kind::UdpGroup)
        QCOMPARE(::fcntl(groupSock, F_GETFD), -1);
    if (peer)
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

void TestStopDelete::deleteServerWithConnections() {
    ServerWithTwoPeers();
    QVERIFY(!QTest::currentTestFailed());
    Workbench& bench = *bench_;
    QList<QPointer<TFrmData>> windows;
    // Item 0 is the server and items 1 and 2 are its connections, so windows[0] is the server's
    // window.
    for (int i = 0; i < 3; ++i)
        windows << bench.form->SocketList->Items(i)->DataForm;
    // Record what the connections' close handling finds: their endpoints go
    // before the server's own.
    auto* component = qobject_cast<platform::TServerSocket*>(server_->Socket);
    QList<bool> serverWindowThere;
    // The handler already installed is copied before it is replaced, and the wrapper calls it, so
    // the connections are still cleaned up as usual.
    auto handler = component->OnClientDisconnect;
    component->OnClientDisconnect = [&, handler](platform::TServerSocket* sender,
                                                 platform::TCustomWinSocket* connection) {
        // Noted before the real handler runs. If the server's window went first, this would add
        // false.
        serverWindowThere << !windows[0].isNull();
        handler(sender, connection);
    };
    bench.Select(server_);
    bench.PressDelete();
    // Two entries, so the handler ran once for each connection, and both times the server's window
    // was still there.
    QCOMPARE(serverWindowThere, (QList<bool>{true, true}));
    QCOMPARE(bench.form->SocketList->Count(), 0);
    for (const auto& window : windows)
        QVERIFY(window.isNull());
    QVERIFY(bench.form->MdiArea->subWindowList().isEmpty());
    QCOMPARE(bench.form->KindNode("TCP Server")->Count(), 0);
    QVERIFY(bench.form->Panel3->isVisible());
    QTRY_COMPARE(peers_[0]->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(peers_[1]->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(PortTakesATcpServer(port_));
    QVERIFY(bench.seams->boxes.isEmpty());
}

void TestStopDelete::deleteConnection() {
    ServerWithTwoPeers();
    QVERIFY(!QTest::currentTestFailed());
    Workbench& bench = *bench_;
    // Item 2 is the connection of peers_[1], so that peer must drop while peers_[0] stays
    // connected.
    TMySocket* second = bench.form->SocketList->Items(2);
    QPointer<TFrmData> window(second->DataForm);
    bench.Select(second);
    bench.PressDelete();
    QVERIFY(window.isNull());
    QCOMPARE(bench.form->SocketList->Count(), 2);
    QCOMPARE(server_->Node->Count(), 1);
    QTRY_COMPARE(peers_[1]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(peers_[0]->state(), QAbstractSocket::ConnectedState);
    // The server keeps listening and accepting.
    QCOMPARE(server_->Active, 1);
    QVERIFY(!bench.form->Panel3->isVisible());
    auto third = ConnectPeer(port_);
    // The server and the remaining connection make two, and the newly accepted one makes three.
    QTRY_COMPARE(bench.form->SocketList->Count(), 3);
    QVERIFY(bench.seams->boxes.isEmpty());
}

// The panel depends on the list being empty and not on a delete as such: it stays hidden after the
// first of two deletes and appears after the second.
void TestStopDelete::informationPanelWithTheLastEndpoint() {
    Workbench& bench = *bench_;
    TMySocket* first = bench.CreateUdpServer(FreeUdpPort());
    TMySocket* second = bench.CreateClient(FreeTcpPort());
    QVERIFY(first && second);
    QVERIFY(!bench.form->Panel3->isVisible());
    bench.Select(first);
    bench.PressDelete();
    QVERIFY(!bench.form->Panel3->isVisible());
    QCOMPARE(bench.form->SocketList->Count(), 1);
    // The list closes up after a delete, so the second endpoint has moved from item 1 to item 0.
    // An index kept across a delete would point to the wrong endpoint.
    QCOMPARE(bench.form->SocketList->Items(0), second);
    bench.Select(second);
    bench.PressDelete();
    QVERIFY(bench.form->Panel3->isVisible());
    // The panel lies exactly over the document area, which has no window left to show.
    QCOMPARE(bench.form->Panel3->geometry(), bench.form->MdiArea->geometry());
    // And a new endpoint hides it again.
    QVERIFY(bench.CreateUdpServer(FreeUdpPort()));
    QVERIFY(!bench.form->Panel3->isVisible());
}

// QTEST_MAIN creates a QApplication, which the widgets here cannot do without.
QTEST_MAIN(TestStopDelete)
#include "tst_stopdelete.moc"
