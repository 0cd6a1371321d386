// The workbench under load and faults, with real peers on loopback: bursts of
// connecting peers, running out of descriptors, output still queued when an
// endpoint ends, and very large texts in the send box. The program's own start
// (PrepareProcess) is made before the application object, as in the program.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "platform/sendmemo.h"
#include "platform/serversocket_testing.h"
#include "platform/treeview.h"
#include "workbench.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int OpenDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

sockaddr_in Loopback(quint16 port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return to;
}

// A peer that reads nothing until told to, then everything until the
// connection ends. It either accepts one connection (Listen) or makes one to
// a port (Connect).
struct LateReader {
    int listening = -1;
    quint16 port = 0;
    std::thread thread;
    std::atomic<bool> read{false};
    std::atomic<bool> done{false};
    QByteArray received;

    static int SmallWindowSocket() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small window, so that most of what is sent waits in the sender.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        return fd;
    }
    void Listen() {
        listening = SmallWindowSocket();
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        ::bind(listening, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listening, 1);
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { ReadLate(::accept(listening, nullptr, nullptr)); });
    }
    void Connect(quint16 to) {
        const int fd = SmallWindowSocket();
        const sockaddr_in address = Loopback(to);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            qWarning("late reader: connect failed");
        thread = std::thread([this, fd] { ReadLate(fd); });
    }
    void ReadLate(int fd) {
        while (!read)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        ::close(fd);
        done = true;
    }
    ~LateReader() {
        read = true;
        if (listening >= 0)
            ::shutdown(listening, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        if (listening >= 0)
            ::close(listening);
    }
};

// Printable ASCII whose neighbouring bytes differ, so a lost or doubled byte
// shows.
QString Pattern(qsizetype size) {
    QString text(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        text[i] = QChar(char16_t(' ' + 1 + (i * 7) % 94));
    return text;
}

} // namespace

class TestLoad : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void burstBeyondTheOldQueueGetsInAtOnce();
    void runningOutOfDescriptorsThenServingAgain();
    void peersThatWaitedAreShownInOrderOfArrival();
    void stoppingDropsThePeersStillWaiting();
    void peersClosingTogetherBringOneWindowForward();
    void endingRightAfterASendDeliversEveryByte_data();
    void endingRightAfterASendDeliversEveryByte();
    void largePasteIsSentByteForByte_data();
    void largePasteIsSentByteForByte();
    void editsKeepTheSoftBreaksOutOfTheText();

private:
    std::unique_ptr<Workbench> bench_;
};

void TestLoad::init() {
    bench_ = std::make_unique<Workbench>();
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
}

void TestLoad::cleanup() {
    bench_.reset();
    platform::testing::SetAcceptTurnMs(-1);
}

void TestLoad::burstBeyondTheOldQueueGetsInAtOnce() {
    // Peers connecting back to back, far more than a queue of 5, while the
    // workbench is busy making windows: none may have to repeat its
    // connection request (the kernel drops requests beyond the queue, and the
    // peer repeats them only after a second or more).
    constexpr int kPeers = 60;
    const quint16 port = FreeTcpPort();
    QVERIFY(bench_->CreateServer(port));
    std::vector<int> fds(kPeers, -1);
    std::atomic<int> connected{0};
    std::thread connector([&] {
        const sockaddr_in to = Loopback(port);
        for (int& fd : fds) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
                ++connected;
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), kPeers, 120000);
    connector.join();
    QCOMPARE(connected.load(), kPeers);
    int repeated = 0;
    for (int fd : fds) {
        tcp_info info{};
        socklen_t length = sizeof info;
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        if (info.tcpi_total_retrans > 0)
            ++repeated;
    }
    QCOMPARE(repeated, 0);
    // The newest connection's window is in front and its node selected,
    // every other window shown behind it (windows made together are shown
    // together). The peers stay meanwhile, so their connections do.
    const TMySocket* newest =
        bench_->form->SocketList->Items(bench_->form->SocketList->Count() - 1);
    QTRY_COMPARE(bench_->form->MdiArea->activeSubWindow()->widget(), newest->DataForm);
    QVERIFY(bench_->form->MdiArea->activeSubWindow()->isMaximized());
    QCOMPARE(bench_->form->TreeView1->Selected(), newest->Node);
    for (int i = 1; i < bench_->form->SocketList->Count(); ++i) {
        const QWidget* frame = bench_->form->SocketList->Items(i)->DataForm->parentWidget();
        QVERIFY(frame->isVisible());
        QCOMPARE(frame->isMaximized(), i == bench_->form->SocketList->Count() - 1);
    }
    for (int fd : fds)
        ::close(fd);
}

void TestLoad::runningOutOfDescriptorsThenServingAgain() {
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    // Room for about 30 connections; 60 peers come.
    constexpr int kPeers = 60;
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 30);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    // The peers live in a child process (which lifts the limit it inherits),
    // so that their descriptors do not count here; it holds them until its
    // input closes.
    QProcess peers;
    peers.setProcessChannelMode(QProcess::MergedChannels);
    peers.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import resource,socket,sys\n"
                        "h=resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
                        "resource.setrlimit(resource.RLIMIT_NOFILE,(h,h))\n"
                        "s=[socket.create_connection(('127.0.0.1',%1)) for _ in range(%2)]\n"
                        "print('connected',flush=True)\n"
                        "sys.stdin.read()\n")
             .arg(port)
             .arg(kPeers)});
    // Starting the child takes descriptors too: the limit holds only for
    // what follows.
    QVERIFY(peers.waitForStarted(10000));
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += peers.readAll(), said.contains("connected")),
                              said.constData(), 60000);
    // The workbench takes what it can and keeps running; what is left waits.
    QTRY_VERIFY_WITH_TIMEOUT(ConnectionCount(*bench_->form) >= 10, 60000);
    QTest::qWait(500);
    const int taken = ConnectionCount(*bench_->form);
    QVERIFY2(taken < kPeers, qPrintable(QString::number(taken)));
    QVERIFY(server->DataForm);
    QCOMPARE(server->Active, 1);

    // The peers go: their connections close and free descriptors, and the
    // server serves again by itself.
    peers.closeWriteChannel();
    QVERIFY(peers.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), 0, 60000);
    auto late = ConnectPeer(port);
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), 1, 30000);
    QVERIFY(late->waitForConnected(10000));
    late->write("hello");
    const TMySocket* newest =
        bench_->form->SocketList->Items(bench_->form->SocketList->Count() - 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(newest->DataForm->RecvBytes), 5, 30000);
    // Silently: no box for any failed accept.
    QVERIFY2(bench_->seams->boxes.isEmpty(), qPrintable(bench_->seams->boxes.value(0).text));
}

void TestLoad::peersThatWaitedAreShownInOrderOfArrival() {
    // While the window is busy, peers connect, each sends its number, and
    // every other one leaves at once. Made into connections a few per turn
    // of the event loop afterwards, each still shows what it sent, the ones
    // that left are removed, and nothing is left open.
    constexpr int kPeers = 40;
    const quint16 port = FreeTcpPort();
    QVERIFY(bench_->CreateServer(port));
    const int socketsBefore = OpenSockets();
    std::vector<int> fds(kPeers, -1);
    std::thread connector([&] {
        const sockaddr_in to = Loopback(port);
        for (int i = 0; i < kPeers; ++i) {
            fds[size_t(i)] = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fds[size_t(i)], reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                continue;
            const QByteArray text = QByteArray("peer ") + QByteArray::number(i);
            ::send(fds[size_t(i)], text.constData(), size_t(text.size()), MSG_NOSIGNAL);
            if (i % 2 == 1) {
                ::close(fds[size_t(i)]);
                fds[size_t(i)] = -1;
            }
        }
    });
    connector.join(); // the user-interface thread takes nothing meanwhile
    // Once every peer was taken and those that left are gone: the stayers, in
    // the order they came, each with its own text.
    const TSocketList* list = bench_->form->SocketList.get();
    auto stayersShown = [&] {
        QStringList shown;
        for (int i = 0; i < list->Count(); ++i) {
            const TMySocket* record = list->Items(i);
            if (record->Kind != kind::TcpServerClient)
                continue;
            const platform::LogMemo& log = *record->DataForm->Memo2;
            shown << (log.LineCount() > 0 ? log.Line(log.LineCount() - 1).section(u'：', 1)
                                          : QString());
        }
        QStringList expected;
        for (int i = 0; i < kPeers; i += 2)
            expected << QStringLiteral("peer %1").arg(i);
        return shown == expected;
    };
    QTRY_VERIFY_WITH_TIMEOUT(stayersShown(), 60000);
    for (int i = 0; i < list->Count(); ++i) {
        const TMySocket* record = list->Items(i);
        if (record->Kind == kind::TcpServerClient)
            QCOMPARE(int(record->DataForm->RecvBytes),
                     int(record->DataForm->Memo2->Line(0).section(u'：', 1).size()));
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(OpenSockets() <= socketsBefore, 20000);
}

void TestLoad::stoppingDropsThePeersStillWaiting() {
    // "停止监听" while peers still wait to be made into connections: those
    // shown so far close as usual, the others are let go (they see the
    // connection end), and nothing stays open.
    constexpr int kPeers = 60;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    const int socketsBefore = OpenSockets();
    // One connection per turn, and the button clicked in the turn after the
    // first connection's node appeared: the others are sure to be waiting.
    platform::testing::SetAcceptTurnMs(0);
    int made = 0;
    QObject clicker;
    connect(
        bench_->form->TreeView1->model(), &QAbstractItemModel::rowsInserted, &clicker,
        [&] {
            if (++made == 1)
                QTest::mouseClick(server->DataForm->Button6, Qt::LeftButton);
        },
        Qt::QueuedConnection);
    std::vector<int> fds(kPeers, -1);
    const sockaddr_in to = Loopback(port);
    for (int& fd : fds) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->Active, 0, 30000);
    QVERIFY(made < kPeers);
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), 0, 30000);
    for (int fd : fds) {
        char byte = 0;
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        QVERIFY2(n == 0 || (n < 0 && errno != EAGAIN), "left hanging"); // ended
        ::close(fd);
    }
    QTest::qWait(200);
    QTRY_VERIFY_WITH_TIMEOUT(OpenSockets() <= socketsBefore, 20000);
}

void TestLoad::peersClosingTogetherBringOneWindowForward() {
    // Every peer closes at once. Each closed connection's node goes, and the
    // selection moves on from the selected one to a neighbour that is about
    // to go too: only where the selection ends up may show its window, not
    // every neighbour on the way (each of them brought its window forward,
    // one after the other, for the length of the whole burst).
    constexpr int kPeers = 40;
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    std::vector<int> fds(kPeers, -1);
    const sockaddr_in to = Loopback(port);
    for (int& fd : fds) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), kPeers, 60000);
    std::vector<QPointer<TFrmData>> windows;
    for (int i = 0; i < bench_->form->SocketList->Count(); ++i)
        if (bench_->form->SocketList->Items(i)->Kind == kind::TcpServerClient)
            windows.emplace_back(bench_->form->SocketList->Items(i)->DataForm);
    QTRY_COMPARE(bench_->form->TreeView1->Selected(),
                 bench_->form->SocketList->Items(kPeers)->Node);
    QCoreApplication::processEvents();

    QSignalSpy changes(bench_->form->TreeView1, &TTreeView::Change);
    QSignalSpy activations(bench_->form->MdiArea, &QMdiArea::subWindowActivated);
    for (int fd : fds)
        ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), 0, 60000);
    for (const QPointer<TFrmData>& window : windows)
        QTRY_VERIFY(window.isNull());
    QVERIFY2(changes.count() <= 2, qPrintable(QString::number(changes.count())));
    QVERIFY2(activations.count() <= 4, qPrintable(QString::number(activations.count())));
    // What is selected in the end shows its window in front.
    QVERIFY(bench_->form->TreeView1->Selected());
    TMySocket* selected = bench_->form->TreeView1->Selected()->Data;
    QCOMPARE(selected, server);
    QTRY_COMPARE(bench_->form->MdiArea->activeSubWindow()->widget(), server->DataForm);
}

void TestLoad::endingRightAfterASendDeliversEveryByte_data() {
    QTest::addColumn<bool>("throughServer");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("repetitions");
    QTest::newRow("TCP Client deleted") << false << (4 << 20) << 1;
    QTest::newRow("TCP Server deleted with its connection") << true << (4 << 20) << 1;
    // Repetitions after the first are gathered into blocks: the last block
    // is still in the workbench when the endpoint goes.
    QTest::newRow("TCP Client deleted after repeated sends") << false << 1000 << 300;
}

void TestLoad::endingRightAfterASendDeliversEveryByte() {
    // More than the kernel holds for a peer that does not read, so most of it
    // still waits in the workbench when the endpoint goes.
    QFETCH(bool, throughServer);
    QFETCH(int, size);
    QFETCH(int, repetitions);
    const QString text = Pattern(size);
    LateReader reader;
    TMySocket* ended = nullptr;
    TFrmData* sending = nullptr;
    if (throughServer) {
        // The accepted connection's window sends; the server is deleted.
        const quint16 port = FreeTcpPort();
        ended = bench_->CreateServer(port);
        QVERIFY(ended);
        reader.Connect(port);
        QTRY_COMPARE(ConnectionCount(*bench_->form), 1);
        sending = bench_->form->SocketList->Items(1)->DataForm;
    } else {
        reader.Listen();
        ended = bench_->CreateClient(reader.port);
        QVERIFY(ended);
        ended->DataForm->Button5->click();
        QTRY_COMPARE(ended->Active, 1);
        sending = ended->DataForm;
    }
    sending->Memo3->SetText(text);
    sending->ComboBox2->setCurrentText(QString::number(repetitions));
    sending->Button11->click();
    bench_->Select(ended);
    bench_->PressDelete();
    QCOMPARE(bench_->form->SocketList->Count(), 0);
    reader.read = true;
    QTRY_VERIFY_WITH_TIMEOUT(reader.done.load(), 30000);
    const QByteArray expected = text.toLatin1().repeated(repetitions);
    QCOMPARE(reader.received.size(), expected.size());
    QVERIFY(reader.received == expected);
}

void TestLoad::largePasteIsSentByteForByte_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("expected");

    const QString line = Pattern(1000000);
    QTest::newRow("a million characters on one line") << line << false << line.toLatin1();
    QString lines;
    QByteArray crlf;
    for (int i = 0; i < 20000; ++i) {
        const QString one = Pattern(99 + i % 3);
        lines += one + u'\n';
        crlf += one.toLatin1() + "\r\n";
    }
    QTest::newRow("two million characters in lines") << lines << false << crlf;
    QString dump;
    QByteArray bytes;
    for (int i = 0; i < 400000; ++i) {
        const auto value = static_cast<std::uint8_t>(i * 13 + i / 256);
        dump += ByteToHex(value);
        bytes += static_cast<char>(value);
    }
    QTest::newRow("a hex dump of 800,000 digits on one line") << dump << true << bytes;
    QString edge = Pattern(platform::SendMemo::kPieceLength - 1) + u'\r' + u'\n' +
                   Pattern(platform::SendMemo::kPieceLength * 3);
    QByteArray edgeBytes = Pattern(platform::SendMemo::kPieceLength - 1).toLatin1() + "\r\n" +
                           Pattern(platform::SendMemo::kPieceLength * 3).toLatin1();
    QTest::newRow("CR LF next to a piece boundary") << edge << false << edgeBytes;
}

void TestLoad::largePasteIsSentByteForByte() {
    QFETCH(QString, pasted);
    QFETCH(bool, hex);
    QFETCH(QByteArray, expected);
    QTcpServer sink;
    QVERIFY(sink.listen(QHostAddress::LocalHost));
    TMySocket* client = bench_->CreateClient(sink.serverPort());
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    window.Button5->click();
    QTRY_COMPARE(client->Active, 1);
    QVERIFY(sink.hasPendingConnections() || sink.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> peer(sink.nextPendingConnection());

    // Pasted in text mode (the hex key filter lets no Ctrl+V through), then
    // hex mode switched on with the text in the box.
    window.Memo3->setFocus();
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(window.Memo3, Qt::Key_V, Qt::ControlModifier);
    // Large texts go in over several turns of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!window.Memo3->Filling(), 60000);
    window.CheckBox2->setChecked(hex);
    QCOMPARE(window.Memo3->Text().size(), QString(pasted).replace("\r\n", "\n").size());

    window.Button11->click();
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll(), received.size() >= expected.size()),
                             60000);
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    QCOMPARE(int(window.SendBytes), int(expected.size()));
}

void TestLoad::editsKeepTheSoftBreaksOutOfTheText() {
    // The user edits a text that went in in pieces: typed line breaks stay,
    // the soft breaks never show up in the text, whatever is removed.
    platform::SendMemo memo;
    const int piece = platform::SendMemo::kPieceLength;
    const QString long1 = Pattern(piece * 3 + 10);
    memo.SetText(long1 + u'\n' + long1);
    QCOMPARE(memo.Text(), long1 + u'\n' + long1);
    QCOMPARE(memo.SoftBreaks().size(), size_t(6));

    // A line break typed in the middle of the first piece.
    QTextCursor cursor = memo.textCursor();
    cursor.setPosition(10);
    memo.setTextCursor(cursor);
    QTest::keyClick(&memo, Qt::Key_Return);
    QString expected = long1.left(10) + u'\n' + long1.mid(10) + u'\n' + long1;
    QCOMPARE(memo.Text(), expected);

    // A selection across a soft break and the typed break, replaced by "x".
    cursor.setPosition(5);
    cursor.setPosition(piece + 200, QTextCursor::KeepAnchor);
    const QString removed = memo.toPlainText().mid(5, piece + 195);
    memo.setTextCursor(cursor);
    QTest::keyClicks(&memo, QStringLiteral("x"));
    // The removed range held the typed break and one soft break, which is no
    // part of the text.
    QCOMPARE(removed.count(u'\n'), 2);
    QCOMPARE(memo.Text(), expected.left(5) + u'x' + expected.mid(5 + piece + 194));

    // Undo and redo never turn a soft break into a line break of the text:
    // while the box holds soft breaks, there is nothing to undo.
    const QString before = memo.Text();
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    const QString undone = memo.Text();
    QVERIFY(undone == before || undone == expected);
    QTest::keyClick(&memo, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(memo.Text(), before);

    // Cleared, the text is empty and knows no soft breaks; typing can be
    // undone again.
    memo.clear();
    QVERIFY(memo.SoftBreaks().empty());
    QCOMPARE(memo.Text(), QString());
    QCoreApplication::processEvents(); // as before any key a user presses
    QTest::keyClicks(&memo, QStringLiteral("ab"));
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.Text(), QString());
}

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    TestLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_load.moc"
