// Saved workspaces: "保存会话" writes the open endpoints, "打开会话" makes
// them again through the creation path; files that are damaged, newer or hold
// an invalid value are refused before anything is made.
#include "Unit1.h"
#include "datapanel.h"
#include "dialogs/workspaceprogress.h"
#include "endpoint/mysocket.h"
#include "mainwindow/workspaceopener_testing.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "saved/workspace.h"
#include "sending/checksum.h"
#include "workbench.h"

#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The destructor of file closes it and writes out what is still buffered before the caller gets
// the path. A failed open or a short write gives an empty path, which the tests hand on unchecked.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A file that cannot be opened and an empty one give the same result: no bytes. The caller parses
// them to an empty object, so its first comparison of a field fails.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A workspace file around the endpoint entries, as text.
QByteArray Workspace(const QString& entries, const QString& version = QStringLiteral("1")) {
    // The version goes in as raw JSON, not as a quoted value: 1.5 becomes a number, while "\"1\""
    // becomes a string. Both texts are filled in by one arg() call, so a percent marker inside the
    // entries would not be replaced by the version.
    return QStringLiteral(R"({"format": "sockbench-workspace", "version": %1, "endpoints": [%2]})")
        .arg(version, entries)
        .toUtf8();
}

// Every field that decides a saved endpoint, for comparing.
QStringList Described(const std::vector<workspace::Endpoint>& endpoints) {
    // The lines follow the order of the vector, so comparing two lists checks the order as well.
    // An endpoint without a host leaves two blanks in a row, as in "TCP Server  8080 0 hex=false
    // GBK web=false 0 none". The templates suffix brings its own blank, so that a line with it off
    // has none at its end.
    QStringList lines;
    for (const workspace::Endpoint& e : endpoints)
        lines << QStringLiteral("%1 %2 %3 %4 hex=%5 %6 web=%7 %8 %9%10")
                     .arg(KindText(e.kind), e.host)
                     .arg(e.port)
                     .arg(e.localPort)
                     .arg(e.hex ? "true" : "false")
                     .arg(e.encoding)
                     .arg(e.webReply ? "true" : "false")
                     .arg(e.interval)
                     .arg(e.checksum, e.templates ? " templates" : "");
    return lines;
}

// count "TCP Client" entries for 127.0.0.1, ports from firstPort on (never
// connected: nothing is opened).
QString Clients(int count, int firstPort) {
    // Clients(3, 5000) gives three entries with the remote ports 5000, 5001 and 5002, joined by
    // commas and ready to be put in the list by Workspace(). The optional fields are left out, so
    // the defaults apply.
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries << QStringLiteral(
                       R"({"kind": "TCP Client", "remoteHost": "127.0.0.1", "remotePort": %1})")
                       .arg(firstPort + i);
    return entries.join(u',');
}

// The counterpart of Clients() with the same arguments: what Described() must give once those
// entries are open. The text after the port spells out the defaults, so a changed default has to
// be changed here too.
QStringList ClientsDescribed(int count, int firstPort) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("TCP Client 127.0.0.1 %1 0 hex=false GBK web=false 0 none")
                     .arg(firstPort + i);
    return lines;
}

// Runs on every turn of the event loop while it lives.
class EveryTurn {
public:
    // A timer with interval 0 fires each time the event loop has dealt with its pending events, in
    // nested loops too. The tests' steps capture locals by reference, so the watcher must be
    // declared after them: it is then destroyed first and no step runs on a dead variable.
    explicit EveryTurn(std::function<void()> step) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, std::move(step));
        timer_.start();
    }

private:
    QTimer timer_;
};

// Every batch of an opening makes one endpoint, whatever the machine's speed.
class OneEndpointPerBatch {
public:
    // SetBatchBudgetMs returns the budget it replaces, and the destructor puts that back even when
    // a failed check leaves the test early. The object needs a name in the test: a temporary would
    // restore the budget at the end of its own statement. Copies are ruled out because each would
    // restore it once more.
    OneEndpointPerBatch() : previous_(workspace::testing::SetBatchBudgetMs(0)) {}
    ~OneEndpointPerBatch() { workspace::testing::SetBatchBudgetMs(previous_); }
    OneEndpointPerBatch(const OneEndpointPerBatch&) = delete;
    OneEndpointPerBatch& operator=(const OneEndpointPerBatch&) = delete;

private:
    int previous_;
};

} // namespace

// The tests press the program's real buttons. The seams of the workbench supply the path a file
// dialog would have returned and record the dialogs asked for and the messages shown, so no test
// waits for a person.
class TestWorkspace : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each test function and, for functions with a
    // _data() slot, around each row. Every row thus starts with a new program without endpoints
    // and an empty folder.
    void init();
    void cleanup();

    void savedAndOpenedAgain();
    void refusedFiles_data();
    void refusedFiles();
    void refusedNonFiles_data();
    void refusedNonFiles();
    void portInUseIsReportedPerEndpoint();
    void unwritableTargetIsReported();
    void cancelledDialogsDoNothing();
    void openedABatchPerTurn();
    void cancelKeepsWhatWasMade_data();
    void cancelKeepsWhatWasMade();
    void actionsWhileOpening_data();
    void actionsWhileOpening();
    void waitsWhileADialogIsOpen();
    void creationFailuresNameTheEndpoint_data();
    void creationFailuresNameTheEndpoint();

private:
    // Presses "打开会话" with the path, and waits until the opening is done.
    void Open(const QString& path);
    // Presses "打开会话" with the path; the opening goes on after it.
    void StartOpen(const QString& path);
    WorkspaceProgress* Progress() const { return bench_->form->findChild<WorkspaceProgress*>(); }
    // Progress() is null while the form has no such child, so both have to be asked. A refused
    // file therefore counts as not opening, just as a finished one does.
    bool Opening() const { return Progress() && Progress()->isVisible(); }
    int Count() const { return bench_->form->SocketList->Count(); }
    // Every endpoint has its node under its kind's node and its window shown.
    void CheckWhole();

    std::unique_ptr<Workbench> bench_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestWorkspace::init() {
    bench_ = std::make_unique<Workbench>();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// The program goes first, while the folder its files are in still exists.
void TestWorkspace::cleanup() {
    bench_.reset();
    dir_.reset();
}

void TestWorkspace::Open(const QString& path) {
    StartOpen(path);
    // The limit of 60 seconds replaces the macro's default of 5. A failure here returns only from
    // this helper: the test is marked as failed, but the caller carries on with its next line.
    QTRY_VERIFY_WITH_TIMEOUT(!Opening(), 60000);
}

void TestWorkspace::StartOpen(const QString& path) {
    // The path has to be set before the click, because the click asks for it. mouseClick returns
    // after the button's handler has run, so a first batch already exists when this function
    // returns.
    bench_->seams->openPath = path;
    QTest::mouseClick(bench_->form->OpenSessionButton, Qt::LeftButton);
}

// As in Open(), a failed check leaves only this function. With no endpoints the loop checks
// nothing and just the panel is looked at.
void TestWorkspace::CheckWhole() {
    for (int i = 0; i < Count(); ++i) {
        const TMySocket* record = bench_->form->SocketList->Items(i);
        QVERIFY(record->Node);
        // Node and record must point at each other, since the program goes from the tree to the
        // endpoint and back.
        QCOMPARE(record->Node->Data, record);
        QCOMPARE(record->Node->Parent(), bench_->form->KindNode(record->Type));
        QVERIFY(record->DataForm);
        QVERIFY2(record->DataForm->isVisible(), qPrintable(QString::number(i)));
    }
    // A program without endpoints shows this panel, as savedAndOpenedAgain checks on a fresh one;
    // with endpoints open it has to be gone.
    QVERIFY(bench_->form->Panel3->isHidden());
}

void TestWorkspace::savedAndOpenedAgain() {
    // The test joins a multicast group, so outside a namespace that has only the loopback
    // interface it fails at once instead of sending to a real network.
    QVERIFY2(OnlyLoopback(), "multicast: run it in the test namespace");
    const quint16 serverPort = FreeTcpPort();
    const quint16 udpLocal = FreeUdpPort();
    const quint16 udpServerPort = FreeUdpPort();
    TMySocket* server = bench_->CreateServer(serverPort);
    QVERIFY(server);
    QVERIFY(bench_->CreateClient(serverPort));
    TMySocket* udpClient = bench_->CreateUdpClient(udpLocal, 9);
    QVERIFY(udpClient);
    QVERIFY(bench_->CreateUdpServer(udpServerPort));
    TMySocket* group = bench_->CreateGroup(QStringLiteral("224.1.1.9"), FreeUdpPort());
    QVERIFY(group);
    // Each setting is changed on one endpoint and left at its default on the others: web reply on
    // the server, hex, interval, checksum and templates on the UDP client, the encoding on the
    // group. A value that is lost or ends up with the wrong endpoint then shows in the comparison.
    server->DataForm->ckwebsvr->setChecked(true);
    udpClient->DataForm->CheckBox2->setChecked(true);
    udpClient->DataForm->SetSendInterval(250);
    udpClient->DataForm->SetSendChecksum(ChecksumKind::Crc16Modbus);
    udpClient->DataForm->SetSendTemplates(true);
    group->DataForm->ComboBox3->setCurrentIndex(static_cast<int>(TextEncoding::Utf8));
    // An accepted connection is the peer's: it is not saved.
    auto peer = ConnectPeer(serverPort);
    // The connection is accepted in the event loop, so it has to be waited for. Saving before it
    // is there would not show that accepted connections are left out.
    QTRY_COMPARE(ConnectionCount(*bench_->form), 1);
    QVERIFY(bench_->seams->boxes.isEmpty());

    const std::vector<workspace::Endpoint> saved = bench_->form->WorkspaceEndpoints();
    // Five lines for the five endpoints created, in the order of creation; the accepted connection
    // adds none. The servers have no host, hence the two blanks before their ports.
    const QStringList expected{
        QStringLiteral("TCP Server  %1 0 hex=false GBK web=true 0 none").arg(serverPort),
        QStringLiteral("TCP Client 127.0.0.1 %1 0 hex=false GBK web=false 0 none").arg(serverPort),
        QStringLiteral(
            "UDP Client 127.0.0.1 9 %1 hex=true GBK web=false 250 crc16-modbus templates")
            .arg(udpLocal),
        QStringLiteral("UDP Server  %1 0 hex=false GBK web=false 0 none").arg(udpServerPort),
        QStringLiteral("UDP Group 224.1.1.9 %1 0 hex=false UTF-8 web=false 0 none")
            .arg(group->GroupPort),
    };
    QCOMPARE(Described(saved), expected);

    const QString path = dir_->filePath(QStringLiteral("会话.json"));
    bench_->seams->savePath = path;
    QTest::mouseClick(bench_->form->SaveSessionButton, Qt::LeftButton);
    QCOMPARE(bench_->seams->fileDialogs, QStringList{QStringLiteral("保存会话")});
    const QJsonObject root = QJsonDocument::fromJson(ReadFile(path)).object();
    QCOMPARE(root.value("format").toString(), QStringLiteral("sockbench-workspace"));
    QCOMPARE(root.value("version").toInt(), 1);
    QCOMPARE(root.value("endpoints").toArray().size(), 5);
    const QJsonObject first = root.value("endpoints").toArray().at(0).toObject();
    // The default of -1 tells a missing key from a saved 0; a plain toInt() would give 0 for both.
    QCOMPARE(first.value("interval").toInt(-1), 0);
    QCOMPARE(first.value("checksum").toString(), QStringLiteral("none"));
    // Off is left out: a file saved at the defaults is what it was before.
    QVERIFY(!first.contains("templates"));
    // Entry 2 is the UDP client, the one endpoint with templates switched on.
    QCOMPARE(root.value("endpoints").toArray().at(2).toObject().value("templates"),
             QJsonValue(true));

    // A fresh program opens it: the same endpoints, each as its dialog makes
    // it, the server listening again.
    peer.reset();
    // The old program has to be gone before the new one is built. Assigning alone would build the
    // new one first, and the ports the file names must be released before they can be bound again.
    bench_.reset();
    bench_ = std::make_unique<Workbench>();
    // Shows that the panel starts out visible, so finding it hidden after the opening means
    // something.
    QVERIFY(!bench_->form->Panel3->isHidden());
    Open(path);
    QVERIFY2(bench_->seams->boxes.isEmpty(), qPrintable(bench_->seams->Messages().join(u'|')));
    QCOMPARE(Described(bench_->form->WorkspaceEndpoints()), expected);
    QVERIFY(bench_->form->Panel3->isHidden());
    TMySocket* reopened = bench_->form->SocketList->Items(0);
    // The server was really started again: its description would read the same if it were not
    // listening.
    QCOMPARE(reopened->Active, 1);
    QCOMPARE(reopened->Node->Parent(), bench_->form->KindNode(EndpointKind::TcpServer));
    // The title shows that hex mode reached the window and its controls, not just the value that
    // is read back for saving.
    QCOMPARE(bench_->form->SocketList->Items(2)->DataForm->GroupBox2->title(),
             QStringLiteral("数据发送窗口[HEX模式]"));
}

// Each row pairs the content of a file with the start of the reason expected for it. Rows for one
// endpoint change a single thing in an otherwise valid entry, so that no other check can be the
// one that refuses it.
void TestWorkspace::refusedFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QString good = QStringLiteral(R"({"kind": "UDP Server", "localPort": 40001})");
    QTest::newRow("not JSON") << QByteArray("hello") << "文件已损坏,不是有效的JSON";
    // The text ends with the closing brackets of the entry, the list and the file. Dropping these
    // three characters leaves every value intact but the JSON unfinished.
    QTest::newRow("cut short") << Workspace(good).chopped(3) << "文件已损坏,不是有效的JSON";
    QTest::newRow("a list") << QByteArray("[]") << "不是本程序的会话文件";
    QTest::newRow("another format")
        << QByteArray(R"({"format": "other", "version": 1, "endpoints": []})")
        << "不是本程序的会话文件";
    QTest::newRow("newer version")
        << Workspace(good, "2") << "会话文件的版本(2)比本程序能打开的版本(1)新";
    QTest::newRow("version as text") << Workspace(good, "\"1\"") << "文件已损坏,版本号无效";
    QTest::newRow("version 1.5") << Workspace(good, "1.5") << "文件已损坏,版本号无效";
    QTest::newRow("version 0") << Workspace(good, "0") << "文件已损坏,版本号无效";
    QTest::newRow("no endpoint list")
        << QByteArray(R"({"format": "sockbench-workspace", "version": 1})")
        << "文件已损坏,缺少端点列表";
    QTest::newRow("entry not an object") << Workspace("3") << "第1个端点: 不是一个对象";
    QTest::newRow("unknown kind") << Workspace(R"({"kind": "SCTP", "port": 1})")
                                  << "第1个端点: 未知的类型\"SCTP\"";
    // This is the kind of an accepted connection. Saving leaves those out, and a file that names
    // one is refused like any unknown kind.
    QTest::newRow("accepted connection kind")
        << Workspace(R"({"kind": "TCP ServerClient", "port": 1})")
        << "第1个端点: 未知的类型\"TCP ServerClient\"";
    // 0 and 65536 are the nearest values outside the range of 1 to 65535, so these two rows fix
    // both of its ends.
    QTest::newRow("port 0") << Workspace(R"({"kind": "TCP Server", "port": 0})")
                            << "第1个端点: \"port\"应为1到65535之间的整数";
    QTest::newRow("port 65536") << Workspace(R"({"kind": "TCP Server", "port": 65536})")
                                << "第1个端点: \"port\"应为1到65535之间的整数";
    QTest::newRow("port as text") << Workspace(R"({"kind": "TCP Server", "port": "80"})")
                                  << "第1个端点: \"port\"应为1到65535之间的整数";
    QTest::newRow("port 80.5") << Workspace(R"({"kind": "TCP Server", "port": 80.5})")
                               << "第1个端点: \"port\"应为1到65535之间的整数";
    QTest::newRow("port missing") << Workspace(R"({"kind": "UDP Server"})")
                                  << "第1个端点: 缺少\"localPort\"";
    QTest::newRow("host missing") << Workspace(R"({"kind": "TCP Client", "remotePort": 80})")
                                  << "第1个端点: 缺少\"remoteHost\"";
    // The host is a single blank, not an empty text: blanks alone do not count as an address.
    QTest::newRow("host empty")
        << Workspace(R"({"kind": "TCP Client", "remoteHost": " ", "remotePort": 80})")
        << "第1个端点: \"remoteHost\"应为不超过253个字符的地址";
    // In the raw string \n stays a backslash and an n, which the JSON parser turns into a line
    // break. A real line break here would make the JSON itself invalid and test a different
    // refusal.
    QTest::newRow("host with a line break")
        << Workspace(R"({"kind": "UDP Group", "groupAddress": "224.1.1.1\n", "groupPort": 80})")
        << "第1个端点: \"groupAddress\"应为不超过253个字符的地址";
    QTest::newRow("hex as text")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "hex": "yes"})")
        << "第1个端点: \"hex\"应为true或false";
    // A number is not taken for a truth value: 1 is refused, not read as true.
    QTest::newRow("templates as a number")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "templates": 1})")
        << "第1个端点: \"templates\"应为true或false";
    QTest::newRow("unknown encoding")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "encoding": "Latin-1"})")
        << "第1个端点: 未知的编码\"Latin-1\"";
    QTest::newRow("interval -1")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "interval": -1})")
        << "第1个端点: \"interval\"不是有效的发送间隔(毫秒)";
    QTest::newRow("interval 0.5")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "interval": 0.5})")
        << "第1个端点: \"interval\"不是有效的发送间隔(毫秒)";
    QTest::newRow("interval as text")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "interval": "abc"})")
        << "第1个端点: \"interval\"不是有效的发送间隔(毫秒)";
    QTest::newRow("unknown checksum")
        << Workspace(R"({"kind": "UDP Server", "localPort": 40001, "checksum": "crc99"})")
        << "第1个端点: 未知的校验方式\"crc99\"";
    QTest::newRow("web reply as number")
        << Workspace(R"({"kind": "TCP Server", "port": 40001, "webReply": 1})")
        << "第1个端点: \"webReply\"应为true或false";
    // Checked whole before anything is made: the good first entry is not.
    QTest::newRow("second entry bad")
        << Workspace(good + R"(, {"kind": "TCP Server"})") << "第2个端点: 缺少\"port\"";
}

void TestWorkspace::refusedFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // One endpoint is open already: it stays, and nothing joins it.
    const quint16 port = FreeTcpPort();
    QVERIFY(bench_->CreateServer(port));
    // Taken before the opening, so that the comparison at the end shows that the open endpoint has
    // kept its settings as well as its place.
    const QStringList before = Described(bench_->form->WorkspaceEndpoints());
    const QString path = WriteFile(*dir_, QStringLiteral("w.json"), content);
    Open(path);
    const QStringList messages = bench_->seams->Messages();
    QCOMPARE(messages.size(), 1);
    const QString head = QStringLiteral("无法打开会话文件,没有创建任何端点。\n%1\n").arg(path);
    // Only the start is compared, so a message may go on after the reason. refusedNonFiles
    // compares the whole text.
    QVERIFY2(messages[0].startsWith(head + reason), qPrintable(messages[0]));
    QCOMPARE(Described(bench_->form->WorkspaceEndpoints()), before);
    QCOMPARE(bench_->form->SocketList->Count(), 1);
}

// Paths that are no regular file are refused at once; a pipe never holds the
// window in open() or read().
void TestWorkspace::refusedNonFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // Opening a pipe for reading blocks until somebody opens it for writing, so this row would
    // hang in open() if the path were opened like a normal file.
    QTest::newRow("pipe without a writer") << "fifo"
                                           << "不是普通文件,不是会话文件";
    // With a writer present open() returns, but a read waits for bytes that never come. This row
    // covers that second place to hang.
    QTest::newRow("pipe with a silent writer") << "fifo-writer"
                                               << "不是普通文件,不是会话文件";
    QTest::newRow("folder") << "folder"
                            << "不是普通文件,不是会话文件";
    // The reason is the system's own text for a missing file, in the encoding of the locale, hence
    // fromLocal8Bit.
    QTest::newRow("missing") << "missing" << QString::fromLocal8Bit(std::strerror(ENOENT));
}

void TestWorkspace::refusedNonFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = dir_->filePath(QStringLiteral("w.json"));
    int writer = -1;
    if (kind.startsWith(QStringLiteral("fifo")))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QStringLiteral("fifo-writer")) {
        // Opened for reading and writing, because opening a pipe just for writing would wait for a
        // reader, and this thread is the one that goes on to press the button. The descriptor
        // stays open, and silent, until Open() returns.
        writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
    }
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("w.json")));
    Open(path);
    // Closed before the first check, since a failed check returns from the test and would leave
    // the descriptor open.
    if (writer >= 0)
        ::close(writer);
    const QStringList messages = bench_->seams->Messages();
    QCOMPARE(messages.size(), 1);
    const QString head = QStringLiteral("无法打开会话文件,没有创建任何端点。\n%1\n").arg(path);
    QCOMPARE(messages[0], head + reason);
    QCOMPARE(Count(), 0);
}

void TestWorkspace::portInUseIsReportedPerEndpoint() {
    QUdpSocket holder;
    // DontShareAddress makes the port exclusive, so that the program's own bind to it has to fail.
    // The holder lives to the end of the test and keeps the port for the whole opening.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, FreeUdpPort(), QAbstractSocket::DontShareAddress));
    const quint16 taken = holder.localPort();
    const quint16 free = FreeUdpPort();
    // arg(taken) fills both %1 markers, so the server and the client want the same occupied port,
    // and arg(free) fills %2. The good entry comes last, to show that the two failures before it
    // do not end the opening.
    const QString path =
        WriteFile(*dir_, QStringLiteral("w.json"),
                  Workspace(QStringLiteral(R"({"kind": "UDP Server", "localPort": %1},
                                    {"kind": "UDP Client", "remoteHost": "127.0.0.1",
                                     "remotePort": 9, "localPort": %1},
                                    {"kind": "UDP Server", "localPort": %2})")
                                .arg(taken)
                                .arg(free)));
    Open(path);
    // One message per failed endpoint, in the order of the file. The client's names its remote
    // address and port, the server's only its kind.
    QCOMPARE(
        bench_->seams->Messages(),
        (QStringList{
            QStringLiteral("UDP Server: 本地端口%1已被占用，未创建").arg(taken),
            QStringLiteral("UDP Client 127.0.0.1[9]: 本地端口%1已被占用，未创建").arg(taken)}));
    QCOMPARE(
        Described(bench_->form->WorkspaceEndpoints()),
        QStringList{QStringLiteral("UDP Server  %1 0 hex=false GBK web=false 0 none").arg(free)});
    QVERIFY(bench_->form->Panel3->isHidden());
}

void TestWorkspace::unwritableTargetIsReported() {
    QVERIFY(bench_->CreateServer(FreeTcpPort()));
    // The folder "missing" is never created, so no file can be made at this path, whatever rights
    // the test runs with.
    const QString path = dir_->filePath(QStringLiteral("missing/w.json"));
    bench_->seams->savePath = path;
    QTest::mouseClick(bench_->form->SaveSessionButton, Qt::LeftButton);
    const QStringList messages = bench_->seams->Messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("无法保存会话文件!\n%1\n").arg(path)),
             qPrintable(messages[0]));
    QVERIFY(!QFile::exists(path));
}

void TestWorkspace::cancelledDialogsDoNothing() {
    QVERIFY(bench_->CreateServer(FreeTcpPort()));
    bench_->seams->savePath.clear();
    QTest::mouseClick(bench_->form->SaveSessionButton, Qt::LeftButton);
    Open(QString());
    // Both titles are recorded, so the buttons did ask for a file. The checks below then show that
    // nothing came of it: no message, no new endpoint, no file.
    QCOMPARE(bench_->seams->fileDialogs, (QStringList{"保存会话", "打开会话"}));
    QVERIFY(bench_->seams->boxes.isEmpty());
    QCOMPARE(bench_->form->SocketList->Count(), 1);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{});
}

void TestWorkspace::openedABatchPerTurn() {
    const OneEndpointPerBatch one;
    constexpr int kEndpoints = 8;
    const int port = FreeTcpPort();
    const QString path =
        WriteFile(*dir_, QStringLiteral("w.json"), Workspace(Clients(kEndpoints, port)));
    QList<int> seen;
    QStringList shown;
    // Notes the number of endpoints on each turn and, while the progress is shown, the text of its
    // label. Both lists are searched once the opening is over.
    const EveryTurn watch([&] {
        seen << Count();
        if (Opening())
            shown << Progress()->Label1->text();
    });
    StartOpen(path);
    // The first batch is made in the click, the others after it.
    QCOMPARE(Count(), 1);
    QVERIFY(Opening());
    QTRY_COMPARE(Count(), kEndpoints);
    QTRY_VERIFY(!Opening());
    // The event loop ran between every two batches, with the progress shown.
    for (int made = 1; made < kEndpoints; ++made) {
        // The counts from 1 to 7 must each have been seen. A missing one would mean that two
        // endpoints were made without the event loop running in between. The label goes with the
        // count, its percentage rounded down: 3 of 8 reads "3/8" and 37%, from 300 / 8.
        QVERIFY2(seen.contains(made), qPrintable(QString::number(made)));
        QVERIFY2(shown.contains(QStringLiteral("正在打开会话：%1/%2个端点（%3%）")
                                    .arg(made)
                                    .arg(kEndpoints)
                                    .arg(made * 100 / kEndpoints)),
                 qPrintable(shown.join(u'|')));
    }
    // Then as when it was made at once: every endpoint in its order, the
    // newest selected and in front, maximised.
    QVERIFY(bench_->seams->boxes.isEmpty());
    QCOMPARE(Described(bench_->form->WorkspaceEndpoints()), ClientsDescribed(kEndpoints, port));
    CheckWhole();
    const TMySocket* newest = bench_->form->SocketList->Items(kEndpoints - 1);
    QCOMPARE(bench_->form->TreeView1->Selected(), newest->Node);
    QMdiSubWindow* front = bench_->form->MdiArea->currentSubWindow();
    QVERIFY(front);
    QCOMPARE(front->widget(), newest->DataForm);
    QVERIFY(front->isMaximized());
}

void TestWorkspace::cancelKeepsWhatWasMade_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("取消") << "button";
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
}

void TestWorkspace::cancelKeepsWhatWasMade() {
    QFETCH(QString, how);
    const OneEndpointPerBatch one;
    const int port = FreeTcpPort();
    const QString path = WriteFile(*dir_, QStringLiteral("w.json"), Workspace(Clients(20, port)));
    // -1 means not cancelled yet. It is also what keeps the watcher from cancelling a second time.
    int atCancel = -1;
    const EveryTurn watch([&] {
        if (atCancel >= 0 || Count() < 5 || !Opening())
            return;
        // Read before the cancelling, so an endpoint made during or after it shows up as a
        // difference from Count() later. With 5 of the 20 made, for example, exactly the first 5
        // must remain.
        atCancel = Count();
        WorkspaceProgress* progress = Progress();
        if (how == "button")
            QTest::mouseClick(progress->Button1, Qt::LeftButton);
        else if (how == "close")
            progress->close();
        else
            QTest::keyClick(progress, Qt::Key_Escape);
    });
    StartOpen(path);
    QTRY_VERIFY(atCancel >= 0);
    QVERIFY(!Opening());
    // Nothing more comes, however long the event loop runs.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    // At one endpoint per batch, the 50 rounds above would have given the remaining entries ample
    // time to appear if the opening were still going on.
    QCOMPARE(Count(), atCancel);
    QCOMPARE(Described(bench_->form->WorkspaceEndpoints()), ClientsDescribed(atCancel, port));
    CheckWhole();
    const TMySocket* newest = bench_->form->SocketList->Items(atCancel - 1);
    QCOMPARE(bench_->form->TreeView1->Selected(), newest->Node);
    QCOMPARE(bench_->form->MdiArea->currentSubWindow()->widget(), newest->DataForm);

    // The next opening starts afresh.
    const QString more =
        WriteFile(*dir_, QStringLiteral("more.json"), Workspace(Clients(3, port + 100)));
    Open(more);
    QCOMPARE(Described(bench_->form->WorkspaceEndpoints()),
             ClientsDescribed(atCancel, port) + ClientsDescribed(3, port + 100));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestWorkspace::actionsWhileOpening_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("delete an endpoint it made") << "delete";
    QTest::newRow("select another endpoint") << "select";
    QTest::newRow("click into the front window's send box") << "type";
    QTest::newRow("open another workspace") << "open";
    QTest::newRow("close the program") << "close";
}

void TestWorkspace::actionsWhileOpening() {
    QFETCH(QString, action);
    const OneEndpointPerBatch one;
    constexpr int kEndpoints = 12;
    const int port = FreeTcpPort();
    const QString path =
        WriteFile(*dir_, QStringLiteral("w.json"), Workspace(Clients(kEndpoints, port)));
    const QString second =
        WriteFile(*dir_, QStringLiteral("second.json"), Workspace(Clients(3, port + 100)));
    TForm1& form = *bench_->form;
    int atAction = -1;
    TTreeNode* chosen = nullptr;
    QMdiSubWindow* chosenWindow = nullptr;
    // Set by the "type" action only, so a null pointer also means that there is no focus to check.
    // QPointer becomes null by itself if the box is deleted.
    QPointer<QWidget> typing;
    const EveryTurn watch([&] {
        // With at least 4 endpoints the ones the actions click, 0 and 1, exist and are not the
        // newest, and most of the 12 are still to come.
        if (atAction >= 0 || Count() < 4 || !Opening())
            return;
        // Set before the action: if that runs an event loop of its own, the watcher is called
        // again inside it and has to return at the check above.
        atAction = Count();
        // As a user does it: with the mouse.
        const auto click = [&form](const TMySocket* record) {
            // A tree takes its mouse events in the viewport, and visualItemRect gives coordinates
            // of that viewport.
            TTreeView* tree = form.TreeView1;
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(record->Node).center());
        };
        if (action == "delete") {
            click(form.SocketList->Items(1));
            bench_->PressDelete();
        } else if (action == "select") {
            click(form.SocketList->Items(0));
        } else if (action == "type") {
            auto* front = qobject_cast<TFrmData*>(form.MdiArea->currentSubWindow()->widget());
            QPlainTextEdit* box = front->Memo3;
            QTest::mouseClick(box->viewport(), Qt::LeftButton);
            typing = box;
        } else if (action == "open") {
            bench_->seams->openPath = second;
            QTest::mouseClick(form.OpenSessionButton, Qt::LeftButton);
        } else {
            form.close();
        }
        // Read after the action, so this is what the user was left with, in the deleting case
        // whatever the program selected next. Later batches must not move it.
        chosen = form.TreeView1->Selected();
        chosenWindow = form.MdiArea->currentSubWindow();
    });
    StartOpen(path);
    QTRY_VERIFY(atAction >= 0);
    // Proves that the action came while endpoints were still to be made; otherwise the test would
    // show nothing.
    QVERIFY(atAction < kEndpoints);
    QTRY_VERIFY_WITH_TIMEOUT(!Opening(), 30000);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    QVERIFY(bench_->seams->boxes.isEmpty());
    const QStringList all = ClientsDescribed(kEndpoints, port);
    if (action == "close") {
        // Nothing more is made once the program is ending.
        QVERIFY(form.Closing);
        QCOMPARE(Count(), atAction);
        QCOMPARE(Described(form.WorkspaceEndpoints()), all.mid(0, atAction));
        return;
    }
    if (action == "delete") {
        // The second endpoint is gone and the other 11 are there, including those made after the
        // deletion. An opening that kept its place by index would go wrong here.
        QStringList rest = all;
        rest.removeAt(1);
        QCOMPARE(Described(form.WorkspaceEndpoints()), rest);
    } else if (action == "open") {
        // The second file is not dropped: its 3 endpoints come after all 12 of the first, not in
        // between them.
        QCOMPARE(Described(form.WorkspaceEndpoints()), all + ClientsDescribed(3, port + 100));
    } else {
        QCOMPARE(Described(form.WorkspaceEndpoints()), all);
    }
    CheckWhole();
    if (action == "open") {
        // Still the opening's: the newest of both is in front.
        const TMySocket* newest = form.SocketList->Items(Count() - 1);
        QCOMPARE(form.TreeView1->Selected(), newest->Node);
        QCOMPARE(form.MdiArea->currentSubWindow()->widget(), newest->DataForm);
    } else {
        // The user's choice stays: the opening's windows went behind it.
        QVERIFY(chosen);
        QCOMPARE(form.TreeView1->Selected(), chosen);
        QCOMPARE(form.MdiArea->currentSubWindow(), chosenWindow);
        // The comparison above also passes with two null pointers, so the window is checked before
        // it is used.
        QVERIFY(chosenWindow);
        QCOMPARE(chosenWindow->widget(), chosen->Data->DataForm);
        // focusWidget() of the form gives the child that has or would get the focus, so this holds
        // even if the window is not the active one on the test's desktop.
        if (typing)
            QCOMPARE(form.focusWidget(), typing.data());
    }
}

void TestWorkspace::waitsWhileADialogIsOpen() {
    // A creation dialog's result variables are the ones the opening's
    // endpoints are made through: nothing is made while a dialog is open.
    const OneEndpointPerBatch one;
    constexpr int kEndpoints = 10;
    const int port = FreeTcpPort();
    const QString path =
        WriteFile(*dir_, QStringLiteral("w.json"), Workspace(Clients(kEndpoints, port)));
    QDialog dialog(bench_->form.get());
    // Modal but opened with show(), not exec(): the program sees a modal dialog while this
    // function and the watcher go on running.
    dialog.setModal(true);
    int atDialog = -1;
    int turns = 0;
    int madeMeanwhile = -1;
    // Works in two phases. Once 3 endpoints exist it notes the count and shows the dialog; after
    // that it counts turns, and on the 50th notes the count again and hides the dialog.
    const EveryTurn watch([&] {
        if (atDialog < 0) {
            if (Count() >= 3 && Opening()) {
                atDialog = Count();
                dialog.show();
            }
            return;
        }
        if (dialog.isVisible() && ++turns == 50) {
            madeMeanwhile = Count();
            dialog.hide();
        }
    });
    StartOpen(path);
    QTRY_VERIFY(madeMeanwhile >= 0);
    // 50 turns would have been enough for the remaining endpoints. After the dialog is hidden the
    // opening must go on by itself, which the wait below shows.
    QCOMPARE(madeMeanwhile, atDialog);
    QTRY_VERIFY_WITH_TIMEOUT(!Opening(), 30000);
    QCOMPARE(Described(bench_->form->WorkspaceEndpoints()), ClientsDescribed(kEndpoints, port));
    CheckWhole();
}

// The %1 in a message is the occupied port, which is known only when the test runs and is filled
// in there.
void TestWorkspace::creationFailuresNameTheEndpoint_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("UDP Group, port taken") << "UDP Group"
                                           << "UDP Group 224.1.1.9[%1]: bind fail";
    QTest::newRow("TCP Server, port taken") << "TCP Server"
                                            << "TCP Server[%1]: 该端口已被占用,监听未启动!";
}

void TestWorkspace::creationFailuresNameTheEndpoint() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY2(OnlyLoopback(), "multicast: run it in the test namespace");
    // Both holders are declared at the level of the function, so the one that is used keeps its
    // port until the opening has been checked.
    QUdpSocket udpHolder;
    QTcpServer tcpHolder;
    quint16 taken = 0;
    QString entry;
    if (kind == "UDP Group") {
        QVERIFY(udpHolder.bind(QHostAddress::AnyIPv4, FreeUdpPort(),
                               QAbstractSocket::DontShareAddress));
        taken = udpHolder.localPort();
        entry = QStringLiteral(
            R"({"kind": "UDP Group", "groupAddress": "224.1.1.9", "groupPort": %1})");
    } else {
        QVERIFY(tcpHolder.listen(QHostAddress::AnyIPv4, FreeTcpPort()));
        taken = tcpHolder.serverPort();
        entry = QStringLiteral(R"({"kind": "TCP Server", "port": %1})");
    }
    const quint16 free = FreeTcpPort();
    const QString path =
        WriteFile(*dir_, QStringLiteral("w.json"),
                  Workspace(entry.arg(taken) + u',' +
                            QStringLiteral(R"({"kind": "TCP Server", "port": %1})").arg(free)));
    Open(path);
    QCOMPARE(bench_->seams->Messages(), QStringList{message.arg(taken)});
    // Made all the same, as its dialog's OK makes it; the next one is
    // unaffected.
    QCOMPARE(Count(), 2);
    // The endpoint whose port was taken is still first in the list, with its own kind. The server
    // after it, on a free port, is listening.
    QCOMPARE(bench_->form->SocketList->Items(0)->Kind, kind);
    QCOMPARE(bench_->form->SocketList->Items(1)->Active, 1);
}

// Supplies main() with an application object, which the widgets need. The class is declared in a
// source file, so its moc output has to be included below.
QTEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
