// Sending a file from the data window: the raw bytes as a TCP stream or as
// datagrams, the options of datagrams, refused files and endpoints, cancel,
// and an endpoint or connection that goes while the file is being sent.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "platform/sendmemo.h"
#include "sending/filesend.h"
#include "workbench.h"

#include <QFrame>
#include <QMimeData>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <memory>

namespace {

// Every byte value, in an order that shows a lost or moved piece.
QByteArray FileBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(29);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random.bounded(256));
    return bytes;
}

// Returns an empty path if the file could not be opened or written in full. The file is closed on
// return, so the sender finds all its bytes on disk.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A file of the size that reads as zeros and takes no disk.
QString SparseFile(const QTemporaryDir& dir, qint64 size) {
    const QString path = dir.filePath(QStringLiteral("sparse.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

// The log's lines after their time of day.
QStringList LogTail(const TFrmData& window) {
    QStringList lines;
    for (int i = 0; i < window.Memo2->LineCount(); ++i) {
        const QString line = window.Memo2->Line(i);
        // The cut is made at the first blank and keeps it, which is why the expected log texts
        // begin with a blank.
        lines << line.mid(line.indexOf(u' '));
    }
    return lines;
}

// The bytes shown as sent: by the progress row and by the counter (-1 where
// the text does not say).
struct ShownSent {
    // No real count can be -1, so a missing number is never taken for zero bytes.
    qint64 row = -1;
    qint64 counter = -1;
};
ShownSent Shown(const TFrmData& window) {
    // Picks the bytes sent from the end of the row's text: "：1024/2048字节（50%）" gives 1024. A text
    // of any other form gives -1.
    static const QRegularExpression row(QStringLiteral("：(\\d+)/\\d+字节（\\d+%）$"));
    static const QRegularExpression counter(QStringLiteral("发:(\\d+)字节$"));
    const QRegularExpressionMatch inRow = row.match(window.FileSendLabel->text());
    const QRegularExpressionMatch inCounter = counter.match(window.StatusBar2->PanelText(0));
    return {inRow.hasMatch() ? inRow.captured(1).toLongLong() : -1,
            inCounter.hasMatch() ? inCounter.captured(1).toLongLong() : -1};
}

// What the endpoint's connection has taken so far: read by the peer (peerRead),
// waiting at the peer, in the system's send queue and in the connection's own
// buffer. Bytes on their way between the two queues may count twice for a
// moment.
qint64 Taken(const TMySocket* record, const QTcpSocket& peer, qint64 peerRead) {
    // The endpoint's own QTcpSocket is looked up among the children of its socket object, because
    // its descriptor is needed for the system's queue.
    const auto* tcp = record->Socket->findChild<QTcpSocket*>();
    int outgoing = 0;
    int arrived = 0;
    // On Linux, SIOCOUTQ tells how many bytes are still in the send queue and FIONREAD how many
    // wait to be read. If either cannot be asked, the result is -1, which no valid progress
    // equals.
    if (!tcp || ::ioctl(static_cast<int>(tcp->socketDescriptor()), SIOCOUTQ, &outgoing) != 0 ||
        ::ioctl(static_cast<int>(peer.socketDescriptor()), FIONREAD, &arrived) != 0)
        return -1;
    return peerRead + peer.bytesAvailable() + arrived + outgoing + tcp->bytesToWrite();
}

// Answers the datagram dialog: types the two values and presses a button.
auto AnswerOptions(const QString& size, const QString& delay, const char* button = "Button1") {
    // The values are captured by copy, since the answer may run long after the arguments are gone.
    return [size, delay, button](platform::TModalForm& dialog) {
        dialogdriver::Type(dialog, "Edit1", size);
        dialogdriver::Type(dialog, "Edit2", delay);
        dialogdriver::Press(dialog, button);
    };
}

} // namespace

// Runs a Workbench against a plain socket that plays the other side. init() and cleanup() surround
// every row, so each starts with a new workbench and directory. A test gets its connection from
// OpenTcp(), then either collects what arrives in received_ or stops the peer from reading, so
// that the sending stays unfinished. Setting openPath and clicking SendFileButton starts a file;
// CurrentFileSend() is null again when it has ended.
class TestFileSend : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void streamsTheRawBytes_data();
    void streamsTheRawBytes();
    void datagramsOfTheChosenSize_data();
    void datagramsOfTheChosenSize();
    void badDatagramOptionsAreRefused_data();
    void badDatagramOptionsAreRefused();
    void unreadableFilesAreRefused_data();
    void unreadableFilesAreRefused();
    void endpointsThatCannotSendAreRefused_data();
    void endpointsThatCannotSendAreRefused();
    void cancelAgainstAPeerThatNeverReads();
    void progressShowsWhatTheConnectionTook();
    void endpointDeletedWhileSending();
    void connectionLostWhileSending();
    void droppedFileIsSent();

private:
    // A "TCP Client" connected to a listener of this test, or a connection
    // that a "TCP Server" endpoint accepted from a peer of this test.
    TMySocket* OpenTcp(bool accepted);
    void CollectPeer();
    // A "TCP Client" that has started sending a file of `size` zeros to a
    // peer that does not read; null if it could not.
    TMySocket* StartHeldFile(qint64 size);
    // The peer stops taking bytes off the connection (Qt would otherwise
    // read everything into its own buffer).
    void StopReading() { peer_->setReadBufferSize(1); }

    std::unique_ptr<Workbench> bench_;
    std::unique_ptr<QTemporaryDir> dir_;
    // Set only when the endpoint is a client; for an accepted connection the workbench itself
    // listens.
    std::unique_ptr<QTcpServer> listener_;
    // The far end of the connection, whichever side opened it. It is owned here alone.
    std::unique_ptr<QTcpSocket> peer_;
    // What the peer has read since CollectPeer(), in order of arrival.
    QByteArray received_;
};

void TestFileSend::init() {
    bench_ = std::make_unique<Workbench>();
    dir_ = std::make_unique<QTemporaryDir>();
    // If a check in init() fails, QtTest does not run the test function for that row.
    QVERIFY(dir_->isValid());
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
}

// The order matters: the sockets of the test go first, and the directory goes after the workbench,
// which may still be reading a file in it. received_ is emptied because the test object lives on
// through all rows.
void TestFileSend::cleanup() {
    peer_.reset();
    listener_.reset();
    bench_.reset();
    dir_.reset();
    received_.clear();
}

TMySocket* TestFileSend::OpenTcp(bool accepted) {
    Workbench& bench = *bench_;
    if (accepted) {
        const quint16 port = FreeTcpPort();
        if (!bench.CreateServer(port))
            return nullptr;
        peer_ = ConnectPeer(port);
        // The server's own record is the first in the list, and the accepted connection adds a
        // second, at index 1, which is the one that can send.
        if (!QTest::qWaitFor([&] { return bench.form->SocketList->Count() == 2; }))
            return nullptr;
        return bench.form->SocketList->Items(1);
    }
    listener_ = std::make_unique<QTcpServer>();
    if (!listener_->listen(QHostAddress::LocalHost, 0))
        return nullptr;
    TMySocket* record = bench.CreateClient(listener_->serverPort());
    if (!record)
        return nullptr;
    QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
    // The two ends learn of the connection independently, so both are awaited: the endpoint must
    // be active and the listener must have a socket to hand out.
    if (!QTest::qWaitFor([&] { return record->Active == 1 && listener_->hasPendingConnections(); }))
        return nullptr;
    peer_.reset(listener_->nextPendingConnection());
    // QTcpServer is the parent of the sockets it hands out and would delete them with itself.
    // Without a parent, the socket belongs to peer_ only.
    peer_->setParent(nullptr);
    return record;
}

// Only data announced after this call is collected by the signal. The peer is also the context
// object, so the connection ends with the socket.
void TestFileSend::CollectPeer() {
    connect(peer_.get(), &QIODevice::readyRead, peer_.get(),
            [this] { received_ += peer_->readAll(); });
}

TMySocket* TestFileSend::StartHeldFile(qint64 size) {
    TMySocket* record = OpenTcp(false);
    if (!record)
        return nullptr;
    // Must come before the file is started; otherwise Qt would read the stream into the peer's
    // buffer and the connection would never fill up.
    StopReading();
    bench_->seams->openPath = SparseFile(*dir_, size);
    QTest::mouseClick(record->DataForm->SendFileButton, Qt::LeftButton);
    return record->DataForm->CurrentFileSend() ? record : nullptr;
}

// ---- TCP: a stream ----

void TestFileSend::streamsTheRawBytes_data() {
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qsizetype>("size");
    // Bytes no code page holds, several pieces, a last piece that is short.
    QTest::newRow("client, 3 MB + 5") << false << qsizetype(3 * 1024 * 1024 + 5);
    // The same bytes from a connection that a server accepted: 3145733 bytes, which is not a
    // multiple of any even piece size.
    QTest::newRow("accepted connection, 3 MB + 5") << true << qsizetype(3 * 1024 * 1024 + 5);
    QTest::newRow("client, 1 byte") << false << qsizetype(1);
    // Without a single byte to send, the sending must still end and write both its log lines, with
    // a count of 0.
    QTest::newRow("client, empty file") << false << qsizetype(0);
}

void TestFileSend::streamsTheRawBytes() {
    QFETCH(bool, accepted);
    QFETCH(qsizetype, size);
    TMySocket* record = OpenTcp(accepted);
    QVERIFY(record);
    // Connected before the file is started, so that no arriving piece is missed.
    CollectPeer();
    TFrmData& window = *record->DataForm;
    const QByteArray bytes = FileBytes(size);
    const QString path = WriteFile(*dir_, QStringLiteral("数据.bin"), bytes);
    QVERIFY(!path.isEmpty());
    window.Memo3->setPlainText(QStringLiteral("kept"));

    bench_->seams->openPath = path;
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    // Exactly one file dialog, with this title: a stream has no options to ask for.
    QCOMPARE(bench_->seams->fileDialogs, QStringList{QStringLiteral("选择要发送的文件")});
    // The end of the sending and the arrival of the last bytes are different moments, so each has
    // its own wait.
    QTRY_VERIFY(window.CurrentFileSend() == nullptr);
    QTRY_COMPARE(received_.size(), size);
    QVERIFY(received_ == bytes);
    QCOMPARE(int(window.SendBytes), int(size));
    QVERIFY(window.FileSendRow->isHidden());
    const QStringList log = LogTail(window);
    // One line for the start and one for the end; the pieces in between are not logged.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0], QStringLiteral(" 发送文件：%1（%2字节）").arg(path).arg(size));
    QCOMPARE(log[1], QStringLiteral(" 文件发送完毕：%1字节").arg(size));
    // The send memo is the user's: a file leaves it alone.
    QCOMPARE(window.Memo3->Text(), QStringLiteral("kept"));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

// ---- UDP: datagrams ----

void TestFileSend::datagramsOfTheChosenSize_data() {
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("delayText");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QList<int>>("datagrams");
    // An empty size text means that the dialog is accepted as proposed. 2500 bytes in pieces of
    // 1024 give 1024 + 1024 + 452.
    QTest::newRow("default 1024") << ""
                                  << "" << 2500 << QList<int>{1024, 1024, 452};
    // 300 is three times 100, and no empty datagram may follow the last full one.
    QTest::newRow("exact multiple") << "100"
                                    << "0" << 300 << QList<int>{100, 100, 100};
    // 65507 is the largest payload of a UDP datagram over IPv4. Of 70000 bytes, 4493 are left for
    // the second one.
    QTest::newRow("largest, one datagram") << "65507"
                                           << "0" << 70000 << QList<int>{65507, 4493};
    QTest::newRow("one byte each, with a delay") << "1"
                                                 << "5" << 3 << QList<int>{1, 1, 1};
    QTest::newRow("spaces around the numbers") << " 200 "
                                               << " 1 " << 250 << QList<int>{200, 50};
}

void TestFileSend::datagramsOfTheChosenSize() {
    QFETCH(QString, sizeText);
    QFETCH(QString, delayText);
    QFETCH(int, fileSize);
    QFETCH(QList<int>, datagrams);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    QList<QByteArray> got;
    connect(&peer, &QUdpSocket::readyRead, &peer, [&] {
        // One readyRead can stand for several datagrams, so all that are waiting are taken at
        // once.
        while (peer.hasPendingDatagrams())
            got << peer.receiveDatagram().data();
    });
    TMySocket* record = bench_->CreateUdpClient(FreeUdpPort(), peer.localPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    const QByteArray bytes = FileBytes(fileSize);
    bench_->seams->openPath = WriteFile(*dir_, QStringLiteral("d.bin"), bytes);

    QString shownSize;
    QString shownDelay;
    // Runs inside the click below, while the dialog is open. It notes the proposed values before
    // typing over them, so they can be compared as soon as the click returns.
    bench_->seams->answers.push_back([&](platform::TModalForm& dialog) {
        shownSize = dialogdriver::Edit(dialog, "Edit1")->text();
        shownDelay = dialogdriver::Edit(dialog, "Edit2")->text();
        if (!sizeText.isEmpty())
            AnswerOptions(sizeText, delayText)(dialog);
        else
            dialogdriver::Press(dialog, "Button1");
    });
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    QCOMPARE(shownSize, QStringLiteral("1024"));
    QCOMPARE(shownDelay, QStringLiteral("0"));
    QTRY_VERIFY(window.CurrentFileSend() == nullptr);
    QTRY_COMPARE(got.size(), datagrams.size());
    QList<int> sizes;
    QByteArray joined;
    for (const QByteArray& datagram : got) {
        sizes << int(datagram.size());
        joined += datagram;
    }
    // The sizes show where the file was cut and the joined bytes show that nothing was lost or
    // moved; neither check would do alone.
    QCOMPARE(sizes, datagrams);
    QVERIFY(joined == bytes);
    QCOMPARE(int(window.SendBytes), fileSize);
    QVERIFY(LogTail(window).last().startsWith(QStringLiteral(" 文件发送完毕")));

    // The next file proposes what was chosen last.
    bench_->seams->answers.push_back([&](platform::TModalForm& dialog) {
        // Overwrites the size noted from the first dialog. Button2 then gives up, so no second
        // file is sent.
        shownSize = dialogdriver::Edit(dialog, "Edit1")->text();
        dialogdriver::Press(dialog, "Button2");
    });
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    // The blanks around the number may or may not have been kept, so both sides are compared
    // without them.
    QCOMPARE(shownSize.trimmed(), sizeText.isEmpty() ? QStringLiteral("1024") : sizeText.trimmed());
}

// The rows stand just outside the two ranges, with 0 and 65508 for the size, -1 and 60001 for the
// delay, and add texts that are no whole numbers. Each row has one bad value, so the message tells
// which field was refused.
void TestFileSend::badDatagramOptionsAreRefused_data() {
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("delayText");
    QTest::addColumn<QString>("message");
    const QString badSize = QStringLiteral("数据包大小应为1到65507之间的整数(字节)");
    const QString badDelay = QStringLiteral("发送间隔应为0到60000之间的整数(毫秒)");
    QTest::newRow("size abc") << "abc"
                              << "0" << badSize;
    QTest::newRow("size 0") << "0"
                            << "0" << badSize;
    QTest::newRow("size -1") << "-1"
                             << "0" << badSize;
    QTest::newRow("size 1.5") << "1.5"
                              << "0" << badSize;
    QTest::newRow("size 65508") << "65508"
                                << "0" << badSize;
    // Here the empty text really is typed into the field, unlike in datagramsOfTheChosenSize(),
    // where it leaves the proposal in place.
    QTest::newRow("size empty") << ""
                                << "0" << badSize;
    // Thirteen digits, more than a 32-bit int can hold, so the value must be refused and not
    // wrapped round into the range.
    QTest::newRow("size 10 digits") << "1000000000000"
                                    << "0" << badSize;
    QTest::newRow("delay abc") << "1024"
                               << "abc" << badDelay;
    QTest::newRow("delay -1") << "1024"
                              << "-1" << badDelay;
    QTest::newRow("delay 0.5") << "1024"
                               << "0.5" << badDelay;
    QTest::newRow("delay 60001") << "1024"
                                 << "60001" << badDelay;
}

void TestFileSend::badDatagramOptionsAreRefused() {
    QFETCH(QString, sizeText);
    QFETCH(QString, delayText);
    QFETCH(QString, message);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    TMySocket* record = bench_->CreateUdpClient(FreeUdpPort(), peer.localPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    bench_->seams->openPath = WriteFile(*dir_, QStringLiteral("d.bin"), "0123456789");
    bool stillOpen = false;
    bench_->seams->answers.push_back([&](platform::TModalForm& dialog) {
        AnswerOptions(sizeText, delayText)(dialog);
        // Refused: the dialog waits for a better value; the user gives up.
        stillOpen = dialog.ModalResult() == platform::mrNone;
        // The refused dialog is still open, and giving up is what lets the click below return.
        dialogdriver::Press(dialog, "Button2");
    });
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    QCOMPARE(bench_->seams->Messages(), QStringList{message});
    QVERIFY(stillOpen);
    QVERIFY(window.CurrentFileSend() == nullptr);
    QCOMPARE(window.Memo2->LineCount(), 0);
    QCOMPARE(int(window.SendBytes), 0);
    // A datagram sent by mistake would need a moment to arrive, so the check waits before it
    // looks.
    QTest::qWait(20);
    QVERIFY(!peer.hasPendingDatagrams());
}

// ---- Refusals ----

void TestFileSend::unreadableFilesAreRefused_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("vanished") << "vanished" << QStringLiteral("文件不存在");
    QTest::newRow("a directory") << "directory" << QStringLiteral("不是普通文件");
    // Opening a pipe for reading would wait for a writer that never comes.
    QTest::newRow("a pipe") << "pipe" << QStringLiteral("不是普通文件");
}

void TestFileSend::unreadableFilesAreRefused() {
    QFETCH(QString, what);
    QFETCH(QString, reason);
    TMySocket* record = OpenTcp(false);
    QVERIFY(record);
    CollectPeer();
    TFrmData& window = *record->DataForm;
    // For "vanished" nothing is created under this path, so the file dialog returns the name of a
    // file that is not there.
    QString path = dir_->filePath(what);
    if (what == "directory")
        QVERIFY(QDir().mkdir(path));
    if (what == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    bench_->seams->openPath = path;
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    QCOMPARE(bench_->seams->Messages(),
             QStringList{QStringLiteral("无法读取文件,文件未发送!\n%1\n%2").arg(path, reason)});
    QVERIFY(window.CurrentFileSend() == nullptr);
    // The progress row may not exist yet in a window that has never sent a file, hence the test
    // for null.
    QVERIFY(!window.FileSendRow || window.FileSendRow->isHidden());
    QCOMPARE(window.Memo2->LineCount(), 0);
    QTest::qWait(20);
    QVERIFY(received_.isEmpty());
}

void TestFileSend::endpointsThatCannotSendAreRefused_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<QString>("message");
    QTest::newRow("TCP Server") << QString(kind::TcpServer)
                                << QStringLiteral("请在已连接的客户端窗口中发送文件!");
    QTest::newRow("TCP Client not connected")
        << QString(kind::TcpClient) << QStringLiteral("未连接,文件未发送!");
    // "busy" is not a kind of endpoint; it reaches the last branch of the test, which starts a
    // first file.
    QTest::newRow("a file already being sent")
        << QStringLiteral("busy") << QStringLiteral("正在发送文件,请等它发送完毕或取消后再发送!");
}

void TestFileSend::endpointsThatCannotSendAreRefused() {
    QFETCH(QString, kindText);
    QFETCH(QString, message);
    TMySocket* record = nullptr;
    if (kindText == kind::TcpServer) {
        record = bench_->CreateServer(FreeTcpPort());
    } else if (kindText == kind::TcpClient) {
        // The client is created but Button5 is not pressed, so it has no connection.
        record = bench_->CreateClient(FreeTcpPort());
    } else {
        // A peer that never reads keeps the first file going.
        record = OpenTcp(false);
        QVERIFY(record);
        StopReading();
        // 256 MB, far more than the buffers of the connection take while the peer does not read.
        bench_->seams->openPath = SparseFile(*dir_, qint64(256) << 20);
        QTest::mouseClick(record->DataForm->SendFileButton, Qt::LeftButton);
        QVERIFY(record->DataForm->CurrentFileSend());
    }
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    // Counted before the refused attempt, because the busy window has already logged the start of
    // its first file.
    const int lines = window.Memo2->LineCount();
    bench_->seams->openPath = WriteFile(*dir_, QStringLiteral("f.bin"), "abc");
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    QCOMPARE(bench_->seams->Messages(), QStringList{message});
    QCOMPARE(window.Memo2->LineCount(), lines);
}

// ---- Ending a sending ----

void TestFileSend::cancelAgainstAPeerThatNeverReads() {
    const qint64 size = qint64(256) << 20;
    TMySocket* record = StartHeldFile(size);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    QVERIFY(window.FileSendRow->isVisibleTo(&window));
    // The connection fills up and stays full; the window goes on working.
    qint64 stalled = -1;
    QTRY_VERIFY([&] {
        // Two readings 100 ms apart: the connection is full once the number is above zero and has
        // stopped growing. The different fallbacks, -1 and -2, keep a sending that has ended from
        // looking like one that stands still.
        const qint64 now = window.CurrentFileSend() ? window.CurrentFileSend()->Sent() : -1;
        QTest::qWait(100);
        stalled = window.CurrentFileSend() ? window.CurrentFileSend()->Sent() : -2;
        return now > 0 && stalled == now;
    }());
    QVERIFY(stalled < size);
    QTest::mouseClick(window.FileSendCancel, Qt::LeftButton);
    // Checked without waiting: the cancel must have taken effect by the time the click returns.
    QVERIFY(window.CurrentFileSend() == nullptr);
    QVERIFY(window.FileSendRow->isHidden());
    QCOMPARE(LogTail(window).last(),
             QStringLiteral(" 文件发送已取消：已发送%1/%2字节").arg(stalled).arg(size));
    QCOMPARE(int(window.SendBytes), int(stalled));
    // Everything that was counted reaches the peer once it reads.
    CollectPeer();
    // A size of 0 lifts the limit set by StopReading().
    peer_->setReadBufferSize(0);
    // Bytes already in the peer's buffer were announced before CollectPeer() connected, so they
    // are fetched by hand.
    received_ += peer_->readAll();
    QTRY_COMPARE(received_.size(), stalled);
    // The sparse file reads as zeros, so the peer must have received zeros only. The exact size
    // shows that cancelling neither drops bytes already counted nor sends more.
    QVERIFY(received_ == QByteArray(stalled, '\0'));
}

void TestFileSend::progressShowsWhatTheConnectionTook() {
    // The connection takes its last pieces within moments and then nothing
    // while the peer holds back: the row and the counter must still come to
    // show them.
    const qint64 size = qint64(256) << 20;
    TMySocket* record = StartHeldFile(size);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    qint64 peerRead = 0;
    qint64 taken = -1;
    // The row shows more than `than`, and what the connection has taken.
    const auto showsTaken = [&](qint64 than) {
        // Kept outside the lambda, so that why() can report the value that the last comparison
        // used.
        taken = Taken(record, *peer_, peerRead);
        const qint64 row = Shown(window).row;
        // Requiring more than `than` rules out the -1 of a missing row or a failed query, and in
        // the second use also the number shown before the peer read.
        return row > than && row == taken;
    };
    const auto why = [&] {
        return QStringLiteral("row \"%1\", counter \"%2\", taken %3")
            .arg(window.FileSendLabel->text(), window.StatusBar2->PanelText(0))
            .arg(taken);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(showsTaken(0), qPrintable(why()), 30000);
    const ShownSent held = Shown(window);
    // The file must still be unfinished, or the second half of the test would have no further
    // progress to see.
    QVERIFY(held.row < size);
    QCOMPARE(held.counter, held.row);

    // The peer reads a part: the connection takes more, and the row follows.
    const qint64 part = 2 << 20;
    // The descriptor is read directly, past QTcpSocket, so that an exact number of bytes is taken
    // while Qt's small read buffer goes on holding the rest back.
    const int fd = static_cast<int>(peer_->socketDescriptor());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            char buffer[64 * 1024];
            ssize_t n = 0;
            // Reads at most what is missing from the part of 2097152 bytes, up to 64 KB at a time.
            // MSG_DONTWAIT returns at once when nothing is there; waiting would block the thread
            // in which the sender runs too.
            while (peerRead < part &&
                   (n = ::recv(fd, buffer, std::min<qint64>(sizeof buffer, part - peerRead),
                               MSG_DONTWAIT)) > 0)
                peerRead += n;
            return peerRead == part;
        }(),
        30000);
    // peerRead has grown, so Taken() counts the bytes just read as well as those that have moved
    // up into the queues since. The row must pass its earlier value and meet this sum.
    QTRY_VERIFY2_WITH_TIMEOUT(showsTaken(held.row), qPrintable(why()), 30000);
    const ShownSent moved = Shown(window);
    QCOMPARE(moved.counter, moved.row);
}

void TestFileSend::endpointDeletedWhileSending() {
    TMySocket* record = OpenTcp(false);
    QVERIFY(record);
    StopReading();
    // A QPointer turns null when its object is deleted, so the end of the window, and below that
    // of the sending, can be seen without touching freed memory.
    QPointer<TFrmData> window(record->DataForm);
    bench_->seams->openPath = SparseFile(*dir_, qint64(256) << 20);
    QTest::mouseClick(window->SendFileButton, Qt::LeftButton);
    QPointer<FileSend> send(window->CurrentFileSend());
    QVERIFY(send);
    // Waits until bytes have gone out, so the deletion meets a sending in full progress.
    QTRY_VERIFY(send->Sent() > 0);
    bench_->Select(record);
    bench_->PressDelete();
    // The record leaves the list at once, while its window may be deleted only after further
    // events.
    QCOMPARE(bench_->form->SocketList->Count(), 0);
    // The sending goes with its window, and nothing of it runs afterwards.
    QTRY_VERIFY(!window);
    // No waiting here: the sending may not outlive the window it belongs to.
    QVERIFY(!send);
    // Gives timers and signals left over from the sending time to show themselves, for example as
    // a message box.
    QTest::qWait(50);
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestFileSend::connectionLostWhileSending() {
    const qint64 size = qint64(256) << 20;
    TMySocket* record = StartHeldFile(size);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    // The pointer is tested first on each try, since the sending could end between two of them.
    QTRY_VERIFY(window.CurrentFileSend() && window.CurrentFileSend()->Sent() > 0);
    Reset(*peer_);
    QTRY_VERIFY(window.CurrentFileSend() == nullptr);
    const QString last = LogTail(window).last();
    // How many bytes had gone out depends on timing, so only the text before the number and the
    // total after it are compared.
    QVERIFY2(last.startsWith(QStringLiteral(" 文件发送失败（连接已断开）：已发送")),
             qPrintable(last));
    QVERIFY(last.endsWith(QStringLiteral("/%1字节").arg(size)));
    QVERIFY(window.FileSendRow->isHidden());
    // The client stays, disconnected, and can be used again.
    QCOMPARE(bench_->form->SocketList->Count(), 1);
    // Losing the connection ends the sending and sets the client inactive, but does not remove its
    // record.
    QCOMPARE(record->Active, 0);
}

void TestFileSend::droppedFileIsSent() {
    TMySocket* record = OpenTcp(true);
    QVERIFY(record);
    CollectPeer();
    TFrmData& window = *record->DataForm;
    const QByteArray bytes = FileBytes(100000);
    const QString path = WriteFile(*dir_, QStringLiteral("dropped.bin"), bytes);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // A scroll area receives its drag and drop events through the viewport, so they are sent there
    // and not to the memo itself.
    QWidget* target = window.Memo3->viewport();
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A drop follows only where the drag was accepted on entering, so both answers are checked.
    // sendEvent() delivers at once, which lets the events and their data live on the stack.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QTRY_COMPARE(received_.size(), bytes.size());
    QVERIFY(received_ == bytes);
    // The file is sent, not its name typed into the memo.
    QCOMPARE(window.Memo3->Text(), QString());
    QCOMPARE(LogTail(window).size(), 2);
}

QTEST_MAIN(TestFileSend)
#include "tst_filesend.moc"
