// What a data window adds to its receive log: millisecond times, searching
// the log (find bar, Ctrl+F, F3) and writing the log and the received bytes
// to files as they arrive. Real windows, real UDP endpoints and a peer on
// loopback.
#include "datawindow/logfindbar.h"
#include "datawindow/receivelogtools.h"
#include "logmenu.h"
#include "netfixtures.h"
#include "openfiles.h"
#include "platform/sysutils.h"
#include "receiving/filerecorder.h"
#include "receiving/logtime.h"
#include "watchdog.h"
#include "workbench.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// The log's lines as a file of them holds them: UTF-8, each ended by LF.
QByteArray AsFile(const platform::LogMemo& log, qsizetype from = 0) {
    QByteArray bytes;
    for (qsizetype i = from; i < log.LineCount(); ++i)
        bytes += log.Line(i).toUtf8() + '\n';
    return bytes;
}

// Bytes waiting in a pipe, asked at its reading end.
int Waiting(int reader) {
    int bytes = 0;
    return ::ioctl(reader, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Everything a pipe holds now (its reading end is non-blocking).
QByteArray TakeAll(int reader) {
    QByteArray got;
    char buffer[65536];
    for (;;) {
        const ssize_t size = ::read(reader, buffer, sizeof buffer);
        if (size <= 0)
            return got;
        got.append(buffer, size);
    }
}

// A pipe (FIFO) in a temporary directory, and optionally its reading end
// (non-blocking), which reads only when the test says so.
struct Fifo {
    Fifo() : path(dir.filePath(QStringLiteral("pipe"))) {
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    ~Fifo() { Close(); }
    bool Open() {
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        return reader >= 0;
    }
    void Close() {
        if (reader >= 0)
            ::close(reader);
        reader = -1;
    }
    int Capacity() const { return ::fcntl(reader, F_GETPIPE_SZ); }
    QTemporaryDir dir;
    QString path;
    bool made = false;
    int reader = -1;
};

const QString kMilliseconds = QStringLiteral("显示毫秒(&T)");
const QString kLogFile = QStringLiteral("接收转向文件(&R)…");
const QString kDataFile = QStringLiteral("原始数据转向文件(&B)…");

// A UDP server window with a peer that sends to it.
struct UdpWindow {
    UdpWindow() : port(FreeUdpPort()), record(bench.CreateUdpServer(port)) {
        window = record ? record->DataForm : nullptr;
        if (window) {
            // The frame in the document area is what the user sees.
            bench.form->activateWindow();
            // Keys reach the window's shortcuts only while it is active.
            if (!QTest::qWaitForWindowActive(bench.form.get()))
                window = nullptr;
            QApplication::processEvents();
        }
    }
    // Sends the datagram and waits until the window has counted it.
    bool Send(const QByteArray& datagram) {
        const int before = window->RecvBytes;
        if (peer.writeDatagram(datagram, QHostAddress::LocalHost, port) != datagram.size())
            return false;
        return QTest::qWaitFor([&] { return window->RecvBytes == before + datagram.size(); });
    }
    Workbench bench;
    quint16 port;
    TMySocket* record;
    TFrmData* window = nullptr;
    QUdpSocket peer;
};

} // namespace

class TestReceiveLog : public QObject {
    Q_OBJECT
private slots:
    void timeText_data();
    void timeText();
    void menuKeepsItsEntriesAndAddsTheWindows();
    void millisecondsAreTheWindowsChoice();
    void find_data();
    void find();
    void findBarFromTheKeyboard();
    void occurrencesOnShowAreMarked();
    void findInAFullLog();
    void logAndDataToFiles();
    void fileGrowsPastTheLogsBound();
    void fileIsWrittenWhileRunning();
    void unwritableFileChangesNothing_data();
    void unwritableFileChangesNothing();
    void writeFailureIsToldOnceAndStops();
    void stalledReaderDoesNotHoldTheWindow();
    void stoppingAStuckFileGoesOnAtOnce_data();
    void stoppingAStuckFileGoesOnAtOnce();
    void pipeChosenAsTheFile_data();
    void pipeChosenAsTheFile();
    void fileGoneWhileWritten_data();
    void fileGoneWhileWritten();
};

void TestReceiveLog::timeText_data() {
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("milliseconds");
    const qint64 second = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30)).toMSecsSinceEpoch();
    QTest::newRow("whole second") << second << ".000";
    QTest::newRow("one millisecond") << second + 1 << ".001";
    QTest::newRow("tens") << second + 42 << ".042";
    QTest::newRow("last of the second") << second + 999 << ".999";
    QTest::newRow("before the epoch") << qint64(-1) << ".999";
}

// The classic text is the second alone; with milliseconds the same second
// followed by three digits, from the same reading of the clock.
void TestReceiveLog::timeText() {
    QFETCH(qint64, msecs);
    QFETCH(QString, milliseconds);
    const qint64 whole = msecs - milliseconds.mid(1).toInt();
    const QString second = platform::TimeToStr(QDateTime::fromMSecsSinceEpoch(whole).time());
    // Asked in this order, so the text of the second made for one call
    // cannot serve the next one.
    QCOMPARE(LogTimeText(whole - 1000, true).size(), second.size() + 4);
    QCOMPARE(LogTimeText(msecs, false), second);
    QCOMPARE(LogTimeText(msecs, true), second + milliseconds);
    QCOMPARE(LogTimeText(whole, true), second + QStringLiteral(".000"));
}

void TestReceiveLog::menuKeepsItsEntriesAndAddsTheWindows() {
    UdpWindow udp;
    QVERIFY(udp.window);
    QStringList texts;
    QVERIFY(WithContextMenu(*udp.window->Memo2, [&](QMenu& menu) {
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator())
                texts << action->text();
        }
    }));
    QCOMPARE(texts,
             (QStringList{"复制(&C)", "全选(&A)", "清空(&L)", "保存为文件(&S)…", "日志上限(&M)",
                          "查找(&F)…", kMilliseconds, kLogFile, kDataFile, "流量图表(&G)"}));
    // Nothing is on until chosen, and the find bar is hidden.
    QVERIFY(!TickedInMenu(*udp.window->Memo2, kMilliseconds));
    QVERIFY(!TickedInMenu(*udp.window->Memo2, kLogFile));
    QVERIFY(!TickedInMenu(*udp.window->Memo2, kDataFile));
    QVERIFY(udp.window->LogTools->FindBar->isHidden());
    QCOMPARE(udp.window->GroupBox3->title(), QStringLiteral("数据接收及提示窗口"));
}

// Received and sent lines carry milliseconds once the window's entry is
// ticked, and whole seconds before and after; other windows keep theirs.
void TestReceiveLog::millisecondsAreTheWindowsChoice() {
    UdpWindow udp;
    QVERIFY(udp.window);
    TMySocket* other = udp.bench.CreateUdpServer(FreeUdpPort());
    QVERIFY(other);
    platform::LogMemo& log = *udp.window->Memo2;
    const QRegularExpression classic(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (收到|发送)数据："));
    const QRegularExpression precise(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (收到|发送)数据："));

    QVERIFY(udp.Send("before"));
    QVERIFY(ChooseInMenu(log, kMilliseconds));
    QVERIFY(TickedInMenu(log, kMilliseconds));
    QVERIFY(!TickedInMenu(*other->DataForm->Memo2, kMilliseconds));
    QVERIFY(udp.Send("during"));
    // A sent line too: the server answers its latest peer.
    TypeAndSend(*udp.window, QStringLiteral("reply"), QStringLiteral("1"));
    QVERIFY(ChooseInMenu(log, kMilliseconds));
    QVERIFY(udp.Send("after"));

    QCOMPARE(log.LineCount(), 4);
    QVERIFY2(classic.match(log.Line(0)).hasMatch(), qPrintable(log.Line(0)));
    QVERIFY2(precise.match(log.Line(1)).hasMatch(), qPrintable(log.Line(1)));
    QVERIFY2(precise.match(log.Line(2)).hasMatch(), qPrintable(log.Line(2)));
    QVERIFY2(classic.match(log.Line(3)).hasMatch(), qPrintable(log.Line(3)));
    QVERIFY(log.Line(2).endsWith(QStringLiteral(" 发送数据：reply[1次]")));
}

void TestReceiveLog::find_data() {
    // The log holds these lines; each step finds forward (">") or backward
    // ("<") and gives the line and column selected and the note, or "-" for
    // not found.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("found");
    const QStringList lines{"alpha beta", "gamma", "Beta beta", "delta"};
    QTest::newRow("forward through every occurrence and round")
        << lines << "beta" << false << QStringList{">", ">", ">", ">"}
        << QStringList{"0:6", "2:0", "2:5", "0:6 wrapped"};
    QTest::newRow("backward from the start goes round first")
        << lines << "beta" << false << QStringList{"<", "<", "<"}
        << QStringList{"2:5 wrapped", "2:0", "0:6"};
    QTest::newRow("forward then back returns")
        << lines << "beta" << false << QStringList{">", ">", "<"}
        << QStringList{"0:6", "2:0", "0:6"};
    QTest::newRow("matching case skips other cases")
        << lines << "Beta" << true << QStringList{">", ">"} << QStringList{"2:0", "2:0 wrapped"};
    QTest::newRow("not found keeps the selection")
        << lines << "omega" << false << QStringList{">"} << QStringList{"-"};
    QTest::newRow("control pictures and Chinese are found")
        << QStringList{"12:00:00 收到数据：a\u2400b", "12:00:01 收到数据：温度"} << "温度" << false
        << QStringList{">"} << QStringList{"1:14"};
    for (const bool matchCase : {true, false}) {
        QTest::addRow("columns count characters, not bytes (%s)",
                      matchCase ? "matching case" : "ignoring case")
            << QStringList{"温度 ab 😀 ab"} << "ab" << matchCase << QStringList{">", ">", "<", "<"}
            << QStringList{"0:3", "0:9", "0:3", "0:9 wrapped"};
    }
    QTest::newRow("the only occurrence again is a wrap")
        << lines << "gamma" << false << QStringList{">", ">"} << QStringList{"1:0", "1:0 wrapped"};
}

void TestReceiveLog::find() {
    QFETCH(QStringList, lines);
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, found);
    platform::LogMemo log;
    log.resize(300, 100);
    for (const QString& line : lines)
        log.AppendLine(line);
    const auto sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const auto before = log.SelectionOffsets();
        bool wrapped = false;
        const bool hit = log.Find(text, steps[i] == u"<", sensitivity, &wrapped);
        QString got = QStringLiteral("-");
        if (hit) {
            const auto [from, to] = log.SelectionOffsets();
            const auto [line, column] = log.LineColumn(from);
            got = QStringLiteral("%1:%2").arg(line).arg(column) +
                  (wrapped ? QStringLiteral(" wrapped") : QString());
            QCOMPARE(log.TextRange(from, to).compare(text, sensitivity), 0);
        } else {
            QCOMPARE(log.SelectionOffsets(), before);
        }
        QCOMPARE(got, found[i]);
    }
}

// Ctrl+F opens the bar inside the receive area with the focus in its text;
// Enter, Shift+Enter, F3 and Shift+F3 find; the note tells of a wrap and of
// a text not found; Esc closes the bar.
void TestReceiveLog::findBarFromTheKeyboard() {
    UdpWindow udp;
    QVERIFY(udp.window);
    TFrmData& window = *udp.window;
    LogFindBar& bar = *window.LogTools->FindBar;
    QVERIFY(bar.isHidden());
    QCOMPARE(bar.parentWidget(), window.GroupBox3);
    QVERIFY(udp.Send("one ab"));
    QVERIFY(udp.Send("two AB ab"));
    platform::LogMemo& log = *window.Memo2;
    const auto selected = [&] {
        const auto [from, to] = log.SelectionOffsets();
        const auto [line, column] = log.LineColumn(from);
        return QStringLiteral("%1:%2:%3").arg(line).arg(column).arg(log.TextRange(from, to));
    };
    const int start = static_cast<int>(log.Line(0).indexOf(u"one"));

    window.activateWindow();
    log.setFocus();
    QTest::keyClick(&log, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar.isVisible());
    QCOMPARE(QApplication::focusWidget(), bar.Edit);
    QTest::keyClicks(bar.Edit, QStringLiteral("ab"));
    QTest::keyClick(bar.Edit, Qt::Key_Return);
    QCOMPARE(selected(), QStringLiteral("0:%1:ab").arg(start + 4));
    QTest::keyClick(bar.Edit, Qt::Key_F3);
    QCOMPARE(selected(), QStringLiteral("1:%1:AB").arg(start + 4));
    QTest::keyClick(bar.Edit, Qt::Key_Return);
    QCOMPARE(selected(), QStringLiteral("1:%1:ab").arg(start + 7));
    QVERIFY(bar.Note->text().isEmpty());
    QTest::keyClick(bar.Edit, Qt::Key_Return);
    QCOMPARE(selected(), QStringLiteral("0:%1:ab").arg(start + 4));
    QCOMPARE(bar.Note->text(), QStringLiteral("已到末尾，从开头继续查找"));
    QTest::keyClick(bar.Edit, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(selected(), QStringLiteral("1:%1:ab").arg(start + 7));
    QCOMPARE(bar.Note->text(), QStringLiteral("已到开头，从末尾继续查找"));
    QTest::keyClick(bar.Edit, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selected(), QStringLiteral("1:%1:AB").arg(start + 4));

    // With the case matched only the lower-case ones count.
    QTest::keyClick(bar.Edit, Qt::Key_U, Qt::AltModifier);
    QTRY_VERIFY(bar.MatchCase->isChecked()); // a mnemonic clicks after a moment
    QTest::keyClick(bar.Edit, Qt::Key_Return);
    QCOMPARE(selected(), QStringLiteral("1:%1:ab").arg(start + 7));

    QTest::keyClick(bar.Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(bar.Edit, QStringLiteral("zz"));
    QTest::keyClick(bar.Edit, Qt::Key_Return);
    QCOMPARE(bar.Note->text(), QStringLiteral("找不到“zz”"));
    QCOMPARE(selected(), QStringLiteral("1:%1:ab").arg(start + 7));

    QTest::keyClick(bar.Edit, Qt::Key_Escape);
    QVERIFY(bar.isHidden());
    QCOMPARE(QApplication::focusWidget(), &log);
    QVERIFY(log.Marked().isEmpty());
    // The log keeps taking lines as before.
    QVERIFY(udp.Send("three"));
    QCOMPARE(log.LineCount(), 3);
}

// Every occurrence in the lines on show is painted marked while the bar is
// open, and none once it is closed.
void TestReceiveLog::occurrencesOnShowAreMarked() {
    UdpWindow udp;
    QVERIFY(udp.window);
    platform::LogMemo& log = *udp.window->Memo2;
    QVERIFY(udp.Send("xx MARK yy MARK"));
    QVERIFY(udp.Send("nothing here"));
    LogFindBar& bar = *udp.window->LogTools->FindBar;
    const QColor mark(255, 226, 110);
    const qreal lineHeight = log.CharacterPoint(1, 0).y() - log.CharacterPoint(0, 0).y();
    const auto colourAt = [&](qsizetype line, qsizetype column) {
        const QImage image = log.viewport()->grab().toImage();
        const QPointF point = log.CharacterPoint(line, column);
        // The lower edge of the line, under the glyphs (none of them has a
        // descender).
        const QPoint at(static_cast<int>(point.x()) + 2,
                        static_cast<int>(point.y() + lineHeight / 2) - 2);
        return QColor(image.pixel(at));
    };
    const qsizetype first = log.Line(0).indexOf(u"MARK");
    const qsizetype second = log.Line(0).lastIndexOf(u"MARK");
    QVERIFY(colourAt(0, first) != mark);

    bar.Open();
    QTest::keyClicks(bar.Edit, QStringLiteral("mark"));
    QApplication::processEvents();
    QCOMPARE(colourAt(0, first), mark);
    QCOMPARE(colourAt(0, second), mark);
    QVERIFY(colourAt(0, first - 2) != mark);
    QVERIFY(colourAt(1, 0) != mark);

    bar.Close();
    QApplication::processEvents();
    QVERIFY(colourAt(0, first) != mark);
}

// A log at its default bound of 100,000 lines is searched end to end.
void TestReceiveLog::findInAFullLog() {
    platform::LogMemo log;
    log.resize(400, 200);
    log.show();
    for (int i = 0; i < 100000; ++i)
        log.AppendLine(QStringLiteral("12:00:00 收到数据：line %1 payload").arg(i));
    QVERIFY(log.Find(QStringLiteral("line 99999 "), false, Qt::CaseSensitive));
    QCOMPARE(log.LineColumn(log.SelectionOffsets().first).first, 99999);
    QVERIFY(log.Find(QStringLiteral("line 0 "), false, Qt::CaseSensitive));
    QCOMPARE(log.LineColumn(log.SelectionOffsets().first).first, 0);
    QVERIFY(!log.Find(QStringLiteral("line 100000 "), true, Qt::CaseSensitive));
}

// Every line logged while the file is on (received, sent, in hex mode, with
// line breaks and control bytes), exactly as shown, and every received byte
// in the second file; the title names the files while they are written.
void TestReceiveLog::logAndDataToFiles() {
    UdpWindow udp;
    QVERIFY(udp.window);
    TFrmData& window = *udp.window;
    platform::LogMemo& log = *window.Memo2;
    QTemporaryDir dir;
    QVERIFY(udp.Send("before the file"));

    udp.bench.seams->savePath = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(ChooseInMenu(log, kLogFile));
    udp.bench.seams->savePath = dir.filePath(QStringLiteral("data.bin"));
    QVERIFY(ChooseInMenu(log, kDataFile));
    QCOMPARE(udp.bench.seams->fileDialogs, (QStringList{"接收转向文件", "原始数据转向文件"}));
    QVERIFY(TickedInMenu(log, kLogFile));
    QVERIFY(TickedInMenu(log, kDataFile));
    QCOMPARE(window.GroupBox3->title(),
             QStringLiteral("数据接收及提示窗口 [转向文件: log.txt, data.bin]"));

    const qsizetype first = log.LineCount();
    const QList<QByteArray> datagrams{QByteArray("a\0b\x01\r\nsecond\rthird", 18),
                                      QByteArray("\xCE\xC2\xB6\xC8"), QByteArray(),
                                      QByteArray("\xFF\xFE")};
    QByteArray received;
    for (const QByteArray& datagram : datagrams) {
        QVERIFY(udp.Send(datagram));
        received += datagram;
    }
    window.CheckBox2->setChecked(true);
    QVERIFY(udp.Send("hex"));
    received += "hex";
    TypeAndSend(window, QStringLiteral("41 42"), QStringLiteral("1"), true);
    QTRY_VERIFY(log.Line(log.LineCount() - 1).contains(u"发送数据"));

    QVERIFY(ChooseInMenu(log, kLogFile));
    QVERIFY(ChooseInMenu(log, kDataFile));
    QVERIFY(!TickedInMenu(log, kLogFile));
    QCOMPARE(window.GroupBox3->title(), QStringLiteral("数据接收及提示窗口"));
    QVERIFY(udp.Send("after the file"));

    // Stopping does not wait for the writing thread, which closes the files
    // once it has written what it was given.
    QTRY_VERIFY(!HoldsFileUnder(dir.path()));
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("data.bin"))), received);
    const QByteArray text = ReadFile(dir.filePath(QStringLiteral("log.txt")));
    QCOMPARE(text, AsFile(log, first).left(text.size()));
    QCOMPARE(text.count('\n'), log.LineCount() - first - 1);
    QVERIFY(text.contains("a\xE2\x90\x80"
                          "b\xE2\x90\x81\nsecond\nthird\n"));
    QVERIFY(text.contains("温度"));
    QVERIFY(udp.bench.seams->boxes.isEmpty());
}

// The log keeps its last lines; the file keeps every one.
void TestReceiveLog::fileGrowsPastTheLogsBound() {
    UdpWindow udp;
    QVERIFY(udp.window);
    platform::LogMemo& log = *udp.window->Memo2;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    udp.bench.seams->savePath = path;
    QVERIFY(ChooseBound(log, QStringLiteral("1000行")));
    QVERIFY(ChooseInMenu(log, kLogFile));
    for (int i = 0; i < 3000; ++i)
        log.AppendLine(QStringLiteral("line %1").arg(i));
    QCOMPARE(log.LineCount(), 1001);
    udp.window->LogTools->StopLogFile();
    QTRY_VERIFY(!HoldsFileUnder(dir.path()));
    const QList<QByteArray> lines = ReadFile(path).split('\n');
    QCOMPARE(lines.size(), 3001);
    QCOMPARE(lines.first(), QByteArray("line 0"));
    QCOMPARE(lines[2999], QByteArray("line 2999"));
}

// What was logged reaches the file while it is still being written.
void TestReceiveLog::fileIsWrittenWhileRunning() {
    UdpWindow udp;
    QVERIFY(udp.window);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    udp.bench.seams->savePath = path;
    QVERIFY(ChooseInMenu(*udp.window->Memo2, kLogFile));
    QVERIFY(udp.Send("now"));
    QTRY_VERIFY(ReadFile(path).endsWith(" 收到数据：now\n"));
    QVERIFY(udp.window->LogTools->LogFile->Running());
}

void TestReceiveLog::unwritableFileChangesNothing_data() {
    QTest::addColumn<QString>("target"); // relative to a fresh temporary directory
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("cancelled") << "" << true;
    QTest::newRow("directory that does not exist") << "missing/log.txt" << false;
    QTest::newRow("the path is a directory") << "sub" << false;
    QTest::newRow("read-only file") << "readonly.txt" << false;
}

void TestReceiveLog::unwritableFileChangesNothing() {
    QFETCH(QString, target);
    QFETCH(bool, cancelled);
    if (target == u"readonly.txt" && ::geteuid() == 0)
        QSKIP("root writes read-only files");
    UdpWindow udp;
    QVERIFY(udp.window);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString readOnly = dir.filePath(QStringLiteral("readonly.txt"));
    {
        QFile file(readOnly);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
    QVERIFY(udp.Send("line"));
    const QString path = target.isEmpty() ? QString() : dir.filePath(target);
    udp.bench.seams->savePath = path;
    for (const QString& entry : {kLogFile, kDataFile}) {
        udp.bench.seams->boxes.clear();
        QVERIFY(ChooseInMenu(*udp.window->Memo2, entry));
        QVERIFY(!TickedInMenu(*udp.window->Memo2, entry));
        if (cancelled) {
            QVERIFY(udp.bench.seams->boxes.isEmpty());
        } else {
            QCOMPARE(udp.bench.seams->Messages().size(), 1);
            const QString message = udp.bench.seams->Messages()[0];
            QVERIFY2(message.startsWith(QStringLiteral("无法写入文件: ") + path),
                     qPrintable(message));
            QVERIFY(!message.section(u'\n', 1).isEmpty());
        }
    }
    QCOMPARE(udp.window->GroupBox3->title(), QStringLiteral("数据接收及提示窗口"));
    QCOMPARE(ReadFile(readOnly), QByteArray("kept\n"));
    QCOMPARE(udp.window->Memo2->LineCount(), 1);
    QVERIFY(udp.Send("more"));
    QCOMPARE(udp.window->Memo2->LineCount(), 2);
}

// A disk that takes nothing more (here /dev/full) ends the writing with one
// message; the window goes on logging and counting.
void TestReceiveLog::writeFailureIsToldOnceAndStops() {
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("no /dev/full");
    UdpWindow udp;
    QVERIFY(udp.window);
    platform::LogMemo& log = *udp.window->Memo2;
    for (const QString& entry : {kLogFile, kDataFile}) {
        udp.bench.seams->boxes.clear();
        udp.bench.seams->savePath = QStringLiteral("/dev/full");
        QVERIFY(ChooseInMenu(log, entry));
        QVERIFY(TickedInMenu(log, entry));
        for (int i = 0; i < 5; ++i)
            QVERIFY(udp.Send(QByteArray(1000, 'x')));
        QTRY_COMPARE(udp.bench.seams->Messages().size(), 1);
        const QString message = udp.bench.seams->Messages()[0];
        QVERIFY2(message.startsWith(QStringLiteral("写入文件失败，已停止转向: /dev/full\n")),
                 qPrintable(message));
        QVERIFY(!TickedInMenu(log, entry));
        QCOMPARE(udp.window->GroupBox3->title(), QStringLiteral("数据接收及提示窗口"));
        for (int i = 0; i < 5; ++i)
            QVERIFY(udp.Send("more"));
        QTest::qWait(600);
        QCOMPARE(udp.bench.seams->Messages().size(), 1);
    }
    QCOMPARE(log.LineCount(), 20);
    QCOMPARE(static_cast<int>(udp.window->RecvBytes), 2 * (5000 + 20));
}

// A reader that takes nothing (a pipe chosen as the file) never holds up the
// window: it goes on taking data; once more is behind than the bound, counting
// what the writing thread has taken and not yet written, the writing ends with
// one message and the thread lets the pipe go although it is still full.
// However much the thread takes at a time, the pipe can only have taken what
// it holds.
void TestReceiveLog::stalledReaderDoesNotHoldTheWindow() {
    Fifo pipe;
    QVERIFY(pipe.made);
    QVERIFY(pipe.Open());
    const qint64 capacity = pipe.Capacity();
    QVERIFY(capacity > 0);
    FileRecorder recorder;
    QSignalSpy failed(&recorder, &FileRecorder::Failed);
    QString reason;
    QVERIFY2(recorder.Start(pipe.path, &reason), qPrintable(reason));
    const QByteArray chunk(1 << 20, 'x');
    const qint64 most = FileRecorder::kMaxPending + capacity + chunk.size();
    qint64 handed = 0;
    while (failed.isEmpty() && handed <= most) {
        recorder.Write(chunk);
        handed += chunk.size();
        QApplication::processEvents();
    }
    QCOMPARE(failed.size(), 1);
    QVERIFY(handed > FileRecorder::kMaxPending);
    QVERIFY(!recorder.Running());
    QCOMPARE(failed[0][1].toString(), QStringLiteral("磁盘写入速度跟不上接收速度"));
    QTRY_VERIFY(!HoldsFileUnder(pipe.dir.path(), pipe.reader));
    recorder.Write(chunk);
    recorder.Stop();
    QApplication::processEvents();
    QCOMPARE(failed.size(), 1);
}

void TestReceiveLog::stoppingAStuckFileGoesOnAtOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("entry chosen again") << "entry";
    QTest::newRow("endpoint deleted") << "delete";
    QTest::newRow("program ended") << "end";
}

// A pipe that is full and whose reader reads nothing, stopped in each way a
// user stops it: the window (or the program's end) goes on at once, and the
// thread left with the pipe ends by itself once the reader goes.
void TestReceiveLog::stoppingAStuckFileGoesOnAtOnce() {
    QFETCH(QString, how);
    Fifo pipe;
    QVERIFY(pipe.made);
    QVERIFY(pipe.Open());
    auto udp = std::make_unique<UdpWindow>();
    QVERIFY(udp->window);
    platform::LogMemo& log = *udp->window->Memo2;
    udp->bench.seams->savePath = pipe.path;
    QVERIFY(ChooseInMenu(log, kDataFile));
    const QByteArray datagram(60000, 'd');
    for (qint64 sent = 0; sent <= pipe.Capacity(); sent += datagram.size())
        QVERIFY(udp->Send(datagram));
    // The thread has filled the pipe and waits for room that never comes.
    QTRY_COMPARE_WITH_TIMEOUT(Waiting(pipe.reader), pipe.Capacity(), 30000);

    // Were the window to wait for the thread, the watchdog would read the
    // pipe to free it, and the test fail.
    const int reader = pipe.reader;
    Watchdog watchdog([reader] { TakeAll(reader); });
    if (how == u"entry") {
        QVERIFY(ChooseInMenu(log, kDataFile));
    } else if (how == u"delete") {
        udp->bench.Select(udp->record);
        udp->bench.PressDelete();
    } else {
        udp.reset();
    }
    QVERIFY(watchdog.Dismiss());
    if (how == u"entry") {
        QVERIFY(!TickedInMenu(log, kDataFile));
        QCOMPARE(udp->window->GroupBox3->title(), QStringLiteral("数据接收及提示窗口"));
        QVERIFY(udp->Send("more"));
    } else if (how == u"delete") {
        QCOMPARE(udp->bench.form->SocketList->Count(), 0);
        QVERIFY(udp->bench.CreateUdpServer(FreeUdpPort()));
    }
    QVERIFY(HoldsFileUnder(pipe.dir.path(), pipe.reader));
    pipe.Close();
    QTRY_VERIFY(!HoldsFileUnder(pipe.dir.path(), pipe.reader));
}

void TestReceiveLog::pipeChosenAsTheFile_data() {
    QTest::addColumn<bool>("readerFirst");
    QTest::newRow("a reader waits") << true;
    QTest::newRow("no reader yet") << false;
}

// A pipe chosen in the file dialog, with a program waiting to read it or none
// yet: choosing returns at once (a reader that comes later gets the bytes
// from the start), the window takes more than the pipe holds while the reader
// lags, stopping while it still lags returns at once, and the reader still
// gets every byte, in order, and then the pipe's end.
void TestReceiveLog::pipeChosenAsTheFile() {
    QFETCH(bool, readerFirst);
    Fifo pipe;
    QVERIFY(pipe.made);
    if (readerFirst)
        QVERIFY(pipe.Open());
    UdpWindow udp;
    QVERIFY(udp.window);
    platform::LogMemo& log = *udp.window->Memo2;
    udp.bench.seams->savePath = pipe.path;
    {
        // An open that waits for a reader is freed by one that comes.
        const QByteArray path = QFile::encodeName(pipe.path);
        Watchdog watchdog([path] {
            const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        QVERIFY(ChooseInMenu(log, kDataFile));
        QVERIFY(watchdog.Dismiss());
    }
    QVERIFY(TickedInMenu(log, kDataFile));
    QVERIFY(udp.bench.seams->boxes.isEmpty());
    QCOMPARE(udp.window->GroupBox3->title(), QStringLiteral("数据接收及提示窗口 [转向文件: pipe]"));

    QByteArray sent;
    for (int i = 0; sent.size() < 2 * 1024 * 1024; ++i) {
        const QByteArray datagram(60000 + i, static_cast<char>('a' + i % 26));
        QVERIFY(udp.Send(datagram));
        sent += datagram;
    }
    if (!readerFirst)
        QVERIFY(pipe.Open());
    QTRY_COMPARE_WITH_TIMEOUT(Waiting(pipe.reader), pipe.Capacity(), 30000);
    {
        const int reader = pipe.reader;
        Watchdog watchdog([reader] { TakeAll(reader); });
        QVERIFY(ChooseInMenu(log, kDataFile));
        QVERIFY(watchdog.Dismiss());
    }
    QVERIFY(!TickedInMenu(log, kDataFile));
    QVERIFY(udp.Send("not in the file"));

    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += TakeAll(pipe.reader), got.size() >= sent.size()), 30000);
    QCOMPARE(got.size(), sent.size());
    QVERIFY(got == sent);
    QTRY_VERIFY(!HoldsFileUnder(pipe.dir.path(), pipe.reader));
    char byte = 0;
    QCOMPARE(::read(pipe.reader, &byte, 1), ssize_t(0));
    QVERIFY(udp.bench.seams->boxes.isEmpty());
}

void TestReceiveLog::fileGoneWhileWritten_data() {
    // What happens to <dir>/sub/<file> while it is written, and the reason
    // the message gives.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file removed") << "remove file"
                                  << "文件已被删除";
    QTest::newRow("directory removed") << "remove directory"
                                       << "文件已被删除";
    QTest::newRow("file renamed") << "rename file"
                                  << "文件已被移走";
    QTest::newRow("directory renamed") << "rename directory"
                                       << "文件已被移走";
    QTest::newRow("another file moved over it") << "move over"
                                                << "文件已被另一个文件替换";
    QTest::newRow("removed and made again") << "make again"
                                            << "文件已被另一个文件替换";
}

// A file deleted, moved or replaced while it is written: noticed within a
// few seconds and told once, the writing stops (the file is let go), and the
// window, its log and the other entry go on.
void TestReceiveLog::fileGoneWhileWritten() {
    QFETCH(QString, change);
    QFETCH(QString, reason);
    UdpWindow udp;
    QVERIFY(udp.window);
    platform::LogMemo& log = *udp.window->Memo2;
    for (const QString& entry : {kLogFile, kDataFile}) {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString sub = dir.filePath(QStringLiteral("sub"));
        const QString path = sub + QStringLiteral("/file");
        udp.bench.seams->boxes.clear();
        udp.bench.seams->savePath = path;
        QVERIFY(ChooseInMenu(log, entry));
        QVERIFY(udp.Send("before"));
        QTRY_VERIFY(ReadFile(path).contains("before"));

        const QByteArray name = QFile::encodeName(path);
        if (change == u"remove file") {
            QVERIFY(QFile::remove(path));
        } else if (change == u"remove directory") {
            QVERIFY(QDir(sub).removeRecursively());
        } else if (change == u"rename file") {
            QVERIFY(QFile::rename(path, sub + QStringLiteral("/kept")));
        } else if (change == u"rename directory") {
            QVERIFY(QDir(dir.path()).rename(QStringLiteral("sub"), QStringLiteral("elsewhere")));
        } else {
            if (change == u"make again")
                QVERIFY(QFile::remove(path));
            QFile other(sub + QStringLiteral("/other"));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("other\n");
            other.close();
            QCOMPARE(::rename(QFile::encodeName(other.fileName()).constData(), name.constData()),
                     0);
        }
        QTRY_COMPARE(udp.bench.seams->Messages().size(), 1);
        QCOMPARE(udp.bench.seams->Messages()[0],
                 QStringLiteral("写入文件失败，已停止转向: %1\n%2").arg(path, reason));
        QVERIFY(!TickedInMenu(log, entry));
        QCOMPARE(udp.window->GroupBox3->title(), QStringLiteral("数据接收及提示窗口"));
        QTRY_VERIFY(!HoldsFileUnder(dir.path()));
        QVERIFY(udp.Send("after"));
        QCOMPARE(udp.bench.seams->Messages().size(), 1);
    }
    QCOMPARE(log.LineCount(), 4);
}

QTEST_MAIN(TestReceiveLog)
#include "tst_receivelog.moc"
