/*
 * Exercises the main window with its tree, document windows and endpoint records, using a fresh
 * Workbench for each test row. Endpoints come about in two ways: AddEndpoint builds a record, node
 * and window by hand with no socket behind them, while the creation and live tests click the real
 * create button and answer its dialog from a queue filled before the click. Live tests then
 * connect real peers over loopback and compare the record, its tree node and its window with what
 * the peer sees. Dialogs, message boxes and opened addresses are recorded by the bench's seams, so
 * a test can also require that nothing was shown. Effects that need the event loop are awaited
 * with the QTRY macros; a plain comparison straight after a call means the effect must already be
 * there when the call returns.
 */
#include "Unit1.h"
#include "datapanel.h"
#include "dialogdriver.h"
#include "kindnamed.h"
#include "logmenu.h"
#include "mainwindow/productinfo.h"
#include "mainwindow/program.h"
#include "netcardinfo.h"
#include "netfixtures.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/clientsocket.h"
#include "platform/controls.h"
#include "platform/elidinglabel.h"
#include "platform/imagelist.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/serversocket.h"
#include "platform/sysutils.h"
#include "platform/treeview.h"
#include "platform/winsock.h"
#include "seamrecorder.h"
#include "workbench.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>

namespace {

// Adds an endpoint node with its record (and, if wanted, a data window) the
// way creation does: node first, record in the registry last.
TMySocket* AddEndpoint(TForm1& form, TTreeNode* parent, const QString& kindText,
                       const QString& label, bool withWindow, bool registered = true) {
    // The unique_ptr owns the record until the end, because the node and the window made below
    // hold plain pointers to it. It leaves this function either in the registry or released to the
    // caller.
    auto record = std::make_unique<TMySocket>(KindNamed(kindText));
    TTreeNode* node = form.TreeView1->AddChild(parent, label);
    node->Data = record.get();
    // The same picture for whatever kind is asked for; creation itself gives 5 to UDP clients and
    // servers. Tests that check state indices therefore create their endpoints through the dialogs
    // instead.
    node->SetStateIndex(5);
    record->Node = node;
    if (withWindow) {
        // The window is made while the record is still outside SocketList, as in creation, so
        // making it must not depend on the record being registered.
        form.MakeDataWindow(record.get());
        record->DataForm->setObjectName(label);
    }
    // With registered false the pointer returned is the caller's to delete; the test that asks for
    // this puts it into unregistered_ at once.
    if (!registered)
        return record.release();
    return form.SocketList->Add(std::move(record));
}

using Edits = Workbench::Edits;

// The status labels of a window in the order Label1, Label3, Label4, Label5, Label6. Label2 is
// left out because it holds the creation time, which differs from run to run; createEndpoint
// checks it separately.
QStringList Labels(const TFrmData& window) {
    return {window.Label1->text(), window.Label3->text(), window.Label4->text(),
            window.Label5->text(), window.Label6->text()};
}

// Letters with a NUL in every hundred bytes and a last byte that tells
// whether the end arrived.
QByteArray Payload(int size) {
    // Leaving the bytes uninitialised is fine because the loop writes each of them; size 0 gives
    // an empty array, which the UDP tests use for an empty datagram.
    QByteArray bytes(size, Qt::Uninitialized);
    // Index 0 gives 'a', 25 gives 'z', 26 gives 'a' again, and 99, 199 and so on give NUL. The
    // text holds no line break, so a log shows one delivery as one line.
    for (int i = 0; i < size; ++i)
        bytes[i] = i % 100 == 99 ? '\0' : char('a' + i % 26);
    // Written last, so it replaces whatever the loop put there, even a NUL: with size 3000, index
    // 2999 would be NUL and becomes 'Z'. The loop writes lower-case letters, so the capital cannot
    // come from the middle of the data. Size 10 gives "abcdefghiZ".
    if (size > 0)
        bytes[size - 1] = 'Z';
    return bytes;
}

// How the log shows Payload: every NUL as its control picture.
QString PayloadText(const QByteArray& payload) {
    // Latin-1 turns one byte into one character and the replacement is one for one, so the text
    // has as many characters as the payload has bytes. largeTcpDeliveryIsShownInPortions compares
    // the two sizes and relies on this.
    return QString::fromLatin1(payload).replace(QChar(0), QChar(0x2400));
}

// The system's TCP sockets of this namespace whose local port is `port`,
// listening ones left out (whether or not a descriptor names them).
int ConnectionsOnPort(quint16 port) {
    // The kernel's own table also shows connections that no descriptor refers to any more, for
    // instance those still delivering data after a close. If it cannot be opened the result is -1,
    // which matches no expected count.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // The table writes ports as four upper-case hexadecimal digits after the colon: 8080 becomes
    // ":1F90" and 80 becomes ":0050". Without the padding a low port would not match.
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // The first line holds the column headings.
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address with its port and field 3 the state, where 0A means
        // listening. The size check also drops the empty piece after the last line break. A
        // connection within this machine has a line for each end; the local port picks out the end
        // that belongs to the server.
        count += fields.size() > 3 && fields[1].endsWith(local) && fields[3] != "0A";
    }
    return count;
}

// The web reply put together from the templates, independently of the
// program: the head lines, the length of the page in GBK with CR LF after
// every line, an empty line, the page.
QByteArray ExpectedWebReply() {
    // Built from the line lists in productinfo rather than from the form's memos, so that
    // comparing it with WebReply() also checks that the memos were filled from those lists.
    QByteArray head;
    for (const QString& line : productinfo::WebHeadLines())
        head += line.toLatin1() + "\r\n";
    QStringEncoder gbk("GBK");
    // The page is encoded before it is measured, since the length has to count bytes and not
    // characters: "abc" adds 3 + 2 = 5, while two Chinese characters add 4 + 2 = 6.
    QByteArray page;
    for (const QString& line : productinfo::WebPageLines())
        page += gbk.encode(line) + "\r\n";
    // The first CR LF after the number ends the length line, the second is the empty line that
    // separates head and page.
    return head + "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

// A log line with the time of day before " 收到数据：" left out, so that
// lines logged a second apart compare equal.
QString WithoutTime(const QString& line) {
    // The limit of 12 keeps the cut to a marker that follows a time of day: in "14:03:20 收到数据：AB"
    // it stands at 8 and the time goes. A continuation line without the marker gives -1 and is
    // returned whole, and so is a line where the same words appear further in.
    const qsizetype at = line.indexOf(QStringLiteral(" 收到数据："));
    return at >= 0 && at <= 12 ? line.mid(at) : line;
}

// This process's TCP socket from localPort to remotePort on loopback, or -1.
int ConnectedSocket(quint16 localPort, quint16 remotePort) {
    // The error_code form of the iterator does not throw when the directory cannot be opened; the
    // loop then has nothing to visit and the result is -1.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // The entries are named by descriptor number. The number returned still belongs to the
        // socket object that opened it, so the caller may set options on it but must not close it.
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t length = sizeof local;
        // getsockname fails for files, pipes and other descriptors that are not sockets, which
        // skips them; the family check skips Unix-domain and IPv6 sockets, whose addresses must
        // not be read as sockaddr_in.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET)
            continue;
        // The call above has overwritten length with the size it used, so it is set again before
        // the next one.
        length = sizeof remote;
        // getpeername fails on listening and unconnected sockets. Both ports are compared because
        // the two ends of the connection can live in this process: the other end has the same pair
        // of ports, but swapped.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0 &&
            ntohs(local.sin_port) == localPort && ntohs(remote.sin_port) == remotePort)
            return fd;
    }
    return -1;
}

} // namespace

// Qt Test calls the private slots in the order they are declared; a slot ending in _data fills the
// table for the slot it is named after, which then runs once per row. The helpers below are
// outside the slots section, since a slot would be run as a test.
class TestUnit1 : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test row, so no row sees endpoints, recorded boxes or queued answers of
    // another.
    void init();
    // Runs after each row, also when the row failed or was skipped.
    void cleanup();

    void startState();
    void controlsCarryTheirNames_data();
    void controlsCarryTheirNames();
    void toolBar();
    void webTemplates();
    void selectingAKindNodeChangesNothing();
    void selectingAnEndpointBringsItsWindowToTheFront();
    void nodeWhoseRecordIsNotRegisteredShowsNothing();
    void createButtonChoosesTheDialog_data();
    void createButtonChoosesTheDialog();
    void createButtonMovesUpFromAnEndpoint();
    void createButtonFromAnAcceptedConnectionOnlySelectsItsServer();
    void informationPanelAfterCreate_data();
    void informationPanelAfterCreate();
    void closingTheWindowStopsListening();
    void exitButtonEndsWithoutClosing();
    void links_data();
    void links();
    void refreshStatus_data();
    void refreshStatus();
    void refreshStatusWithoutWindowOnlyHidesTheToolBarButtons();
    void showReceived_data();
    void showReceived();
    void showReceivedCountsAndWraps();
    void showReceivedWithinTheBoundKeepsTheLastLinesExact();
    void groupDataReceived_data();
    void groupDataReceived();

    // Creation through the real button and dialogs.
    void createEndpoint_data();
    void createEndpoint();
    void createTcpServerOnATakenPort();
    void createFromAnEndpointAddsUnderItsKind();
    void createUnderTheKindNodeWhenTheSelectionMovedMeanwhile();
    void groupCreationGoesOnAfterFailures_data();
    void groupCreationGoesOnAfterFailures();

    // Live TCP endpoints.
    void serverWithTwoPeers();
    void serversKeepTheirOwnConnections();
    void errorOnAnAcceptedConnectionEndsIt();
    void stoppingAServerEndsItsConnections();
    void webReplyReachesCurlWhole();
    void webReplyToAPeerSendingAnyBytes();
    void webReplyToAPeerThatNeverReadsIsDroppedAfterTheLinger();
    void clientConnectsReceivesAndIsDisconnected_data();
    void clientConnectsReceivesAndIsDisconnected();
    void refusedClientStaysDisconnectedSilently();
    void largeTcpDeliveryIsShownInPortions();

    // Live UDP endpoints.
    void udpEndpointReceives_data();
    void udpEndpointReceives();
    void udpServerAdoptsTheLatestSender();

private:
    // A UDP endpoint of the kind named by its kind node, on port.
    TMySocket* CreateUdp(const QString& kindNode, quint16 port);
    // Records the log lines of each connection of the server just before its
    // close handling removes it.
    void CaptureClosingLogs(TMySocket* server, QList<QStringList>& logs);

    // The main window together with the recorders that stand in for dialogs, boxes and opened
    // addresses. Set from init to cleanup.
    std::unique_ptr<Workbench> bench_;
    // Owns the records made with registered false. The registry does not know them, so nothing
    // else would delete them.
    std::vector<std::unique_ptr<TMySocket>> unregistered_;
};

// A failed check here keeps the test row from running. The window must really be exposed first,
// because the tests click its buttons and ask isVisible(), which is false as long as the window
// itself is not shown.
void TestUnit1::init() {
    bench_ = std::make_unique<Workbench>();
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
}

// The window is destroyed before the rest of the bench, so anything it does while going away still
// finds the recorders in place.
void TestUnit1::cleanup() {
    unregistered_.clear();
    bench_->form.reset();
    bench_.reset();
}

// What stands there before the user does anything: an empty registry, the kind nodes, the
// information panel, and the dialogs already made but hidden.
void TestUnit1::startState() {
    TForm1& form = *bench_->form;
    // The global pointer must name this bench's window, not one left over from an earlier row.
    QCOMPARE(Form1, &form);
    QVERIFY(form.windowTitle().startsWith(QLatin1String("sockbench")));
    QCOMPARE(form.minimumSize(), QSize(125, 50));
    QCOMPARE(form.maximumSize(), QSize(1024, 734));
    QCOMPARE(form.SocketList->Count(), 0);

    // The tree: the five kind nodes, in order, without records.
    const QStringList kinds{"TCP Server", "TCP Client", "UDP Server", "UDP Client", "UDP Group"};
    QCOMPARE(form.TreeView1->TopCount(), 5);
    for (int i = 0; i < 5; ++i) {
        TTreeNode* node = form.TreeView1->TopItem(i);
        QCOMPARE(node->Text(), kinds[i]);
        // Picture 7 marks a kind node. The endpoints in the tests below use 1 for a live
        // connection, 2 for a disconnected client, 3 for a listening server, 4 for a stopped one,
        // 5 for UDP and 6 for a group.
        QCOMPARE(node->StateIndex(), 7);
        // A null Data is how a kind node differs from an endpoint's node, whose Data is its
        // record.
        QVERIFY(!node->Data);
        QCOMPARE(node->Count(), 0);
    }
    QVERIFY(!form.TreeView1->Selected());

    // The information panel covers the empty document area.
    QVERIFY(form.Panel3->isVisible());
    QVERIFY(form.MdiArea->subWindowList().isEmpty());
    // Equal geometry means that the panel hides the whole document area until the first endpoint's
    // window is to be seen.
    QCOMPARE(form.Panel3->geometry(), form.MdiArea->geometry());
    QCOMPARE(form.Panel1->height(), 35);
    // The first size is the width of the splitter's first pane.
    QCOMPARE(form.Splitter1->sizes().value(0), 183);
    QCOMPARE(form.Splitter1->handleWidth(), 3);
    QVERIFY(!form.StatusBar1->isVisible());

    // The five dialogs exist, hidden, made in their order after the window.
    const QList<platform::TModalForm*> dialogs{frmNewServerSock, frmNewClientSock, frmNewUdpSock,
                                               frmNewGroupSock, frmNewUDPServer};
    // Starts below the first possible index, so that the first dialog passes wherever it stands
    // among the children.
    int previous = -1;
    for (platform::TModalForm* dialog : dialogs) {
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->parent(), &form);
        // children() lists objects in the order they were added to their parent, so rising indices
        // show the order of creation. A dialog that is not a child would give -1 and fail the next
        // check.
        const int at = int(form.children().indexOf(dialog));
        QVERIFY(at > previous);
        previous = at;
    }
    // Checks by class as well, for the first and the last, since the list above holds them as
    // plain TModalForm pointers.
    QVERIFY(qobject_cast<TfrmNewServerSock*>(dialogs[0]));
    QVERIFY(qobject_cast<TfrmNewUDPServer*>(dialogs[4]));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// Name, class and visibility of the window's controls at the start. The class is the name from
// Qt's meta-object, namespace included, so moving a control's class into or out of a namespace
// changes its row.
void TestUnit1::controlsCarryTheirNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("visible");
    const QList<std::tuple<const char*, const char*, bool>> rows{
        {"Panel1", "QFrame", true},
        {"suiImagePanel1", "platform::ImagePanel", true},
        {"Button1", "platform::SkinButton", true},
        {"Button2", "platform::SkinButton", true},
        {"Button8", "platform::SkinButton", true},
        {"Button5", "QToolButton", false},
        {"Button6", "QToolButton", false},
        {"Panel2", "QFrame", true},
        {"TreeView1", "TTreeView", true},
        {"Splitter1", "QSplitter", true},
        {"Panel3", "QFrame", true},
        {"Image1", "platform::ClickableLabel", true},
        {"Label1", "platform::ClickableLabel", true},
        {"Memo1", "QPlainTextEdit", true},
        {"Image2", "platform::ClickableLabel", true},
        {"Label2", "platform::ClickableLabel", true},
        {"Memo2", "QPlainTextEdit", true},
        {"Image3", "platform::ClickableLabel", true},
        {"Label3", "platform::ClickableLabel", true},
        {"WebStr1", "QPlainTextEdit", false},
        {"WebStr2", "QPlainTextEdit", false},
        {"StatusBar1", "QStatusBar", false},
    };
    // The row is named after the control, so a failure says at once which one is wrong.
    for (const auto& [name, className, visible] : rows)
        QTest::newRow(name) << name << className << visible;
}

void TestUnit1::controlsCarryTheirNames() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(bool, visible);
    // The main window's own controls (its dialogs have Button1 and the like
    // of their own).
    QList<QWidget*> found = bench_->form->centralWidget()->findChildren<QWidget*>(name);
    // The dialogs are children of the form too, so a full search from the form would find their
    // controls as well. Looking through the central widget in depth but through the form's own
    // children one level deep leaves those out.
    found += bench_->form->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly);
    // Exactly one match: none means a lost name, two mean that a lookup by name would be
    // ambiguous. It also protects the accesses to found[0] below.
    QCOMPARE(found.size(), 1);
    QCOMPARE(QString::fromLatin1(found[0]->metaObject()->className()), className);
    // isVisible() is true only if the parents are shown as well, so a control on a hidden panel
    // would fail a row that expects true.
    QCOMPARE(found[0]->isVisible(), visible);
    // The image list is not a widget, so the table cannot cover it; it is looked up by type and
    // name on its own.
    QVERIFY(bench_->form->findChild<TImageList*>("ImageList1"));
    QCOMPARE(QString::fromLatin1(bench_->form->metaObject()->className()),
             QStringLiteral("TForm1"));
}

// Captions, order and read-only memos of the start window. The captions are compared exactly.
void TestUnit1::toolBar() {
    TForm1& form = *bench_->form;
    QCOMPARE(form.Button1->text(), QStringLiteral("创建"));
    QCOMPARE(form.Button2->text(), QStringLiteral("删除"));
    QCOMPARE(form.Button8->text(), QStringLiteral("退出"));
    QCOMPARE(form.Button5->text(), QStringLiteral("启动"));
    // The blank at the end is part of the caption.
    QCOMPARE(form.Button6->text(), QStringLiteral("停止 "));
    // Left of the bar, in the order 创建, 删除, 退出.
    QVERIFY(form.Button1->x() < form.Button2->x());
    QVERIFY(form.Button2->x() < form.Button8->x());
    // The right edge of the last button lies in the left half of the window, so the three together
    // do.
    QVERIFY(form.Button8->geometry().right() < form.width() / 2);
    QCOMPARE(form.Memo1->isReadOnly(), true);
    QCOMPARE(form.Memo2->isReadOnly(), true);
}

// The two hidden memos hold the head and the page of the web reply. Their text is compared here as
// it will be sent, with CR LF after each line, the last included.
void TestUnit1::webTemplates() {
    const QPlainTextEdit* head = bench_->form->WebStr1;
    QCOMPARE(platform::MemoText(head), QStringLiteral("HTTP/1.1 200 OK\r\n"
                                                      "Server: Microsoft-IIS/5.1\r\n"
                                                      "X-Powered-By: ASP.NET\r\n"
                                                      "Content-Type: text/html\r\n"
                                                      "Accept-Ranges: bytes\r\n"
                                                      "ETag: \"0c76c133e39c71:8f6\"\r\n"));

    const QString page = platform::MemoText(bench_->form->WebStr2);
    // MemoText ends the last line with CR LF too, so 26 line ends mean 26 lines.
    QCOMPARE(page.count(QStringLiteral("\r\n")), 26);
    QVERIFY(page.endsWith(QLatin1String("</html>\r\n")));
    QStringEncoder gbk("GBK");
    // The encoder is asked for errors afterwards: a character that GBK cannot express would set
    // the flag, and the page would reach the browser altered.
    const QByteArray bytes = gbk.encode(page);
    QVERIFY(!gbk.hasError());
    QVERIFY(bytes.size() > page.size()); // Chinese text takes two bytes each
    QVERIFY(page.contains(QLatin1String("text/html; charset=gb2312")));
    QVERIFY(page.contains(QLatin1String("<title>New Page 1</title>")));
    // indexOf gives -1 for a piece that is absent, so the chain below checks presence along with
    // order: if the centred block, the empty paragraph or the font tag were missing, its -1 would
    // fail a comparison.
    const qsizetype centre = page.indexOf(QLatin1String("<div align=\"center\">"));
    const qsizetype empty = page.indexOf(QLatin1String("<p>&nbsp;</p>"));
    const qsizetype firstFont = page.indexOf(QStringLiteral("<font face=\"宋体\" size=\"2\">"));
    QVERIFY(centre > page.indexOf(QLatin1String("<body>")));
    QVERIFY(empty > centre);
    QVERIFY(firstFont > empty);
    QCOMPARE(page.count(QStringLiteral("<font face=\"宋体\" size=\"2\">")), 2);
    QVERIFY(page.contains(QLatin1String("<a href=\"https://sockbench.example.org/\">")));
}

// Kind nodes have no record, so selecting one must leave both the active window and the tool bar
// as they are.
void TestUnit1::selectingAKindNodeChangesNothing() {
    TForm1& form = *bench_->form;
    TMySocket* record =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    TMySocket* other =
        AddEndpoint(form, form.KindNode("UDP Server"), "UDP Server", "10.0.0.1[7000]", true);
    // The window made last is the active one. The kind node selected below belongs to the other
    // endpoint, so bringing forward a window of that kind would be noticed.
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), other->DataForm);
    // Shown as a marker: RefreshStatus hides this button, so if it is still visible after the
    // selection, no refresh ran.
    form.Button5->show();
    form.TreeView1->SetSelected(form.KindNode("UDP Client"));
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), other->DataForm);
    // No status refresh either: the hidden tool buttons are left alone.
    QVERIFY(form.Button5->isVisible());
    // This endpoint is needed only as a child of the kind node that gets selected.
    Q_UNUSED(record);
}

// Both endpoints have the same kind and the same label, so the right window can be found only
// through the selected node's record, not through its text.
void TestUnit1::selectingAnEndpointBringsItsWindowToTheFront() {
    TForm1& form = *bench_->form;
    TMySocket* first =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    TMySocket* second =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    // The information panel covers the document area, as startState shows, so it is taken away as
    // it would be once an endpoint exists.
    form.Panel3->hide();
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), second->DataForm);

    // The marker again, this time expected to disappear, because selecting an endpoint does
    // refresh the status.
    form.Button5->show();
    form.TreeView1->SetSelected(first->Node);
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), first->DataForm);
    QVERIFY(!form.Button5->isVisible()); // refreshed

    // A window closed to its minimum comes back.
    auto* secondWindow = qobject_cast<QMdiSubWindow*>(second->DataForm->parentWidget());
    // The first node is the selected one at this point, so selecting the second is a real change
    // and its handler runs.
    secondWindow->showMinimized();
    form.TreeView1->SetSelected(second->Node);
    QCOMPARE(form.MdiArea->activeSubWindow(), secondWindow);
    QVERIFY(!secondWindow->isMinimized());
    // Restored to the maximised state, not to a normal window of some size.
    QVERIFY(secondWindow->isMaximized());
}

// During creation the node exists before its record is in SocketList. A selection arriving in
// between must not act on the half-made endpoint.
void TestUnit1::nodeWhoseRecordIsNotRegisteredShowsNothing() {
    TForm1& form = *bench_->form;
    TMySocket* shown =
        AddEndpoint(form, form.KindNode("TCP Client"), "TCP Client", "10.0.0.5[80]", true);
    TMySocket* beingMade =
        AddEndpoint(form, form.KindNode("TCP Client"), "TCP Client", "10.0.0.6[80]", true, false);
    // Taken over at once, before a check can leave the function, so that cleanup deletes the
    // record however the test ends.
    unregistered_.emplace_back(beingMade);
    // The unregistered endpoint's window was made last and would be in front already, which would
    // prove nothing. Another window is activated first, so that a wrong reaction shows as a
    // change.
    form.MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(shown->DataForm->parentWidget()));
    form.TreeView1->SetSelected(beingMade->Node);
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), shown->DataForm);
}

// The kind node selected and the object name of the dialog expected. The last row selects nothing,
// and then the button must open no dialog.
void TestUnit1::createButtonChoosesTheDialog_data() {
    QTest::addColumn<QString>("kindNode");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("TCP Server") << "TCP Server"
                                << "frmNewServerSock";
    QTest::newRow("TCP Client") << "TCP Client"
                                << "frmNewClientSock";
    QTest::newRow("UDP Server") << "UDP Server"
                                << "frmNewUDPServer";
    QTest::newRow("UDP Client") << "UDP Client"
                                << "frmNewUdpSock";
    QTest::newRow("UDP Group") << "UDP Group"
                               << "frmNewGroupSock";
    QTest::newRow("nothing selected") << ""
                                      << "";
}

void TestUnit1::createButtonChoosesTheDialog() {
    QFETCH(QString, kindNode);
    QFETCH(QString, dialog);
    if (!kindNode.isEmpty())
        bench_->form->TreeView1->SetSelected(bench_->form->KindNode(kindNode));
    // No answer is queued, so the dialog is recorded and ends as cancelled.
    QTest::mouseClick(bench_->form->Button1, Qt::LeftButton);
    // The whole list is compared, so a second dialog opened by the same click would fail as well.
    QCOMPARE(bench_->seams->modalForms, dialog.isEmpty() ? QStringList{} : QStringList{dialog});
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// With an endpoint selected one click does two things: the selection moves up to the kind node,
// then the dialog of that kind opens.
void TestUnit1::createButtonMovesUpFromAnEndpoint() {
    TForm1& form = *bench_->form;
    TMySocket* endpoint =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    form.TreeView1->SetSelected(endpoint->Node);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(bench_->seams->modalForms, QStringList{"frmNewUdpSock"});
    QCOMPARE(form.TreeView1->Selected(), form.KindNode("UDP Client"));
}

// An accepted connection lies two levels below its kind node, while a click moves up one level.
// The first click therefore stops at the server and opens nothing; the second goes from the server
// to the kind node and opens the dialog.
void TestUnit1::createButtonFromAnAcceptedConnectionOnlySelectsItsServer() {
    TForm1& form = *bench_->form;
    TMySocket* server =
        AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "10.1.2.3[60000]", true);
    TMySocket* connection =
        AddEndpoint(form, server->Node, "TCP ServerClient", "10.1.2.9[5000]", true);
    form.TreeView1->SetSelected(connection->Node);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY(bench_->seams->modalForms.isEmpty());
    QCOMPARE(form.TreeView1->Selected(), server->Node);
    // Selecting the server showed its window.
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), server->DataForm);
    // The same button from the new selection now behaves as it does for an endpoint directly under
    // its kind node.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(bench_->seams->modalForms, QStringList{"frmNewServerSock"});
}

// The panel goes away if something is selected and at least one endpoint exists, even though the
// dialog was cancelled. With nothing selected the click has no effect, so the panel stays although
// an endpoint is there.
void TestUnit1::informationPanelAfterCreate_data() {
    QTest::addColumn<bool>("withEndpoint");
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("panelVisible");
    QTest::newRow("no endpoint: stays") << false << true << true;
    QTest::newRow("an endpoint: hidden") << true << true << false;
    QTest::newRow("nothing selected: untouched") << true << false << true;
}

void TestUnit1::informationPanelAfterCreate() {
    QFETCH(bool, withEndpoint);
    QFETCH(bool, select);
    QFETCH(bool, panelVisible);
    TForm1& form = *bench_->form;
    if (withEndpoint)
        AddEndpoint(form, form.KindNode("UDP Group"), "UDP Group", "224.1.1.1[65000]", false);
    // A null selection clears the current one, which gives the row where the button has nothing to
    // act on.
    form.TreeView1->SetSelected(select ? form.KindNode("UDP Group") : nullptr);
    QTest::mouseClick(form.Button1, Qt::LeftButton); // the dialog is cancelled
    QCOMPARE(form.Panel3->isVisible(), panelVisible);
}

// Closing the window is the orderly way out and stops a listening server.
// exitButtonEndsWithoutClosing shows the other way, where the server goes on listening.
void TestUnit1::closingTheWindowStopsListening() {
    TForm1& form = *bench_->form;
    // The endpoint's component, the main window's as creation's are.
    auto* server = new platform::TServerSocket(&form);
    server->SetPort(FreeTcpPort());
    QVERIFY(server->Open());
    // The label's address and port are mere text here; the server listens on the port set above.
    TMySocket* record =
        AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "127.0.0.1[1]", false);
    record->Socket = server;
    record->Active = 1;
    // close() returns whether the close was accepted, so this also fails if the window refuses to
    // go.
    QVERIFY(form.close());
    QVERIFY(!server->Active());
}

void TestUnit1::exitButtonEndsWithoutClosing() {
    TForm1& form = *bench_->form;
    auto* server = new platform::TServerSocket(&form);
    server->SetPort(FreeTcpPort());
    QVERIFY(server->Open());
    TMySocket* record =
        AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "127.0.0.1[1]", false);
    record->Socket = server;
    // The click has to come from inside the event loop that exec() starts further down. Made
    // directly it would ask a loop to end that does not run yet, and exec() would then wait.
    QTimer::singleShot(0, &form, [&form] { QTest::mouseClick(form.Button8, Qt::LeftButton); });
    // If the button fails to end the loop, this timer ends it after 20 seconds with code 99, so
    // the comparison with 0 fails instead of the run hanging. Being local, it is gone before the
    // next test starts.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    // The message loop ended; the window was not closed, so FormClose did not
    // run and the server still listens.
    QVERIFY(form.isVisible());
    QVERIFY(server->Active());
}

// A product's label and its picture lead to the same address, so each address of the two products
// appears twice. The third label leads to the home page.
void TestUnit1::links_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("Label1") << "Label1" << productinfo::Product1Url();
    QTest::newRow("Image1") << "Image1" << productinfo::Product1Url();
    QTest::newRow("Label2") << "Label2" << productinfo::Product2Url();
    QTest::newRow("Image2") << "Image2" << productinfo::Product2Url();
    QTest::newRow("Label3") << "Label3" << productinfo::HomeUrl();
}

void TestUnit1::links() {
    QFETCH(QString, control);
    QFETCH(QUrl, url);
    auto* label = bench_->form->findChild<platform::ClickableLabel*>(control);
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton);
    // The recorder keeps the address instead of opening a browser. Comparing the whole list also
    // shows that one click opens one address.
    QCOMPARE(bench_->seams->urls, QList<QUrl>{url});
    QVERIFY(url.toString().startsWith(QLatin1String("https://sockbench.example.org/")));
}

// For each kind and state, what a window must show after RefreshStatus: six label texts, then
// caption, visibility and enabled state of the start and the stop button.
void TestUnit1::refreshStatus_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<int>("active");
    QTest::addColumn<QStringList>("labels"); // Label1 .. Label6
    // Caption, shown, enabled ("" and -1: not looked at, the button is hidden).
    QTest::addColumn<QString>("startCaption");
    QTest::addColumn<bool>("startShown");
    QTest::addColumn<int>("startEnabled");
    QTest::addColumn<QString>("stopCaption");
    QTest::addColumn<bool>("stopShown");
    QTest::addColumn<int>("stopEnabled");

    const QString made = QStringLiteral("2024-05-06 14:03:20");
    // The lists hold Label1 to Label6, so index 1 is the creation time in Label2 and index 0 is
    // left empty for the state, which with() fills in.
    const QStringList server{"", "Socket服务器创建时间:" + made, "", "", "", "本地端口:60000"};
    const QStringList peer{"", "Socket创建时间:" + made, "对方IP:10.0.0.7", "对方端口:5000",
                           "", "本地端口:60000"};
    // Takes the list by value, so each row gets its own changed copy and the shared lists keep
    // their empty first entry.
    auto with = [](QStringList labels, const QString& first) {
        labels[0] = first;
        return labels;
    };
    // The two buttons mirror each other: while active is 1 start is disabled and stop enabled, and
    // with 0 it is the other way round.
    QTest::newRow("TCP Server listening") << "TCP Server" << 1 << with(server, "已启动")
                                          << "启动监听" << true << 0 << "停止监听" << true << 1;
    QTest::newRow("TCP Server stopped") << "TCP Server" << 0 << with(server, "已停止") << "启动监听"
                                        << true << 1 << "停止监听" << true << 0;
    QTest::newRow("TCP ServerClient connected") << "TCP ServerClient" << 1 << with(peer, "已连接")
                                                << "连接" << false << 0 << "断开" << true << 1;
    // The start button of an accepted connection is hidden in both states, yet its enabled flag
    // still follows the state, so the flag is checked even where the button cannot be seen.
    QTest::newRow("TCP ServerClient after an error")
        << "TCP ServerClient" << 0 << with(peer, "已断开") << "连接" << false << 1 << "断开" << true
        << 0;
    QTest::newRow("TCP Client connected")
        << "TCP Client" << 1 << with(peer, "已连接") << "连接" << true << 0 << "断开" << true << 1;
    QTest::newRow("TCP Client disconnected")
        << "TCP Client" << 0 << with(peer, "已断开") << "连接" << true << 1 << "断开" << true << 0;
    QTest::newRow("UDP Client") << "UDP Client" << 0 << peer << "" << false << -1 << "" << false
                                << -1;
    QTest::newRow("UDP Server") << "UDP Server" << 0 << peer << "" << false << -1 << "" << false
                                << -1;
    // A group has neither a peer nor a local port to show: Label3 and Label4 give the group's
    // address and port, and Label6 stays empty.
    QTest::newRow("UDP Group")
        << "UDP Group" << 0
        << QStringList{"", "Socket创建时间:" + made, "组播地址:224.1.1.1", "组播端口:65000", "", ""}
        << "" << false << -1 << "" << false << -1;
}

void TestUnit1::refreshStatus() {
    QFETCH(QString, kindText);
    QFETCH(int, active);
    QFETCH(QStringList, labels);
    QFETCH(QString, startCaption);
    QFETCH(bool, startShown);
    QFETCH(int, startEnabled);
    QFETCH(QString, stopCaption);
    QFETCH(bool, stopShown);
    QFETCH(int, stopEnabled);
    TForm1& form = *bench_->form;
    TMySocket* record = AddEndpoint(form, form.KindNode(kindText), kindText, "x[1]", true);
    record->CreateTime = QStringLiteral("2024-05-06 14:03:20");
    record->Active = active;
    record->RemoteIP = QStringLiteral("10.0.0.7");
    record->RemotePort = 5000;
    record->LocalPort = 60000;
    if (kindText == QLatin1String("UDP Group")) {
        record->LocalIP = QStringLiteral("224.1.1.1");
        record->LocalPort = 65000;
    }
    // Whatever stood there before is replaced.
    TFrmData& window = *record->DataForm;
    const QList<QLabel*> shown{window.Label1, window.Label2, window.Label3,
                               window.Label4, window.Label5, window.Label6};
    // A label that RefreshStatus forgets would keep this text and fail the comparison, also where
    // an empty text is expected.
    for (QLabel* label : shown)
        label->setText(QStringLiteral("stale"));
    window.Button5->show();
    window.Button6->show();
    // Set to the opposite of what is expected: with active 1 the start button begins enabled and
    // must end disabled. A refresh that left the flags alone would fail.
    window.Button5->setEnabled(active == 1);
    window.Button6->setEnabled(active == 0);
    form.Button5->show();
    form.Button6->show();

    form.RefreshStatus(record);
    QStringList texts;
    for (QLabel* label : shown)
        texts << label->text();
    QCOMPARE(texts, labels);
    // The creation time is filled in but its label stays hidden, which is why its text is compared
    // above and its visibility here.
    QVERIFY(!window.Label2->isVisible());
    QCOMPARE(window.Button5->isVisible(), startShown);
    QCOMPARE(window.Button6->isVisible(), stopShown);
    // The kinds without buttons have "" and -1 in their rows, and for those the caption and the
    // enabled state are not compared.
    if (!startCaption.isEmpty())
        QCOMPARE(window.Button5->text(), startCaption);
    if (!stopCaption.isEmpty())
        QCOMPARE(window.Button6->text(), stopCaption);
    if (startEnabled >= 0)
        QCOMPARE(window.Button5->isEnabled(), startEnabled == 1);
    if (stopEnabled >= 0)
        QCOMPARE(window.Button6->isEnabled(), stopEnabled == 1);
    QVERIFY(!form.Button5->isVisible());
    QVERIFY(!form.Button6->isVisible());
    // Once laid out, every label shows its whole text: these texts fit their
    // places (a longer one would be shortened with its tool tip, tst_desktop).
    QApplication::processEvents();
    for (QLabel* label : shown) {
        // isHidden() tells whether the label itself was hidden, which is the question here; a
        // hidden label gets no place in the layout and would say nothing about fitting.
        if (label->isHidden())
            continue; // the creation time
        auto* eliding = qobject_cast<platform::ElidingLabel*>(label);
        QVERIFY(eliding);
        QVERIFY2(!eliding->Elided(), qPrintable(label->text()));
        QCOMPARE(eliding->toolTip(), QString());
    }
}

// Both a record without a window and no record at all must be accepted. The tool bar buttons are
// hidden even then, since that does not depend on a window.
void TestUnit1::refreshStatusWithoutWindowOnlyHidesTheToolBarButtons() {
    TForm1& form = *bench_->form;
    TMySocket* record = AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "x[1]", false);
    form.Button5->show();
    form.RefreshStatus(record);
    form.RefreshStatus(nullptr);
    QVERIFY(!form.Button5->isVisible());
}

// Bytes received, hex mode on or off, and the lines the log must then hold. Hex mode puts the
// bytes in braces, two upper-case digits and a blank for each, and the text follows the closing
// brace.
void TestUnit1::showReceived_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("hex");
    // The log's lines; the first follows the time of day.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("text") << QByteArray("AB") << false << QStringList{" 收到数据：AB"};
    QTest::newRow("hex") << QByteArray("AB") << true << QStringList{" 收到数据：{41 42 }AB"};
    // An empty delivery still makes a line, so an empty datagram can be seen in the log.
    QTest::newRow("empty") << QByteArray() << false << QStringList{" 收到数据："};
    QTest::newRow("empty, hex") << QByteArray() << true << QStringList{" 收到数据：{}"};
    // The length is given because the literal contains a NUL; without it the array would end after
    // "A".
    QTest::newRow("NUL inside") << QByteArray("A\0B", 3) << false
                                << QStringList{" 收到数据：A\u2400B"};
    QTest::newRow("NUL inside, hex")
        << QByteArray("A\0B", 3) << true << QStringList{" 收到数据：{41 00 42 }A\u2400B"};
    QTest::newRow("only NULs") << QByteArray(4, '\0') << false
                               << QStringList{" 收到数据：\u2400\u2400\u2400\u2400"};
    // FF cannot start a GBK character and 81 would need a second byte that does not come, so each
    // of the two shows as one replacement character.
    QTest::newRow("invalid GBK") << QByteArray("\xff\x81") << false
                                 << QStringList{" 收到数据：\uFFFD\uFFFD"};
    QTest::newRow("invalid GBK, hex")
        << QByteArray("\xff\x81") << true << QStringList{" 收到数据：{FF 81 }\uFFFD\uFFFD"};
    // Four bytes make two characters: C4 E3 is 你 and BA C3 is 好. The received counter must still
    // say 4.
    QTest::newRow("Chinese") << QByteArray("\xc4\xe3\xba\xc3") << false
                             << QStringList{" 收到数据：你好"};
    // A line break in the data breaks the log line. Two CR LF pairs give three lines, the last one
    // empty, and the time stands in front of the first.
    QTest::newRow("request lines") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << false
                                   << QStringList{" 收到数据：GET / HTTP/1.1", "Host: x", ""};
}

void TestUnit1::showReceived() {
    QFETCH(QByteArray, data);
    QFETCH(bool, hex);
    QFETCH(QStringList, lines);
    TForm1& form = *bench_->form;
    TMySocket* record = AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "x[1]", true);
    TFrmData& window = *record->DataForm;
    window.CheckBox2->setChecked(hex);
    // A value other than zero shows that receiving leaves the sent counter alone and that the
    // status bar prints it as it is.
    window.SendBytes = 7;

    // The second may change while the data is being shown, so the time is taken before and after
    // the call, and a line with either of them is accepted.
    const QString before = platform::TimeToStr(QTime::currentTime());
    form.ShowReceived(record, data);
    const QString after = platform::TimeToStr(QTime::currentTime());

    QCOMPARE(window.Memo2->LineCount(), lines.size());
    const QString first = window.Memo2->Line(0);
    QVERIFY2(first == before + lines[0] || first == after + lines[0], qPrintable(first));
    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(window.Memo2->Line(i), lines[i]);
    // The counter counts bytes, not the characters shown: the row with two Chinese characters
    // counts 4, and hex mode adds nothing.
    QCOMPARE(static_cast<int>(window.RecvBytes), int(data.size()));
    QCOMPARE(static_cast<int>(window.SendBytes), 7);
    QCOMPARE(window.StatusBar2->PanelText(0),
             QStringLiteral("收：%1字节，发:7字节").arg(data.size()));
}

// The received counter adds up over deliveries, NUL bytes included: 10 + 5 = 15. Past the largest
// int it goes on from the smallest one, and the status bar shows the negative number.
void TestUnit1::showReceivedCountsAndWraps() {
    TForm1& form = *bench_->form;
    TMySocket* record = AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "x[1]", true);
    TFrmData& window = *record->DataForm;
    form.ShowReceived(record, QByteArray(10, 'x'));
    form.ShowReceived(record, QByteArray(5, '\0'));
    QCOMPARE(static_cast<int>(window.RecvBytes), 15);
    QCOMPARE(window.Memo2->LineCount(), 2);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：15字节，发:0字节"));

    // Two below the turning point: adding 3 reaches INT_MAX after one byte, INT_MIN after two and
    // INT_MIN + 1 after three, which is -2147483647.
    window.RecvBytes = INT_MAX - 1;
    form.ShowReceived(record, QByteArray(3, 'y'));
    QCOMPARE(static_cast<int>(window.RecvBytes), INT_MIN + 1);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：-2147483647字节，发:0字节"));

    // A record without a window shows nothing and fails nothing.
    record->DataForm = nullptr;
    form.ShowReceived(record, QByteArray("z"));
    record->DataForm = &window;
    QCOMPARE(window.Memo2->LineCount(), 3);
}

// A window bounded to 1,000 lines (chosen in its log's menu) keeps the last
// 1,000 lines exactly as an unbounded window shows them, in hex mode, with
// batches of every byte value whose line breaks split them over several
// lines, so that the first line kept starts anywhere in a batch. The
// counters count every byte received.
void TestUnit1::showReceivedWithinTheBoundKeepsTheLastLinesExact() {
    TForm1& form = *bench_->form;
    TMySocket* bounded = AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "x[1]", true);
    TMySocket* whole = AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "x[2]", true);
    // Chosen for one of the two windows; the other keeps its bound and serves as the reference for
    // what the complete log looks like.
    QVERIFY(ChooseBound(*bounded->DataForm->Memo2, QStringLiteral("1000行")));
    for (TMySocket* record : {bounded, whole})
        record->DataForm->CheckBox2->setChecked(true);
    // 600 batches of 300 bytes make 180,000 bytes for each window.
    constexpr int kBatches = 600;
    constexpr int kBatchSize = 300;
    for (int k = 0; k < kBatches; ++k) {
        QByteArray batch(kBatchSize, Qt::Uninitialized);
        // 13 has no common factor with 256, so 256 steps in a row give every byte value once, and
        // 300 bytes are enough for that. The 7 per batch moves the values along: the line feed
        // stands at index 178 in batch 0 and at index 79 in batch 1, so the lines break at
        // different places.
        for (int i = 0; i < kBatchSize; ++i)
            batch[i] = static_cast<char>((k * 7 + i * 13) % 256);
        // Both windows get the same batch one after the other, perhaps in different seconds; that
        // is why the lines are compared without their time.
        form.ShowReceived(bounded, batch);
        form.ShowReceived(whole, batch);
    }
    const platform::LogMemo& log = *bounded->DataForm->Memo2;
    const platform::LogMemo& reference = *whole->DataForm->Memo2;
    // More than 1,200 lines means that the batches break into more than two lines on average, so
    // the bound of 1,000 is exceeded for certain and dropped below is positive.
    QVERIFY(reference.LineCount() > 2 * kBatches); // nothing dropped there
    QVERIFY(!reference.Line(0).startsWith(QStringLiteral("日志已满")));
    const qsizetype dropped = reference.LineCount() - 1000;
    qint64 droppedBytes = 0;
    // The notice counts the dropped text as UTF-8 without line ends, so the same sum is taken over
    // the reference's lines that the bounded log no longer has.
    for (qsizetype i = 0; i < dropped; ++i)
        droppedBytes += reference.Line(i).toUtf8().size();
    // The notice stands in front of the 1,000 kept lines and does not count towards them.
    QCOMPARE(log.LineCount(), 1001);
    QCOMPARE(log.Line(0),
             QStringLiteral("日志已满，丢弃了最早的%1行（%2字节）").arg(dropped).arg(droppedBytes));
    // Line i + 1 of the bounded log belongs to line dropped + i of the reference. With 2,500
    // reference lines, 1,500 are dropped, and the pairs run from 1 and 1,500 to 1,000 and 2,499.
    for (qsizetype i = 0; i < 1000; ++i) {
        if (WithoutTime(log.Line(i + 1)) != WithoutTime(reference.Line(dropped + i)))
            QFAIL(qPrintable(QStringLiteral("kept line %1 differs").arg(i)));
    }
    // Dropping lines from the log takes nothing away from the counters: both windows must say
    // 180,000.
    for (TMySocket* record : {bounded, whole}) {
        QCOMPARE(static_cast<int>(record->DataForm->RecvBytes), kBatches * kBatchSize);
        QCOMPARE(record->DataForm->StatusBar2->PanelText(0),
                 QStringLiteral("收：%1字节，发:0字节").arg(kBatches * kBatchSize));
    }
}

// Size sent, notification value, whether the record has its socket, and the bytes expected to be
// shown. The low half of the notification names the event and the high half carries an error code.
void TestUnit1::groupDataReceived_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("notification");
    QTest::addColumn<bool>("validSocket");
    QTest::addColumn<int>("shown"); // bytes in the line and the counter
    QTest::newRow("datagram") << 10 << qint64(winsock::FD_READ) << true << 10;
    // Shows an empty line just like the rows that read nothing. The test tells them apart
    // afterwards by asking whether the datagram is still waiting in the socket.
    QTest::newRow("zero-length datagram") << 0 << qint64(winsock::FD_READ) << true << 0;
    QTest::newRow("larger than 4096 bytes") << 5000 << qint64(winsock::FD_READ) << true << 5000;
    // 65,507 is the most that fits into one IPv4 datagram: 65,535 less 20 bytes of IP header and 8
    // of UDP header.
    QTest::newRow("largest datagram") << 65507 << qint64(winsock::FD_READ) << true << 65507;
    // The code 5 in the high half does not stop the read; the event in the low half decides.
    QTest::newRow("read event with an error code")
        << 10 << qint64(winsock::FD_READ | (5 << 16)) << true << 10;
    QTest::newRow("another event reads nothing") << 10 << qint64(0x20) << true << 0;
    QTest::newRow("socket that failed to open") << 10 << qint64(winsock::FD_READ) << false << 0;
}

// Calls the group's read handler directly with a chosen notification, on a plain UDP socket of its
// own, so no multicast membership is needed and the events come when the test wants them.
void TestUnit1::groupDataReceived() {
    QFETCH(int, size);
    QFETCH(qint64, notification);
    QFETCH(bool, validSocket);
    QFETCH(int, shown);
    TForm1& form = *bench_->form;
    TMySocket* record =
        AddEndpoint(form, form.KindNode("UDP Group"), "UDP Group", "224.1.1.1[65000]", true);
    TFrmData& window = *record->DataForm;

    const winsock::SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(s != winsock::INVALID_SOCKET);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound with port 0, so the system picks a free one; getsockname then tells which, and the
    // sender needs it.
    QCOMPARE(winsock::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    socklen_t length = sizeof(local);
    QCOMPARE(::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // In the row with the invalid socket the real one stays open in s. The datagram arrives there
    // all the same, and the last check can show that it was not touched.
    record->GroupSock = validSocket ? s : winsock::INVALID_SOCKET;

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    QByteArray datagram(size, 'a');
    // A different last byte shows whether the end of the datagram was read or cut off.
    if (size > 0)
        datagram[size - 1] = 'z';
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, ntohs(local.sin_port)),
             qint64(size));
    // Waits up to ten seconds for the datagram to arrive, since the handler is called once and
    // would find nothing if it ran too early.
    pollfd ready{s, POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, 10000), 1);

    form.GroupDataReceived(record, static_cast<qintptr>(notification));
    // One line in each row, also where nothing is read: the handler then shows an empty delivery.
    QCOMPARE(window.Memo2->LineCount(), 1);
    // For 10 bytes this is nine 'a' and a 'z'. With 0 shown, the repeat count is held at 0 and the
    // 'z' is left out.
    QVERIFY(window.Memo2->Line(0).endsWith(QStringLiteral(" 收到数据：") +
                                           QString(shown > 0 ? shown - 1 : 0, u'a') +
                                           (shown > 0 ? QStringLiteral("z") : QString())));
    QCOMPARE(static_cast<int>(window.RecvBytes), shown);
    // Where a datagram was taken, empty or not, the group's address has the sender's port
    // afterwards. In the remaining rows nothing was taken, so poll with no waiting time still
    // finds the socket readable.
    if (shown > 0 || (size == 0 && validSocket && notification == winsock::FD_READ))
        QCOMPARE(ntohs(record->GroupAddr.sin_port), sender.localPort());
    else
        QCOMPARE(::poll(&ready, 1, 0), 1); // the datagram is still waiting
    winsock::closesocket(s);
}

// ---- Creation through the real button and dialogs ----

TMySocket* TestUnit1::CreateUdp(const QString& kindNode, quint16 port) {
    // The peer's port 6000 is fixed, since nothing has to listen there for a client to be created
    // or to receive. A name other than the two tested here gives a group.
    if (kindNode == QLatin1String("UDP Client"))
        return bench_->CreateUdpClient(port, 6000);
    if (kindNode == QLatin1String("UDP Server"))
        return bench_->CreateUdpServer(port);
    return bench_->CreateGroup(QStringLiteral("224.1.1.7"), port);
}

// Puts a function of its own in place of the server's disconnect handler and calls the earlier one
// from it. Needed because a closed connection's window is gone by the time the test could look at
// its log.
void TestUnit1::CaptureClosingLogs(TMySocket* server, QList<QStringList>& logs) {
    auto* component = qobject_cast<platform::TServerSocket*>(server->Socket);
    QVERIFY(component);
    // A copy, kept inside the new function, because the member it comes from is overwritten on the
    // next line. logs in contrast is held by reference and must live as long as connections of
    // this server can still close.
    auto handler = component->OnClientDisconnect;
    component->OnClientDisconnect = [handler, &logs](platform::TServerSocket* sender,
                                                     platform::TCustomWinSocket* connection) {
        // An entry is added even when the connection has no record or window, so the number of
        // entries is the number of connections closed.
        QStringList lines;
        const auto* record = static_cast<TMySocket*>(connection->Data);
        if (record && record->DataForm) {
            for (int i = 0; i < record->DataForm->Memo2->LineCount(); ++i)
                lines << AfterTime(*record->DataForm, i);
        }
        logs << lines;
        // Comes last: this handler removes the endpoint, and record and its window must not be
        // used after it.
        handler(sender, connection);
    };
}

// One row per kind: what is typed into the dialog, and the label, picture, component and status
// texts that must come out. The option to answer as a web server is offered for a TCP server and
// no other kind.
void TestUnit1::createEndpoint_data() {
    QTest::addColumn<QString>("kindNode");
    QTest::addColumn<Edits>("edits"); // %1 stands for a free port
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("label"); // %ip stands for the local address
    QTest::addColumn<int>("stateIndex");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QStringList>("status"); // Label1, Label3 .. Label6
    QTest::addColumn<bool>("web");

    QTest::newRow("TCP Server") << "TCP Server" << Edits{{"Edit1", "%1"}} << "frmNewServerSock"
                                << "%ip[%1]" << 3 << "platform::TServerSocket"
                                << QStringList{"已启动", "", "", "", "本地端口:%1"} << true;
    // A new client is not connected yet, so it says so and its local port is 0; the system assigns
    // one when the connection is made.
    QTest::newRow("TCP Client") << "TCP Client" << Edits{{"Edit1", "127.0.0.1"}, {"Edit2", "%1"}}
                                << "frmNewClientSock"
                                << "127.0.0.1[%1]" << 2 << "platform::TClientSocket"
                                << QStringList{"已断开", "对方IP:127.0.0.1", "对方端口:%1", "",
                                               "本地端口:0"}
                                << false;
    QTest::newRow("UDP Client") << "UDP Client"
                                << Edits{{"Edit1", "127.0.0.1"}, {"Edit2", "6000"}, {"Edit3", "%1"}}
                                << "frmNewUdpSock"
                                << "127.0.0.1[6000]" << 5 << "platform::TNMUDP"
                                << QStringList{"", "对方IP:127.0.0.1", "对方端口:6000", "",
                                               "本地端口:%1"}
                                << false;
    // A UDP server has no peer until the first datagram arrives, hence the empty address and port
    // 0.
    QTest::newRow("UDP Server") << "UDP Server" << Edits{{"Edit3", "%1"}} << "frmNewUDPServer"
                                << "%ip[%1]" << 5 << "platform::TNMUDP"
                                << QStringList{"", "对方IP:", "对方端口:0", "", "本地端口:%1"}
                                << false;
    // The component is empty because a group has no component in Socket; it works on the
    // descriptor in GroupSock.
    QTest::newRow("UDP Group") << "UDP Group" << Edits{{"Edit1", "224.1.1.7"}, {"Edit2", "%1"}}
                               << "frmNewGroupSock"
                               << "224.1.1.7[%1]" << 6 << ""
                               << QStringList{"", "组播地址:224.1.1.7", "组播端口:%1", "", ""}
                               << false;
}

// Creates one endpoint through button and dialog and then checks its parts against each other:
// record, tree node, window and socket object.
void TestUnit1::createEndpoint() {
    QFETCH(QString, kindNode);
    QFETCH(Edits, edits);
    QFETCH(QString, dialog);
    QFETCH(QString, label);
    QFETCH(int, stateIndex);
    QFETCH(QString, component);
    QFETCH(QStringList, status);
    QFETCH(bool, web);
    // Joining a group reaches the network interfaces of the machine, so this row runs only where
    // loopback is the sole one.
    if (kindNode == QLatin1String("UDP Group") && !OnlyLoopback())
        QSKIP("joins a multicast group: run it in the test namespace");
    TForm1& form = *bench_->form;
    // TCP and UDP have separate port numbers, so the port is looked for with the protocol that
    // will use it.
    const quint16 port = kindNode.startsWith(QLatin1String("TCP")) ? FreeTcpPort() : FreeUdpPort();
    const QString portText = QString::number(port);
    // An edit is a pair of control name and text, and the port goes into the text.
    for (auto& edit : edits)
        edit.second.replace(QLatin1String("%1"), portText);
    label.replace(QLatin1String("%ip"), GetLocalIP()).replace(QLatin1String("%1"), portText);
    for (QString& text : status)
        text.replace(QLatin1String("%1"), portText);

    // Taken around the creation, since the second in which the record gets its time is not known
    // beforehand.
    const QDateTime before = QDateTime::currentDateTime();
    TMySocket* record = bench_->Create(kindNode, edits);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(record);
    QCOMPARE(bench_->seams->modalForms, QStringList{dialog}); // one click, one dialog, one endpoint
    QVERIFY(bench_->seams->boxes.isEmpty());
    QCOMPARE(form.SocketList->Count(), 1);
    QCOMPARE(record->Kind, kindNode);
    // Made at the time of creation.
    QStringList moments;
    // Collects the text of each second that may have been used. From 20.9 to 21.1 seconds the
    // steps are 20.9 and 21.9, giving 20 and 21; without the extra second the loop would stop
    // before 21.9 and miss the 21.
    for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1))
        moments << platform::DateTimeToStr(t);
    QVERIFY2(moments.contains(record->CreateTime), qPrintable(record->CreateTime));

    // The node, under its kind node, selected; the kind node expanded.
    TTreeNode* node = record->Node;
    QVERIFY(node);
    QCOMPARE(node->Parent(), form.KindNode(kindNode));
    QVERIFY(form.KindNode(kindNode)->isExpanded());
    QCOMPARE(node->Text(), label);
    QCOMPARE(node->StateIndex(), stateIndex);
    // Node and record point at each other: the tree's handlers go from the node to the record, and
    // status changes go the other way.
    QCOMPARE(node->Data, record);
    QCOMPARE(form.TreeView1->Selected(), node);

    // The window, in front and maximised, with the status filled in.
    TFrmData* window = record->DataForm;
    QVERIFY(window);
    QCOMPARE(window->MySocket, record);
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), window);
    QVERIFY(form.MdiArea->activeSubWindow()->isMaximized());
    QCOMPARE(Labels(*window), status);
    // Label2 has a caption in front that depends on the kind, so just its end is compared.
    QCOMPARE(window->Label2->text().endsWith(record->CreateTime), true);
    QCOMPARE(window->ckwebsvr->isVisible(), web);
    QVERIFY(!form.Panel3->isVisible());

    // The socket object of the kind.
    QCOMPARE(record->Socket ? QString::fromLatin1(record->Socket->metaObject()->className())
                            : QString(),
             component);
    if (kindNode == QLatin1String("TCP Server")) {
        auto* server = qobject_cast<platform::TServerSocket*>(record->Socket);
        QVERIFY(server->Active());
        // Data of the socket leads back to the record; events that deliver a socket find their
        // endpoint through it.
        QCOMPARE(server->Socket()->Data, record);
        QCOMPARE(record->Active, 1);
        QCOMPARE(record->LocalIP, GetLocalIP());
        QCOMPARE(record->LocalPort, int(port));
    }
    if (kindNode == QLatin1String("TCP Client")) {
        auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
        QVERIFY(!client->Active()); // the user connects from the window
        QCOMPARE(client->Socket()->Data, record);
        QCOMPARE(client->Host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(client->Port(), int(port));
    }
    if (kindNode == QLatin1String("UDP Client")) {
        // UdpClient and Socket are two pointers to one object, typed for its use in one and
        // general in the other. The pointer of the other role stays null.
        QCOMPARE(record->UdpClient, record->Socket);
        QVERIFY(!record->UdpServer);
        QCOMPARE(record->UdpClient->BoundPort(), int(port));
        QCOMPARE(record->UdpClient->RemoteHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(record->UdpClient->RemotePort(), 6000);
    }
    if (kindNode == QLatin1String("UDP Server")) {
        QCOMPARE(record->UdpServer, record->Socket);
        QVERIFY(!record->UdpClient);
        QCOMPARE(record->UdpServer->BoundPort(), int(port));
        // No peer is set at creation. udpServerAdoptsTheLatestSender shows where it comes from.
        QVERIFY(record->UdpServer->RemoteHost().isEmpty());
        QVERIFY(record->LocalIP.isEmpty());
    }
    if (kindNode == QLatin1String("UDP Group")) {
        QVERIFY(record->GroupSock != winsock::INVALID_SOCKET);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        QCOMPARE(::getsockname(record->GroupSock, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        QCOMPARE(ntohs(bound.sin_port), port);
        // Bound to every local address, not to the group's, while the port is the group's.
        QCOMPARE(bound.sin_addr.s_addr, htonl(INADDR_ANY));
        QCOMPARE(record->GroupAddr.sin_family, sa_family_t(AF_INET));
        QCOMPARE(ntohs(record->GroupAddr.sin_port), port);
        QCOMPARE(record->GroupReq.imr_multiaddr.s_addr, inet_addr("224.1.1.7"));
        QCOMPARE(record->GroupIP, QStringLiteral("224.1.1.7"));
        QCOMPARE(record->GroupPort, int(port));
        // For a group the local fields repeat the group's address and port, because the status
        // labels are filled from them.
        QCOMPARE(record->LocalIP, QStringLiteral("224.1.1.7"));
        QCOMPARE(record->LocalPort, int(port));
    }
}

// A server that cannot listen is created all the same: the user gets one message, the endpoint
// stands there stopped, and it can be started later from its window.
void TestUnit1::createTcpServerOnATakenPort() {
    QTcpServer holder;
    // Holds the port on all IPv4 addresses for the time being; port 0 lets the system choose it.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    TMySocket* record = bench_->CreateServer(holder.serverPort());
    QVERIFY(record);
    QCOMPARE(bench_->seams->Messages(), QStringList{"该端口已被占用,监听未启动!"});
    QVERIFY(!qobject_cast<platform::TServerSocket*>(record->Socket)->Active());
    QCOMPARE(record->Active, 0);
    // Picture 4, the stopped server, instead of the 3 of a listening one.
    QCOMPARE(record->Node->StateIndex(), 4);
    TFrmData& window = *record->DataForm;
    QCOMPARE(window.Label1->text(), QStringLiteral("已停止"));
    QCOMPARE(window.Button5->text(), QStringLiteral("启动监听"));
    QVERIFY(window.Button5->isEnabled());
    QVERIFY(!window.Button6->isEnabled());
    // Started later from its window once the port is free.
    holder.close();
    // The same record and component are used again, so a failed start must leave them fit for
    // another try.
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QCOMPARE(record->Active, 1);
    QCOMPARE(record->Node->StateIndex(), 3);
}

// Two endpoints may have the same kind and label; they are told apart by record, node and window.
void TestUnit1::createFromAnEndpointAddsUnderItsKind() {
    TForm1& form = *bench_->form;
    const quint16 port = FreeUdpPort();
    TMySocket* first = CreateUdp(QStringLiteral("UDP Client"), port);
    QVERIFY(first);
    // With the endpoint selected, "创建" acts for its kind. Same peer, so the
    // same label: still two endpoints.
    form.TreeView1->SetSelected(first->Node);
    // Asked for after the first endpoint has bound its port, so that the two differ.
    const quint16 secondPort = FreeUdpPort();
    // Queued before the click, because the click returns only when the dialog is over. Edit1 is
    // not typed: the equal labels expected below mean that it already holds the first endpoint's
    // address.
    bench_->seams->answers.push_back([secondPort](platform::TModalForm& dialog) {
        dialogdriver::Type(dialog, "Edit2", QStringLiteral("6000"));
        dialogdriver::Type(dialog, "Edit3", QString::number(secondPort));
        dialogdriver::Press(dialog, "Button1");
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(form.SocketList->Count(), 2);
    TMySocket* second = form.SocketList->Items(1);
    QCOMPARE(second->Node->Parent(), form.KindNode("UDP Client"));
    QCOMPARE(second->Node->Text(), first->Node->Text());
    QVERIFY(second->DataForm != first->DataForm);
    QCOMPARE(form.TreeView1->Selected(), second->Node);
}

// The parent of the new node must be settled before the dialog opens. Reading the selection again
// afterwards would hang the new server under the first one.
void TestUnit1::createUnderTheKindNodeWhenTheSelectionMovedMeanwhile() {
    TForm1& form = *bench_->form;
    TMySocket* first = bench_->CreateServer(FreeTcpPort());
    QVERIFY(first);
    // While the dialog is open an event selects another node (an accepted
    // connection selects its own).
    form.TreeView1->SetSelected(form.KindNode("TCP Server"));
    const quint16 port = FreeTcpPort();
    // Runs while the dialog is open: the selection moves between typing the port and confirming.
    bench_->seams->answers.push_back([&form, first, port](platform::TModalForm& dialog) {
        dialogdriver::Type(dialog, "Edit1", QString::number(port));
        form.TreeView1->SetSelected(first->Node);
        dialogdriver::Press(dialog, "Button1");
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(form.SocketList->Count(), 2);
    TMySocket* second = form.SocketList->Items(1);
    QCOMPARE(second->Node->Parent(), form.KindNode("TCP Server"));
    // The first server still has no child, so the new node did not go to the place selected
    // meanwhile.
    QCOMPARE(first->Node->Count(), 0);
}

// Failure to provoke, address typed, messages expected in their order, and whether the socket ends
// up bound. A failed step does not end the creation, so later steps may fail too and add their own
// messages.
void TestUnit1::groupCreationGoesOnAfterFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("bound");
    QTest::newRow("port of another member") << "same port"
                                            << "224.1.1.7" << QStringList{"bind fail"} << false;
    // Binding does not depend on the group's address, so it succeeds and joining alone fails.
    QTest::newRow("not a multicast address")
        << ""
        << "127.0.0.5" << QStringList{"无法进行UDP组播"} << true;
    QTest::newRow("no address at all") << ""
                                       << "group" << QStringList{"无法进行UDP组播"} << true;
    // Without a descriptor there is no socket, so binding and joining fail in turn: one cause,
    // three messages. EMFILE is the system's code for a process that has used up its descriptors.
    QTest::newRow("no descriptor left")
        << "descriptors"
        << "224.1.1.7"
        << QStringList{QString::number(EMFILE) + "  Socket创建失败", "bind fail", "无法进行UDP组播"}
        << false;
}

void TestUnit1::groupCreationGoesOnAfterFailures() {
    QFETCH(QString, failure);
    QFETCH(QString, address);
    QFETCH(QStringList, messages);
    QFETCH(bool, bound);
    if (!OnlyLoopback())
        QSKIP("joins a multicast group: run it in the test namespace");
    TForm1& form = *bench_->form;
    const quint16 port = FreeUdpPort();
    // The first group takes the port, so the bind of the second one fails. This first creation
    // must itself pass without a message, or the list below would hold it too.
    if (failure == QLatin1String("same port")) {
        QVERIFY(CreateUdp(QStringLiteral("UDP Group"), port));
        QVERIFY(bench_->seams->boxes.isEmpty());
    }
    // 1 in the row with the same port and 0 in the others. As records are appended, it is also the
    // index of the new one.
    const int before = form.SocketList->Count();

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // True as long as the lowered limit is in force, so that it is put back once, whichever place
    // gets there first.
    bool limited = false;
    // Descriptors back at the first message: what follows may need them.
    bench_->seams->onBox = [&](const platform::ShownBox&) {
        if (limited)
            ::setrlimit(RLIMIT_NOFILE, &saved);
        limited = false;
    };
    form.TreeView1->SetSelected(form.KindNode("UDP Group"));
    // Lowers the limit as the last thing in the dialog: typing and pressing still run with
    // descriptors to spare, and the creation that follows meets the shortage.
    bench_->seams->answers.push_back([&](platform::TModalForm& dialog) {
        dialogdriver::Type(dialog, "Edit1", address);
        dialogdriver::Type(dialog, "Edit2", QString::number(port));
        dialogdriver::Press(dialog, "Button1");
        if (failure == QLatin1String("descriptors")) {
            // Every descriptor below the limit is in use.
            const int lowestFree = ::dup(0);
            // dup returns the lowest number that is free. If 0 to 41 are in use this is 42, and it
            // is given back at once.
            QVERIFY(lowestFree >= 0);
            ::close(lowestFree);
            rlimit tight = saved;
            // Descriptors must be smaller than the limit, so with 42 allowed up to 41 and those
            // taken, the next socket fails with EMFILE. The soft limit alone is changed, so a
            // process without privileges can raise it again.
            tight.rlim_cur = rlim_t(lowestFree);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
            limited = true;
        }
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // Covers the case that no message appeared; otherwise the rest of the run would be short of
    // descriptors.
    if (limited)
        ::setrlimit(RLIMIT_NOFILE, &saved);

    QCOMPARE(bench_->seams->Messages(), messages);
    // Created all the same.
    QCOMPARE(form.SocketList->Count(), before + 1);
    // The endpoint is complete in spite of the failures: node, picture, window and status are
    // checked as for a successful creation.
    TMySocket* record = form.SocketList->Items(before);
    QCOMPARE(record->Kind, QStringLiteral("UDP Group"));
    QCOMPARE(record->Node->Parent(), form.KindNode("UDP Group"));
    QCOMPARE(record->Node->Text(), QStringLiteral("%1[%2]").arg(address).arg(port));
    QCOMPARE(record->Node->StateIndex(), 6);
    QCOMPARE(record->DataForm->MySocket, record);
    QCOMPARE(record->DataForm->Label3->text(), QStringLiteral("组播地址:") + address);
    QCOMPARE(record->LocalPort, int(port));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Asks the system rather than the record: the descriptor must exist and its local port must be
    // the one typed. An unbound socket reports port 0.
    const bool isBound =
        record->GroupSock != winsock::INVALID_SOCKET &&
        ::getsockname(record->GroupSock, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        ntohs(local.sin_port) == port;
    QCOMPARE(isBound, bound);
}

// ---- Live TCP endpoints ----

void TestUnit1::serverWithTwoPeers() {
    // Follows two connections of one server from accept to close: each gets its own node under the
    // server, its own window and its own record, and its end removes these three and nothing else.
    TForm1& form = *bench_->form;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    auto* component = qobject_cast<platform::TServerSocket*>(server->Socket);

    // The second peer connects only after the first one is registered, so that Items(1) belongs to
    // the first and Items(2) to the second.
    auto first = ConnectPeer(port);
    QTRY_COMPARE(form.SocketList->Count(), 2);
    auto second = ConnectPeer(port);
    QTRY_COMPARE(form.SocketList->Count(), 3);
    QTRY_COMPARE(first->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(second->state(), QAbstractSocket::ConnectedState);
    // Windows of accepted connections are shown once the server has taken
    // what arrived together: the newest maximised, in front.
    QTRY_VERIFY(form.SocketList->Items(2)->DataForm->isVisible());
    // The older window stays visible behind the newest; it is not hidden or closed.
    QVERIFY(form.SocketList->Items(1)->DataForm->isVisible());
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), form.SocketList->Items(2)->DataForm);

    const QList<QTcpSocket*> peers{first.get(), second.get()};
    QList<TMySocket*> records;
    // The server itself is item 0, so peer i belongs to item i + 1.
    for (int i = 0; i < 2; ++i) {
        TMySocket* record = form.SocketList->Items(i + 1);
        const QTcpSocket& peer = *peers[i];
        records << record;
        QCOMPARE(record->Kind, QStringLiteral("TCP ServerClient"));
        QCOMPARE(record->Node->Parent(), server->Node);
        // The label names the peer's end of the connection; its port is the one the peer sees as
        // its local port.
        QCOMPARE(record->Node->Text(), QStringLiteral("127.0.0.1[%1]").arg(peer.localPort()));
        QCOMPARE(record->Node->StateIndex(), 1);
        QCOMPARE(record->Node->Data, record);
        auto* connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket);
        QVERIFY(connection);
        QCOMPARE(connection->Data, record);
        QCOMPARE(record->Active, 1);
        QCOMPARE(record->RemoteIP, QStringLiteral("127.0.0.1"));
        // Each side sees the other's numbers: the peer's local port is the record's remote port,
        // and the record's local port is the one the server listens on.
        QCOMPARE(record->RemotePort, int(peer.localPort()));
        QCOMPARE(record->LocalPort, int(port));
        const TFrmData& window = *record->DataForm;
        QCOMPARE(window.MySocket, record);
        QCOMPARE(Labels(window), (QStringList{"已连接", "对方IP:127.0.0.1",
                                              QStringLiteral("对方端口:%1").arg(peer.localPort()),
                                              "", QStringLiteral("本地端口:%1").arg(port)}));
        QVERIFY(!window.Button5->isVisible());
        QVERIFY(window.Button6->isVisible());
        QVERIFY(window.Button6->isEnabled());
        QCOMPARE(window.Button6->text(), QStringLiteral("断开"));
        QVERIFY(!window.ckwebsvr->isVisible());
    }
    QCOMPARE(server->Node->Count(), 2);
    QVERIFY(server->Node->isExpanded());
    // The newest connection's window is in front, its node selected.
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), records[1]->DataForm);
    QCOMPARE(form.TreeView1->Selected(), records[1]->Node);
    QCOMPARE(server->DataForm->Label1->text(), QStringLiteral("已启动"));

    // Data goes to its own connection's window only.
    first->write(QByteArray("from the first\0!", 16));
    // 14 letters and blanks, a NUL and an exclamation mark make the 16 bytes; the length was
    // passed explicitly because of the NUL.
    QTRY_COMPARE(records[0]->DataForm->Memo2->LineCount(), 1);
    QCOMPARE(AfterTime(*records[0]->DataForm, 0),
             QStringLiteral(" 收到数据：from the first\u2400!"));
    QCOMPARE(static_cast<int>(records[0]->DataForm->RecvBytes), 16);
    QCOMPARE(records[1]->DataForm->Memo2->LineCount(), 0);
    QCOMPARE(server->DataForm->Memo2->LineCount(), 0);

    // The first peer closes: its node, window and record go at once, the
    // rest stays. Without the web option nothing was answered.
    QPointer<TFrmData> firstWindow(records[0]->DataForm);
    // The guarded pointer becomes null when the window is deleted. From here on records[0] points
    // to a deleted record and must not be used.
    first->disconnectFromHost();
    QTRY_COMPARE(form.SocketList->Count(), 2);
    QVERIFY(firstWindow.isNull());
    // The remaining connection moves up from index 2 to 1, so positions in the registry are not
    // lasting names for endpoints.
    QCOMPARE(form.SocketList->IndexOf(records[1]), 1);
    QCOMPARE(server->Node->Count(), 1);
    QCOMPARE(server->Node->Item(0), records[1]->Node);
    QVERIFY(first->readAll().isEmpty());
    QVERIFY(component->Active());

    // The second one resets its connection: the same.
    QPointer<TFrmData> secondWindow(records[1]->DataForm);
    // A reset reaches the server as an error, unlike the orderly close before, but must end the
    // endpoint in the same way and without a message box.
    Reset(*second);
    QTRY_COMPARE(form.SocketList->Count(), 1);
    QVERIFY(secondWindow.isNull());
    QCOMPARE(server->Node->Count(), 0);
    // The server's own window is the one left.
    QCOMPARE(form.MdiArea->subWindowList().size(), 1);
    QVERIFY(component->Active());
    QVERIFY(bench_->seams->boxes.isEmpty());

    // And it still accepts.
    auto third = ConnectPeer(port);
    QTRY_COMPARE(form.SocketList->Count(), 2);
}

// Two servers side by side must not mix up their connections.
void TestUnit1::serversKeepTheirOwnConnections() {
    TForm1& form = *bench_->form;
    const quint16 firstPort = FreeTcpPort();
    TMySocket* first = bench_->CreateServer(firstPort);
    // Looked for while the first server holds its port, so the two numbers differ.
    const quint16 secondPort = FreeTcpPort();
    TMySocket* second = bench_->CreateServer(secondPort);
    QVERIFY(first && second);
    // Connected in the opposite order to the creation, so that assigning connections to servers by
    // order would be noticed.
    auto toSecond = ConnectPeer(secondPort);
    QTRY_COMPARE(form.SocketList->Count(), 3);
    auto toFirst = ConnectPeer(firstPort);
    QTRY_COMPARE(form.SocketList->Count(), 4);
    QTRY_COMPARE(toFirst->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(toSecond->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(first->Node->Count(), 1);
    QCOMPARE(second->Node->Count(), 1);
    QCOMPARE(first->Node->Item(0)->Text(),
             QStringLiteral("127.0.0.1[%1]").arg(toFirst->localPort()));
    QCOMPARE(second->Node->Item(0)->Text(),
             QStringLiteral("127.0.0.1[%1]").arg(toSecond->localPort()));
    QCOMPARE(first->Node->Item(0)->Data->LocalPort, int(firstPort));
}

// A failing connection is removed together with its endpoint, while its server and the other
// connections go on.
void TestUnit1::errorOnAnAcceptedConnectionEndsIt() {
    TForm1& form = *bench_->form;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    auto peer = ConnectPeer(port);
    QTRY_COMPARE(form.SocketList->Count(), 2);
    auto other = ConnectPeer(port);
    QTRY_COMPARE(form.SocketList->Count(), 3);
    TMySocket* record = form.SocketList->Items(1);
    QPointer<TFrmData> window(record->DataForm);
    auto* connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket);
    // The Qt socket inside the connection object is a child of it. Signalling through it lets the
    // test produce an error that loopback would not deliver on demand.
    auto* tcp = connection->findChild<QTcpSocket*>();
    QVERIFY(tcp);

    // What the socket does when its connection fails for a reason other
    // than the peer closing or resetting it (a send that fails, a time-out):
    // it reports the error, then drops the connection.
    emit tcp->errorOccurred(QAbstractSocket::NetworkError);
    // Deletes the record through the disconnect handling, so record and connection are not used
    // after this line; the guarded window pointer still may be.
    tcp->abort();

    // The connection is gone, and so is its endpoint, at once; the error is
    // shown after that, from the event loop.
    QCOMPARE(form.SocketList->Count(), 2);
    QVERIFY(window.isNull());
    // Nothing has been shown yet, since the event loop has not run between the abort and this
    // line.
    QVERIFY(bench_->seams->Errors().isEmpty());
    // Qt's NetworkError is reported with the system's number for an unreachable network.
    QTRY_COMPARE(bench_->seams->Errors(),
                 QStringList{QStringLiteral("Asynchronous socket error %1").arg(ENETUNREACH)});
    QCOMPARE(server->Node->Count(), 1);
    // The other peer's record has moved to index 1 and is what the server's only child refers to.
    QCOMPARE(server->Node->Item(0)->Data, form.SocketList->Items(1));
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(other->state(), QAbstractSocket::ConnectedState);
    QVERIFY(qobject_cast<platform::TServerSocket*>(server->Socket)->Active());
}

// Stopping a server closes its accepted connections as well and leaves the server's own endpoint
// in place, stopped.
void TestUnit1::stoppingAServerEndsItsConnections() {
    TForm1& form = *bench_->form;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    auto first = ConnectPeer(port);
    auto second = ConnectPeer(port);
    QTRY_COMPARE(form.SocketList->Count(), 3);
    // Guarded pointers, because the click deletes both windows and the registry entries they were
    // read from.
    const QPointer<TFrmData> windows[] = {form.SocketList->Items(1)->DataForm,
                                          form.SocketList->Items(2)->DataForm};

    // The stop button of the server's window closes every connection, whose
    // close handling removes its endpoint while that button's handler runs.
    QTest::mouseClick(server->DataForm->Button6, Qt::LeftButton);
    // Checked with no waiting: when the button's handler returns, both endpoints are already gone.
    // The peers learn of it over the network, so their state is awaited below.
    QCOMPARE(form.SocketList->Count(), 1);
    QVERIFY(windows[0].isNull());
    QVERIFY(windows[1].isNull());
    QCOMPARE(server->Node->Count(), 0);
    QCOMPARE(server->Node->StateIndex(), 4);
    QCOMPARE(server->DataForm->Label1->text(), QStringLiteral("已停止"));
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(second->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// Runs a real HTTP client against the server: the reply must be complete and well-formed enough
// for it to finish without an error, and equal byte for byte to the one put together here.
void TestUnit1::webReplyReachesCurlWhole() {
    TForm1& form = *bench_->form;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    // The option is set with a click on the server's window; it applies to the connections this
    // server accepts.
    QTest::mouseClick(server->DataForm->ckwebsvr, Qt::LeftButton);
    QVERIFY(server->DataForm->ckwebsvr->isChecked());
    QList<QStringList> logs;
    // The connection's window goes away with the reply, so its log is taken down just before that.
    CaptureClosingLogs(server, logs);

    const QByteArray expected = ExpectedWebReply();
    QCOMPARE(form.WebReply(), expected);
    // The length counts the CR LF after every line of the page, the last
    // one too, and two bytes for every Chinese character.
    qsizetype length = 0;
    QStringEncoder gbk("GBK");
    // Adds up the length in a second way, line by line, so that a mistake shared by the reply and
    // ExpectedWebReply would still show.
    for (const QString& line : productinfo::WebPageLines())
        length += QByteArray(gbk.encode(line)).size() + 2;
    // The "<" after the empty line shows that the page begins right there, with nothing between it
    // and the head.
    QVERIFY(expected.contains("\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n<"));

    QProcess curl;
    // The head is included in the output so that the whole reply can be compared, and proxies are
    // switched off so that the request reaches this process directly.
    curl.start(QStringLiteral("curl"),
               {"--silent", "--show-error", "--include", "--http1.1", "--noproxy", "*",
                "--max-time", "20", QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    QVERIFY2(curl.waitForStarted(10000), "curl does not start (scripts/setup.sh installs it)");
    // The server answers from this thread's event loop, so waiting must keep that loop running;
    // blocking until curl ends would leave it without an answer. The 30 seconds lie above curl's
    // own limit of 20, so curl reports a time-out itself.
    QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 30000);
    QCOMPARE(curl.exitStatus(), QProcess::NormalExit);
    QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
    QCOMPARE(curl.readAllStandardOutput(), expected);

    // The request was shown in the connection's window before it went.
    QCOMPARE(logs.size(), 1);
    // The first line of the log is the request line and further ones are the header lines, since
    // the request's line breaks break the log line.
    QVERIFY(logs[0].size() > 2);
    QCOMPARE(logs[0][0], QStringLiteral(" 收到数据：GET / HTTP/1.1"));
    QVERIFY(logs[0].contains(QStringLiteral("Host: 127.0.0.1:%1").arg(port)));
    // Then it was closed: only the server is left.
    QCOMPARE(form.SocketList->Count(), 1);
    QCOMPARE(server->Node->Count(), 0);
    QTRY_COMPARE(form.MdiArea->subWindowList().size(), 1);
    QVERIFY(qobject_cast<platform::TServerSocket*>(server->Socket)->Active());
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// The reply does not depend on what was received: eight bytes that are no HTTP request get the
// same page, and the connection is then closed by the server.
void TestUnit1::webReplyToAPeerSendingAnyBytes() {
    TForm1& form = *bench_->form;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    server->DataForm->ckwebsvr->setChecked(true);
    QList<QStringList> logs;
    CaptureClosingLogs(server, logs);

    auto peer = ConnectPeer(port);
    QTRY_COMPARE(peer->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(form.SocketList->Count(), 2);
    // 01, 02, four letters, 00 and FF: 8 bytes, with the length given because of the NUL.
    peer->write(QByteArray("\x01\x02PING\x00\xff", 8));
    // The peer's socket turns unconnected when the server has closed; what it received stays
    // readable afterwards.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(peer->readAll(), ExpectedWebReply());
    // One connection with one line: control bytes appear as their pictures, and FF, which is not
    // valid GBK, as the replacement character.
    QCOMPARE(logs,
             (QList<QStringList>{{QStringLiteral(" 收到数据：\u2401\u2402PING\u2400\uFFFD")}}));
    QCOMPARE(form.SocketList->Count(), 1);
    QCOMPARE(server->Node->Count(), 0);
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestUnit1::webReplyToAPeerThatNeverReadsIsDroppedAfterTheLinger() {
    // The page set below has 65,536 lines of 126 characters, 128 bytes each with CR LF, which
    // makes 8,388,608 bytes. The peer takes a few kilobytes of it and reads nothing, so the close
    // finds most of the reply undelivered.
    TForm1& form = *bench_->form;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    server->DataForm->ckwebsvr->setChecked(true);
    // A page of 8 MiB: far more than the system's buffers of both ends take,
    // so that part of the reply is still queued when the connection closes.
    platform::SetMemoLines(form.WebStr2, QStringList(65536, QString(126, u'x')));
    QList<QStringList> logs;
    CaptureClosingLogs(server, logs);
    auto* component = qobject_cast<platform::TServerSocket*>(server->Socket);
    // A closed connection that still delivers lingers outside its component
    // (under the application), so both places are counted.
    auto connectionSockets = [component] {
        // Searches in depth below the component and below the application, so a socket is counted
        // once wherever it hangs at the moment.
        return component->findChildren<QTcpSocket*>().size() +
               QCoreApplication::instance()->findChildren<QTcpSocket*>().size();
    };
    // Taken before the peer's own descriptor exists, which accounts for the + 1 at the end.
    const int socketsBefore = OpenSockets();

    // A plain system socket, because a Qt socket would read on its own whenever the event loop
    // runs, and this peer must not read.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(peer >= 0);
    // Set before connecting, so that the small window already holds when the connection is set up
    // and little of the reply can leave the server.
    const int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Succeeds without the event loop: the system completes the connection for a listening socket,
    // and the server accepts it later.
    QCOMPARE(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray request("GET / HTTP/1.1\r\n\r\n");
    QCOMPARE(::send(peer, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
             ssize_t(request.size()));

    // The connection's endpoint goes at once; its socket lingers to deliver
    // the rest of the reply, which the peer never takes.
    QTRY_COMPARE(logs.size(), 1);
    // Started when the close has been seen, which may be a little after the linger began.
    QElapsedTimer lingering;
    lingering.start();
    QCOMPARE(form.SocketList->Count(), 1);
    QCOMPARE(connectionSockets(), 1);
    // One line of the system's table has the server's port as its local port. The peer's end has
    // it as the remote port and is not counted.
    QCOMPARE(ConnectionsOnPort(port), 1);
    // After the linger of 10 s the connection is dropped: no object, no
    // descriptor and no system socket of it is left (the peer's own
    // descriptor is the one more).
    QTRY_VERIFY_WITH_TIMEOUT(connectionSockets() == 0, 30000);
    // 9 seconds instead of 10 allow for the late start of the clock, yet still show that the
    // connection was not dropped early.
    QVERIFY2(lingering.elapsed() >= 9000, qPrintable(QString::number(lingering.elapsed())));
    QTRY_COMPARE(OpenSockets(), socketsBefore + 1);
    // Nor does the system hold the unsent rest for it.
    QTRY_COMPARE(ConnectionsOnPort(port), 0);
    ::close(peer);
    // Dropping the connection leaves the server itself listening.
    QVERIFY(qobject_cast<platform::TServerSocket*>(server->Socket)->Active());
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// The peer ends the connection either in order or with a reset; the client's endpoint must end up
// the same in both rows.
void TestUnit1::clientConnectsReceivesAndIsDisconnected_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer closes") << false;
    QTest::newRow("peer resets") << true;
}

// Unlike an accepted connection, a client's endpoint outlives its connection and can connect again
// with the same record, node and window.
void TestUnit1::clientConnectsReceivesAndIsDisconnected() {
    QFETCH(bool, reset);
    TForm1& form = *bench_->form;
    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::AnyIPv4, 0));
    TMySocket* record = bench_->CreateClient(peerServer.serverPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;

    // The second round shows that a disconnected client is fit for use again; its log and counter
    // go on from the first round.
    for (int round = 0; round < 2; ++round) {
        // Connecting from the window; the connection shows when it is made.
        QTest::mouseClick(window.Button5, Qt::LeftButton);
        QTRY_COMPARE(record->Active, 1);
        QTRY_VERIFY(peerServer.hasPendingConnections());
        // Taken into a unique_ptr, so that this round's socket is gone before the next round
        // connects.
        std::unique_ptr<QTcpSocket> accepted(peerServer.nextPendingConnection());
        QCOMPARE(record->Node->StateIndex(), 1);
        // The client's local port is what the other side sees as the peer's port. The system
        // chooses it anew for a connection, so the record and Label6 must be updated each time.
        QCOMPARE(record->LocalPort, int(accepted->peerPort()));
        QCOMPARE(window.Label1->text(), QStringLiteral("已连接"));
        QCOMPARE(window.Label6->text(), QStringLiteral("本地端口:%1").arg(accepted->peerPort()));
        QVERIFY(!window.Button5->isEnabled());
        QVERIFY(window.Button6->isEnabled());

        // The log still holds the earlier round's line, so the new one is found by counting from
        // here.
        const int lines = window.Memo2->LineCount();
        accepted->write(QByteArray("\0hi", 3));
        QTRY_COMPARE(window.Memo2->LineCount(), lines + 1);
        QCOMPARE(AfterTime(window, lines), QStringLiteral(" 收到数据：\u2400hi"));

        // However the peer ends it, the endpoint shows it disconnected and
        // stays, silently.
        if (reset)
            Reset(*accepted);
        else
            accepted->disconnectFromHost();
        // The record's Active is the last word on the connection; picture, label and buttons must
        // have followed it by then.
        QTRY_COMPARE(record->Active, 0);
        QCOMPARE(record->Node->StateIndex(), 2);
        QCOMPARE(window.Label1->text(), QStringLiteral("已断开"));
        QVERIFY(window.Button5->isEnabled());
        QVERIFY(!window.Button6->isEnabled());
        QCOMPARE(form.SocketList->Count(), 1);
        QCOMPARE(record->DataForm, &window);
    }
    // Three bytes in each of the two rounds.
    QCOMPARE(static_cast<int>(window.RecvBytes), 6);
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// A refused connection is no event for a message box: the endpoint goes back to where it was and
// the start button works again.
void TestUnit1::refusedClientStaysDisconnectedSilently() {
    const quint16 port = FreeTcpPort(); // nothing listens there
    TMySocket* record = bench_->CreateClient(port);
    QVERIFY(record);
    auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
    QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
    // The component counts as active from the moment it tries to connect, whereas the record's
    // Active becomes 1 only with the connection made. Here the first turns true and false again
    // while the second stays 0.
    QVERIFY(client->Active()); // connecting
    QTRY_VERIFY(!client->Active());
    QVERIFY(bench_->seams->boxes.isEmpty());
    QCOMPARE(record->Active, 0);
    QCOMPARE(record->Node->StateIndex(), 2);
    QCOMPARE(record->DataForm->Label1->text(), QStringLiteral("已断开"));
    QVERIFY(record->DataForm->Button5->isEnabled());
}

// A peer that sends megabytes at once: the window takes them in portions of
// at most 64 KB, one line each, between which the event loop runs; every
// byte arrives, in order, also when the peer closes right after sending.
void TestUnit1::largeTcpDeliveryIsShownInPortions() {
    // System sockets, because the peer sends from a thread of its own with blocking calls and has
    // no event loop.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 1), 0);
    // Port 0 was bound, so the number chosen by the system is read back here for the client's
    // dialog.
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    TMySocket* record = bench_->CreateClient(port);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_COMPARE(record->Active, 1);
    // Returns without waiting: the client reports a connection, so it is already in the listener's
    // queue. After it the listener is no longer needed.
    const int peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    QVERIFY(peer >= 0);
    // Room in the system for most of what the peer sends while the event
    // loop does not run.
    const int fd = ConnectedSocket(static_cast<quint16>(record->LocalPort), port);
    QVERIFY(fd >= 0);
    // 4 MiB against a payload of 3 MiB. The system may grant less than asked, in which case the
    // sender waits in send until the window has read some.
    const int room = 4 << 20;
    QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);

    // 3 << 20 is 3,145,728 bytes, so with at most 65,536 in a portion the log gets at least 48
    // lines.
    const QByteArray payload = Payload(3 << 20);
    // A thread of its own, because send blocks once the buffers are full, while this thread has to
    // run the event loop that empties them.
    std::thread sender([&] {
        for (qsizetype sent = 0; sent < payload.size();) {
            const ssize_t n = ::send(peer, payload.constData() + sent,
                                     static_cast<size_t>(payload.size() - sent), MSG_NOSIGNAL);
            // On an error the loop ends and the socket is closed as usual; the missing bytes then
            // show up in the comparison of sizes.
            if (n <= 0)
                break;
            // send may take fewer bytes than offered, so the loop goes on from what was taken.
            sent += n;
        }
        ::close(peer);
    });
    ::usleep(300000);
    // Waits for the disconnect rather than for the bytes: it must not be reported before the
    // remaining data has been shown, which the comparisons below verify.
    QTRY_VERIFY_WITH_TIMEOUT(record->Active == 0, 20000);
    sender.join();

    QCOMPARE(static_cast<int>(window.RecvBytes), int(payload.size()));
    QString shown;
    // Payload contains no line break, so a log line is exactly one portion, and joining the lines
    // in order gives back the whole.
    for (qsizetype i = 0; i < window.Memo2->LineCount(); ++i) {
        const QString part = AfterTime(window, int(i)).mid(6); // after " 收到数据："
        // The payload is plain ASCII with NULs, so a character shown stands for one byte and the
        // limit in bytes can be checked on the text.
        QVERIFY2(part.size() <= 64 * 1024, qPrintable(QString::number(part.size())));
        shown += part;
    }
    QCOMPARE(shown.size(), payload.size());
    // The comparison covers the order and the NULs; the 'Z' at the end shows that the last byte
    // arrived before the close took effect.
    QVERIFY(shown == PayloadText(payload));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// ---- Live UDP endpoints ----

void TestUnit1::udpEndpointReceives_data() {
    // Three kinds with four sizes each make twelve rows: a small datagram, an empty one, a middle
    // one and the largest that IPv4 can carry.
    QTest::addColumn<QString>("kindNode");
    QTest::addColumn<int>("size");
    for (const char* kindText : {"UDP Client", "UDP Server", "UDP Group"}) {
        for (int size : {10, 0, 3000, 65507})
            QTest::addRow("%s, %d bytes", kindText, size) << kindText << size;
    }
}

// The three UDP kinds show what they receive in the same way, although two of them work through a
// component and the group through its own descriptor.
void TestUnit1::udpEndpointReceives() {
    QFETCH(QString, kindNode);
    QFETCH(int, size);
    const bool group = kindNode == QLatin1String("UDP Group");
    if (group && !OnlyLoopback())
        QSKIP("sends to a multicast group: run it in the test namespace");
    const quint16 port = FreeUdpPort();
    TMySocket* record = CreateUdp(kindNode, port);
    QVERIFY(record);
    QVERIFY(bench_->seams->boxes.isEmpty());
    TFrmData& window = *record->DataForm;

    QUdpSocket sender;
    // Binding to loopback fixes the source address and gives the sender a port before it sends,
    // which the group's checks compare with.
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    const QHostAddress to =
        group ? QHostAddress(QStringLiteral("224.1.1.7")) : QHostAddress::LocalHost;
    const QByteArray payload = Payload(size);
    QCOMPARE(sender.writeDatagram(payload, to, port), qint64(size));
    // An empty datagram counts as a delivery too, so a line is awaited for size 0 as well.
    QTRY_COMPARE(window.Memo2->LineCount(), 1);
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 收到数据：") + PayloadText(payload));
    QCOMPARE(static_cast<int>(window.RecvBytes), size);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：%1字节，发:0字节").arg(size));
    if (group) {
        // The sender's port is where the group's sends go from now on.
        QCOMPARE(ntohs(record->GroupAddr.sin_port), sender.localPort());
        QCOMPARE(record->GroupAddr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    }

    // The next datagram is another line.
    window.CheckBox2->setChecked(true);
    // Sent with hex mode switched on in between, so the mode is seen to apply to what arrives
    // afterwards, while the counter goes on.
    QCOMPARE(sender.writeDatagram(QByteArray("AB"), to, port), qint64(2));
    QTRY_COMPARE(window.Memo2->LineCount(), 2);
    QCOMPARE(AfterTime(window, 1), QStringLiteral(" 收到数据：{41 42 }AB"));
    QCOMPARE(static_cast<int>(window.RecvBytes), size + 2);
}

// A UDP server has no fixed peer: each datagram makes its sender the peer, in the record, in the
// component and in the labels.
void TestUnit1::udpServerAdoptsTheLatestSender() {
    const quint16 port = FreeUdpPort();
    TMySocket* record = CreateUdp(QStringLiteral("UDP Server"), port);
    QVERIFY(record);
    const QString label = record->Node->Text();
    TFrmData& window = *record->DataForm;
    platform::TNMUDP& component = *record->UdpServer;

    QUdpSocket first;
    // Different loopback addresses, so that a change of address can be told from a mere change of
    // port.
    QVERIFY(first.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QUdpSocket second;
    QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    const QList<std::pair<QUdpSocket*, QString>> senders{{&first, "127.0.0.2"},
                                                         {&second, "127.0.0.3"}};
    // One sender after the other, waiting for the line in between, so that it is certain which one
    // came last.
    for (int i = 0; i < senders.size(); ++i) {
        const auto& [sender, address] = senders[i];
        sender->writeDatagram(QByteArray("hello"), QHostAddress::LocalHost, port);
        QTRY_COMPARE(window.Memo2->LineCount(), i + 1);
        QCOMPARE(record->RemoteIP, address);
        QCOMPARE(record->RemotePort, int(sender->localPort()));
        QCOMPARE(component.RemoteHost(), address);
        QCOMPARE(component.RemotePort(), int(sender->localPort()));
        QCOMPARE(window.Label3->text(), QStringLiteral("对方IP:") + address);
        QCOMPARE(window.Label4->text(), QStringLiteral("对方端口:%1").arg(sender->localPort()));
        // The node keeps the local address and port it was created with; the peer changes just the
        // status labels.
        QCOMPARE(record->Node->Text(), label);
    }
    // What is sent next goes to the latest sender.
    component.SendStream(QByteArray("answer"));
    // The answer was sent without naming an address, so it can reach the second socket only
    // through the peer the component has adopted.
    QTRY_VERIFY(second.hasPendingDatagrams());
    QCOMPARE(second.receiveDatagram().data(), QByteArray("answer"));
    // Checked after the answer has arrived at the second sender, so the first one had its chance
    // to receive something.
    QVERIFY(!first.hasPendingDatagrams());
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// Provides main() with a QApplication, which the widgets need, and runs the slots of the class.
QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
