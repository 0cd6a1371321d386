// The send options of the data window: checksums of hex sends, escapes in
// text, the send interval and timed sending, the send list and the named
// snippets kept across runs. Endpoints send to peers on loopback.
#include "Unit1.h"
#include "datapanel.h"
#include "datawindow/sendoptionspanel.h"
#include "datawindow/snippetstore.h"
#include "endpoint/mysocket.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "sending/checksum.h"
#include "sending/sendescapes.h"
#include "sending/sendhistory.h"
#include "sending/sendschedule.h"
#include "snippetfixture.h"
#include "workbench.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP client endpoint and the peer that collects its datagrams.
struct UdpPair {
    // A plain pointer to a record made by the workbench; the pair never deletes it, so it must not
    // be used once the workbench is gone.
    TMySocket* record = nullptr;
    QUdpSocket peer;
    // Filled by the handler OpenUdp connects, so it grows only while the event loop runs. Tests
    // wait for it with QTRY_ macros before looking inside.
    QList<QByteArray> datagrams;
    TFrmData& Window() const { return *record->DataForm; }
};

// The button toggles the panel, so it is clicked only while the panel is missing or hidden. A
// second call leaves an open panel open.
void OpenOptions(TFrmData& window) {
    if (!window.SendOptions || !window.SendOptions->isVisible())
        QTest::mouseClick(window.SendOptionsButton, Qt::LeftButton);
}

// Gives the log lines from the given index to the end, each passed through AfterTime so that
// comparisons don't depend on the clock. An index past the end gives an empty list.
QStringList LogTail(const TFrmData& window, int from) {
    QStringList lines;
    for (int i = from; i < window.Memo2->LineCount(); ++i)
        lines << AfterTime(window, i);
    return lines;
}

// The bytes the system has taken from the endpoint's connection so far: put
// on the wire or waiting in its send queue (one snapshot of the system's
// counters, so an acknowledgement arriving meanwhile does not skew it).
qint64 HandedToSystem(const TMySocket* record) {
    // The QTcpSocket is looked up among the children of the record's Socket. Without a Socket or
    // such a child the result is -1, which a caller can tell from a real count of zero.
    const auto* tcp = record->Socket ? record->Socket->findChild<QTcpSocket*>() : nullptr;
    // Zeroed first because the kernel writes only as many bytes as it knows of; fields it leaves
    // out then read as 0.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (!tcp || ::getsockopt(static_cast<int>(tcp->socketDescriptor()), IPPROTO_TCP, TCP_INFO,
                             &info, &length) != 0)
        return -1;
    // tcpi_bytes_sent counts repeated bytes again, so those are taken off, and what still waits
    // unsent is added. With 1200 sent, 200 of them repeats, and 300 waiting, the result is 1200 -
    // 200 + 300 = 1300.
    return static_cast<qint64>(info.tcpi_bytes_sent - info.tcpi_bytes_retrans) +
           info.tcpi_notsent_bytes;
}

// Wraps the given members in the object a snippet file holds. The body comes without braces or a
// leading comma: "snippets":7 becomes {"format":"sockbench-snippets","snippets":7}.
QString Snippets(const QString& body) {
    return QStringLiteral("{\"format\":\"sockbench-snippets\",%1}").arg(body);
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every test function, and around
// every row where a _data function supplies rows. Each row therefore starts with a fresh
// workbench, while the configuration directory stays the same for the whole run.
class TestSendOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Pure rules.
    void checksumVectors_data();
    void checksumVectors();
    void checksumNames();
    void escapes_data();
    void escapes();
    void intervalParsing_data();
    void intervalParsing();
    void historyKeepsRecentDistinctEntries();
    void missedTicksAreSkippedNotBunched();
    void countedScheduleFinishes();

    // The window.
    void panelIsHiddenAtFirst();
    void hexSendCarriesTheChecksum_data();
    void hexSendCarriesTheChecksum();
    void checksumIsForHexModeOnly();
    void escapedTextSendsItsBytes_data();
    void escapedTextSendsItsBytes();
    void templateFieldsAdvance_data();
    void templateFieldsAdvance();
    void templateCounterOverTcp();
    void badIntervalIsRefused_data();
    void badIntervalIsRefused();
    void repeatsSpacedByTheInterval();
    void timedSendRunsUntilStopped();
    void timedSendStopsWhenTheConnectionGoes_data();
    void timedSendStopsWhenTheConnectionGoes();
    void timedSendEndsWithItsEndpoint();
    void timedTcpSendLeavesInItsTick_data();
    void timedTcpSendLeavesInItsTick();
    void stopEndsASendWaitingForAPeer();
    void sendListRecall();
    void snippetsSurviveARestart();
    void damagedSnippetFileIsSetAside();
    void newerSnippetFileIsNotWrittenOver();
    void unwritableSnippetFileChangesNothing();
    void savingSaysWhyTheFileIsKept_data();
    void savingSaysWhyTheFileIsKept();

private:
    // Declared outside the slots so that Qt Test doesn't run it as a test. A failed QVERIFY in it
    // returns only from this helper, which is why its callers check currentTestFailed() straight
    // after it.
    void OpenUdp();
    // Kept for the whole run, since the environment variable set in initTestCase points into it;
    // deleting it earlier would leave the program with a configuration path that no longer exists.
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<Workbench> bench_;
    // Holds a pointer into the workbench, so it goes first: cleanup resets it before bench_, and
    // its place after bench_ gives the same order on destruction.
    std::unique_ptr<UdpPair> udp_;
};

void TestSendOptions::initTestCase() {
    // The program's snippets live under the configuration directory.
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    // Set before the first workbench is made, so that the snippet file is looked for in the
    // temporary directory and the user's own snippets are neither read nor changed.
    qputenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit());
}

void TestSendOptions::init() {
    bench_ = std::make_unique<Workbench>();
}

void TestSendOptions::cleanup() {
    // The pair goes before the workbench, so no peer or record pointer outlives the window it
    // belongs to.
    udp_.reset();
    bench_.reset();
}

void TestSendOptions::OpenUdp() {
    udp_ = std::make_unique<UdpPair>();
    UdpPair& u = *udp_;
    // Port 0 lets the system choose a free one. The bind must come before the client is created,
    // because localPort() is only known afterwards.
    QVERIFY(u.peer.bind(QHostAddress::LocalHost, 0));
    // Reads until nothing is pending, since Qt gives no further readyRead while a datagram is left
    // unread. Capturing the pair by reference works because it lives on the heap and the
    // connection ends with the peer.
    QObject::connect(&u.peer, &QUdpSocket::readyRead, &u.peer, [&u] {
        while (u.peer.hasPendingDatagrams())
            u.datagrams << u.peer.receiveDatagram().data();
    });
    u.record = bench_->CreateUdpClient(FreeUdpPort(), u.peer.localPort());
    QVERIFY(u.record);
}

// ---- Pure rules ----

void TestSendOptions::checksumVectors_data() {
    // The kind travels as an int and is cast back in checksumVectors. The last column holds only
    // the bytes to be added, not the data with them.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("appended");
    // The nine ASCII digits are the customary check input for CRCs, so the expected values can be
    // compared with published tables.
    const QByteArray check("123456789");
    // A Modbus request: unit 1, function 3, start address 0, ten registers.
    const QByteArray modbusRead = QByteArray::fromHex("01030000000A");
    using K = ChecksumKind;
    QTest::newRow("none") << int(K::None) << check << QByteArray();
    // 0x31 to 0x39 add up to 0x1DD; the low byte DD is kept.
    QTest::newRow("sum8 123456789") << int(K::Sum8) << check << QByteArray::fromHex("DD");
    // 0xFF + 0x02 = 0x101, so the carry is dropped and 01 remains.
    QTest::newRow("sum8 wraps") << int(K::Sum8) << QByteArray::fromHex("FF02")
                                << QByteArray::fromHex("01");
    // The high digit 3 occurs nine times, an odd number, and so stays; the low digits 1 to 9
    // cancel down to 1. Together that is 0x31.
    QTest::newRow("xor8 123456789") << int(K::Xor8) << check << QByteArray::fromHex("31");
    // The CRC is 0x4B37 and goes out low byte first, as Modbus RTU wants it: 37 4B.
    QTest::newRow("modbus 123456789")
        << int(K::Crc16Modbus) << check << QByteArray::fromHex("374B");
    QTest::newRow("modbus read 10")
        << int(K::Crc16Modbus) << modbusRead << QByteArray::fromHex("C5CD");
    QTest::newRow("modbus read 1") << int(K::Crc16Modbus) << QByteArray::fromHex("010300000001")
                                   << QByteArray::fromHex("840A");
    // This one goes out high byte first: 0x29B1 becomes 29 B1, the reverse of the Modbus order.
    QTest::newRow("ccitt-false 123456789")
        << int(K::Crc16CcittFalse) << check << QByteArray::fromHex("29B1");
    // The CRC is 0xCBF43926, appended low byte first.
    QTest::newRow("crc32 123456789") << int(K::Crc32) << check << QByteArray::fromHex("2639F4CB");
    // Empty data still gets its four bytes, all zero, because the starting value and the final
    // inversion cancel out. Only the kind None appends nothing.
    QTest::newRow("crc32 of nothing")
        << int(K::Crc32) << QByteArray() << QByteArray::fromHex("00000000");
}

void TestSendOptions::checksumVectors() {
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, appended);
    // Compared as spaced hex so that a failure shows readable bytes.
    QCOMPARE(ChecksumBytes(static_cast<ChecksumKind>(kind), data).toHex(' '), appended.toHex(' '));
}

void TestSendOptions::checksumNames() {
    // Saved files name the kinds; every kind comes back from its name.
    QSet<QString> names;
    // Relies on the kinds being numbered from 0 without gaps up to kChecksumKinds - 1. A kind
    // added without its name or count shows up here.
    for (int i = 0; i < kChecksumKinds; ++i) {
        const auto kind = static_cast<ChecksumKind>(i);
        names.insert(ChecksumName(kind));
        QCOMPARE(ChecksumFromName(ChecksumName(kind)), std::optional<ChecksumKind>(kind));
    }
    // Two kinds sharing a name would make the set smaller than the number of kinds.
    QCOMPARE(names.size(), kChecksumKinds);
    QCOMPARE(ChecksumCaptions().size(), kChecksumKinds);
    // An unknown name gives no kind at all instead of passing for None, so a caller can tell the
    // two apart.
    QCOMPARE(ChecksumFromName(QStringLiteral("crc64")), std::nullopt);
}

// The backslashes are doubled for C++: "\\x4" here is the three characters \x4 in the send box.
void TestSendOptions::escapes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "abc" << QByteArray("abc");
    QTest::newRow("cr lf tab") << "a\\r\\n\\tb" << QByteArray("a\r\n\tb");
    QTest::newRow("backslash") << "a\\\\b" << QByteArray("a\\b");
    // Typed as two backslashes and an n. The first pair makes one backslash and is used up, so the
    // n stays a letter and no line feed results.
    QTest::newRow("escaped backslash before n") << "\\\\n" << QByteArray("\\n");
    // The length is given because the zero byte would otherwise end the literal after the A.
    QTest::newRow("hex byte") << "\\x41\\x00\\xff" << QByteArray("A\0\xFF", 3);
    // \x41 makes the A, and the 4 after it stays text.
    QTest::newRow("hex takes two digits only") << "\\x414" << QByteArray("A4");
    // An escape that can't be completed keeps its characters as typed, the backslash included. The
    // rows from here to the lone backslash cover the ways that can happen.
    QTest::newRow("one hex digit at the end") << "\\x4" << QByteArray("\\x4");
    QTest::newRow("one hex digit then text") << "\\x4g" << QByteArray("\\x4g");
    QTest::newRow("no hex digits") << "\\xZZ" << QByteArray("\\xZZ");
    QTest::newRow("unknown escape") << "\\q" << QByteArray("\\q");
    QTest::newRow("lone backslash at the end") << "ab\\" << QByteArray("ab\\");
    // The two characters are D6 D0 and CE C4 in GBK. The escaped zero lands between them as a raw
    // byte, without going through the text encoding.
    QTest::newRow("gbk around an escape") << "中\\x00文" << QByteArray("\xD6\xD0\0\xCE\xC4", 5);
}

void TestSendOptions::escapes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The encoding matters only to the row with Chinese characters; the other rows are ASCII,
    // which GBK leaves as it is.
    QCOMPARE(EscapedTextToBytes(text, TextEncoding::Gbk).toHex(' '), bytes.toHex(' '));
}

void TestSendOptions::intervalParsing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("interval"); // -1: refused
    // Nothing typed is valid and means no interval, the same as 0. Only the timer button asks for
    // more, as badIntervalIsRefused shows.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blank") << "  " << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("spaces around") << " 250 " << 250;
    QTest::newRow("letters") << "abc" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("fraction") << "0.5" << -1;
    QTest::newRow("number with unit") << "10ms" << -1;
    // Above 2147483647, the largest int, so it must be refused and not wrap round to some other
    // number.
    QTest::newRow("beyond int") << "3000000000" << -1;
}

void TestSendOptions::intervalParsing() {
    QFETCH(QString, text);
    QFETCH(int, interval);
    QString error;
    const std::optional<int> parsed = ParseSendInterval(text, &error);
    // A refusal comes back as no value and is turned into -1 to match the column. No accepted
    // interval is negative, so the two can't be mixed up.
    QCOMPARE(parsed.value_or(-1), interval);
    // The error text is set exactly when the interval is refused, and it then quotes what was
    // typed.
    QCOMPARE(error.isEmpty(), interval >= 0);
    if (interval < 0)
        QVERIFY(error.contains(text));
}

void TestSendOptions::historyKeepsRecentDistinctEntries() {
    SendHistory history;
    history.Add(QStringLiteral("a"));
    history.Add(QStringLiteral("b"));
    history.Add(QStringLiteral("a"));
    history.Add(QString());
    // Newest first. Adding "a" again moves it to the front instead of listing it twice, and the
    // empty text is not added: a, then b a, then a b.
    QCOMPARE(history.Entries(), (QStringList{"a", "b"}));
    // Stepping back and forth, the draft coming back at the end.
    QCOMPARE(history.Older(QStringLiteral("draft")), std::optional<QString>("a"));
    // Only the first step back stores the draft; the text passed on later steps is not used, as
    // the return to "draft" below proves.
    QCOMPARE(history.Older(QStringLiteral("ignored")), std::optional<QString>("b"));
    // Going past the oldest entry gives nothing and leaves the position where it is, so the next
    // step forward still reaches "a".
    QCOMPARE(history.Older(QStringLiteral("ignored")), std::nullopt);
    QCOMPARE(history.Newer(), std::optional<QString>("a"));
    QCOMPARE(history.Newer(), std::optional<QString>("draft"));
    QCOMPARE(history.Newer(), std::nullopt);
    // Adds twice as many distinct entries as the list holds, so the older half must drop out and
    // the last number added stands first.
    for (int i = 0; i < 2 * SendHistory::kLimit; ++i)
        history.Add(QString::number(i));
    QCOMPARE(history.Entries().size(), SendHistory::kLimit);
    QCOMPARE(history.Entries().first(), QString::number(2 * SendHistory::kLimit - 1));
}

void TestSendOptions::missedTicksAreSkippedNotBunched() {
    // The first tick blocks for six intervals. The tick due last meanwhile
    // goes out at once; the one after it waits for its own time instead of
    // following straight on, as the five missed ones would.
    constexpr int kInterval = 50;
    // Expected course: tick 1 at 0 ms blocks until 300 ms, tick 2 follows at once, and tick 3
    // comes at 350 ms, the next multiple of 50.
    SendSchedule schedule;
    QElapsedTimer clock;
    QList<qint64> at;
    // The number counts ticks given out, not intervals passed. The third one carries 3 although
    // seven intervals have gone by, which is why Stop() is reached there.
    connect(&schedule, &SendSchedule::Tick, &schedule, [&](int number) {
        at << clock.elapsed();
        if (number == 1)
            QThread::msleep(6 * kInterval);
        if (number == 3)
            schedule.Stop();
    });
    clock.start();
    // A count of 0 means no end: the schedule runs until Stop().
    schedule.Start(kInterval, 0);
    QTRY_COMPARE(at.size(), 3);
    // Three more intervals with no new entry show that Stop(), called from inside a tick's own
    // handler, really ended the schedule.
    QTest::qWait(3 * kInterval);
    QCOMPARE(at.size(), 3);
    // The sleep alone lasts 300 ms from the first tick, so an earlier second tick would mean the
    // handler had been entered again while it slept.
    QVERIFY2(at[1] >= 6 * kInterval, qPrintable(QString::number(at[1])));
    // The third tick is due at 7 intervals; a timer never fires early.
    QVERIFY2(at[2] >= 7 * kInterval, qPrintable(QString::number(at[2])));
}

void TestSendOptions::countedScheduleFinishes() {
    SendSchedule schedule;
    QList<int> numbers;
    int finished = 0;
    connect(&schedule, &SendSchedule::Tick, &schedule, [&](int number) { numbers << number; });
    connect(&schedule, &SendSchedule::Finished, &schedule, [&] { ++finished; });
    // Started before the schedule, so delays can only lengthen the measured time. The test sets a
    // lower limit alone and a busy machine doesn't make it fail.
    QElapsedTimer clock;
    clock.start();
    schedule.Start(5, 4);
    // Finished comes once, after the last tick, and by then the schedule already counts as not
    // running.
    QTRY_COMPARE(finished, 1);
    QCOMPARE(numbers, (QList<int>{1, 2, 3, 4}));
    QVERIFY(!schedule.Running());
    // Tick k is due at k intervals, the first at once: four take at least
    // three intervals.
    QVERIFY(clock.elapsed() >= 15);
}

// ---- The window ----

void TestSendOptions::panelIsHiddenAtFirst() {
    OpenUdp();
    // A failure inside OpenUdp returns only from there; without this check the test would go on
    // with a null record.
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    // Not even made until it is wanted.
    QVERIFY(!window.SendOptions);
    QCOMPARE(window.SendOptionsButton->text(), QStringLiteral("发送选项(&O) ▸"));
    // Without a panel the getters answer with the defaults: no interval and no checksum.
    QCOMPARE(window.SendInterval(), 0);
    QCOMPARE(window.SendChecksum(), ChecksumKind::None);
    // The first click both makes the panel and shows it; the controls in it must start at the same
    // defaults the getters gave.
    QTest::mouseClick(window.SendOptionsButton, Qt::LeftButton);
    QVERIFY(window.SendOptions);
    QVERIFY(window.SendOptions->isVisible());
    QVERIFY(!window.SendOptions->EscapesBox->isChecked());
    QCOMPARE(window.SendOptions->ChecksumBox->currentIndex(), 0);
    QVERIFY(window.SendOptions->IntervalEdit->text().isEmpty());
    QCOMPARE(window.SendOptionsButton->text(), QStringLiteral("发送选项(&O) ▾"));
    // The panel goes inside the send area, under the memo and over the strip
    // with the hex box, and comes into view.
    QVERIFY(window.GroupBox2->isAncestorOf(window.SendOptions));
    QVERIFY(window.SendScroll);
    // Retried because layout and scrolling take place in the event loop after the click. The
    // panel's whole rectangle must lie within the visible part of the scroll area, not just a
    // corner of it.
    QTRY_VERIFY(window.SendScroll->viewport()->rect().contains(
        QRect(window.SendOptions->mapTo(window.SendScroll->viewport(), QPoint()),
              window.SendOptions->size())));
    // Puts a widget's rectangle into GroupBox2's coordinates, so that widgets with different
    // parents can be compared. mapTo needs GroupBox2 to be an ancestor of the widget.
    const auto inSendArea = [&](const QWidget* widget) {
        return QRect(widget->mapTo(window.GroupBox2, QPoint()), widget->size());
    };
    QVERIFY(inSendArea(window.SendOptions).top() > inSendArea(window.Memo3).bottom());
    QVERIFY(inSendArea(window.SendOptions).bottom() < inSendArea(window.GroupBox8).top());
    // The second click only hides the panel. The object stays, and its settings with it.
    QTest::mouseClick(window.SendOptionsButton, Qt::LeftButton);
    QVERIFY(!window.SendOptions->isVisible());
}

void TestSendOptions::hexSendCarriesTheChecksum_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("none") << int(ChecksumKind::None) << QByteArray::fromHex("01030000000A");
    QTest::newRow("modbus") << int(ChecksumKind::Crc16Modbus)
                            << QByteArray::fromHex("01030000000AC5CD");
    // 01 + 03 + 0A = 0E, added as a seventh byte.
    QTest::newRow("sum8") << int(ChecksumKind::Sum8) << QByteArray::fromHex("01030000000A0E");
}

void TestSendOptions::hexSendCarriesTheChecksum() {
    QFETCH(int, kind);
    QFETCH(QByteArray, sent);
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    window.CheckBox2->setChecked(true);
    // The options button is never clicked here: a checksum set from code has to work the same way.
    window.SetSendChecksum(static_cast<ChecksumKind>(kind));
    // Two repetitions, to show that each datagram carries the checksum and not just the last one.
    TypeAndSend(window, QStringLiteral("01030000000A"), QStringLiteral("2"), true);
    QTRY_COMPARE(udp_->datagrams.size(), 2);
    QCOMPARE(udp_->datagrams[0].toHex(' '), sent.toHex(' '));
    QCOMPARE(udp_->datagrams[1], sent);
    // The log shows the bytes that went out, the checksum's included.
    QVERIFY2(AfterTime(window, 0).startsWith(QStringLiteral(" 发送数据：{") +
                                             QString::fromLatin1(sent.toHex(' ').toUpper()) +
                                             QStringLiteral(" }")),
             qPrintable(AfterTime(window, 0)));
    // The count includes the checksum: for Modbus it is 2 × 8 = 16, not 2 × 6 = 12.
    QCOMPARE(static_cast<int>(window.SendBytes), 2 * int(sent.size()));
}

void TestSendOptions::checksumIsForHexModeOnly() {
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    window.CheckBox2->setChecked(true);
    window.SetSendChecksum(ChecksumKind::Crc32);
    // The panel exists without a click because setting a checksum makes it. In hex mode the
    // checksum box can be used and the escapes box can't.
    QVERIFY(window.SendOptions->ChecksumBox->isEnabled());
    QVERIFY(!window.SendOptions->EscapesBox->isEnabled());
    // Leaving hex mode swaps the two boxes over, and the disabled checksum box has a tooltip to go
    // with it.
    window.CheckBox2->setChecked(false);
    QVERIFY(!window.SendOptions->ChecksumBox->isEnabled());
    QVERIFY(!window.SendOptions->ChecksumBox->toolTip().isEmpty());
    QVERIFY(window.SendOptions->EscapesBox->isEnabled());
    // Text keeps its bytes as they are.
    TypeAndSend(window, QStringLiteral("abc"), QStringLiteral("1"));
    // Three bytes arrive although CRC-32 was chosen above; in text mode it would have added four
    // more.
    QTRY_COMPARE(udp_->datagrams.size(), 1);
    QCOMPARE(udp_->datagrams[0], QByteArray("abc"));
}

void TestSendOptions::escapedTextSendsItsBytes_data() {
    QTest::addColumn<bool>("escapes");
    QTest::addColumn<QByteArray>("sent");
    // With escapes off, the backslash sequences go out as ordinary characters and only the typed
    // line break is turned into CR LF.
    QTest::newRow("off: as typed") << false << QByteArray("A\\x00\\r\\nB\r\nC");
    // Eight bytes: A, 00, CR, LF, B, CR, LF, C. The length is given because of the zero byte in
    // the middle.
    QTest::newRow("on") << true << QByteArray("A\0\r\nB\r\nC", 8);
}

void TestSendOptions::escapedTextSendsItsBytes() {
    QFETCH(bool, escapes);
    QFETCH(QByteArray, sent);
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    OpenOptions(window);
    window.SendOptions->EscapesBox->setChecked(escapes);
    // A typed line break is CR LF either way.
    TypeAndSend(window, QStringLiteral("A\\x00\\r\\nB\nC"), QStringLiteral("1"));
    QTRY_COMPARE(udp_->datagrams.size(), 1);
    QCOMPARE(udp_->datagrams[0].toHex(' '), sent.toHex(' '));
    QCOMPARE(static_cast<int>(window.SendBytes), int(sent.size()));
}

void TestSendOptions::templateFieldsAdvance_data() {
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("timed");
    QTest::addColumn<bool>("templates");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<QByteArray>>("sent"); // the first four datagrams
    QTest::addColumn<QString>("log");            // the first send's line
    using L = QList<QByteArray>;
    const QString text = QStringLiteral("n={counter:start=98,width=2};");
    // In text mode the width is in decimal digits, so after 99 the counter wraps to 00 and keeps
    // its leading zero.
    const L textSent{"n=98;", "n=99;", "n=00;", "n=01;"};
    // Hex: a two-byte counter wrapping, and the Sum8 after the fields.
    const QString hex = QStringLiteral("AA {counter:start=0xFFFE,width=2}");
    // In hex mode the width is in bytes, high byte first. The Sum8 is worked out after the field
    // is filled in: AA + FF + FE = 0x2A7 gives A7, and after the wrap AA + 00 + 00 gives AA.
    const L hexSent{QByteArray::fromHex("AAFFFEA7"), QByteArray::fromHex("AAFFFFA8"),
                    QByteArray::fromHex("AA0000AA"), QByteArray::fromHex("AA0001AB")};
    // With fields each repetition differs and gets its own log line, "第1/3次" and so on. In the
    // last row, where the sends are alike, one line stands for all three.
    QTest::newRow("text, repeats") << false << false << true << text << textSent
                                   << QStringLiteral(" 发送数据：n=98;[第1/3次]");
    QTest::newRow("hex, repeats") << true << false << true << hex << hexSent
                                  << QStringLiteral(" 发送数据：{AA FF FE A7 }");
    QTest::newRow("text, timed") << false << true << true << text << textSent
                                 << QStringLiteral(" 发送数据：n=98;[定时第1次]");
    QTest::newRow("hex, timed") << true << true << true << hex << hexSent
                                << QStringLiteral(" 发送数据：{AA FF FE A7 }");
    // At the default a field is text like any other.
    QTest::newRow("off: as typed") << false << false << false << text << L(4, text.toUtf8())
                                   << QStringLiteral(" 发送数据：") + text + "[3次]";
}

void TestSendOptions::templateFieldsAdvance() {
    QFETCH(bool, hex);
    QFETCH(bool, timed);
    QFETCH(bool, templates);
    QFETCH(QString, typed);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, log);
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    OpenOptions(window);
    window.SetSendTemplates(templates);
    window.CheckBox2->setChecked(hex);
    // Set for the text rows too; their expected bytes hold no checksum, since it applies to hex
    // mode only.
    window.SetSendChecksum(ChecksumKind::Sum8);
    if (timed) {
        window.Memo3->setPlainText(typed);
        window.SendOptions->IntervalEdit->setText(QStringLiteral("5"));
        QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
        // The timer may send more than four before it is stopped, so the comparison further down
        // takes only the first four.
        QTRY_VERIFY(udp_->datagrams.size() >= 4);
        QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    } else {
        // Three repetitions, then one more click: the counter goes on.
        TypeAndSend(window, typed, QStringLiteral("3"), hex);
        QTRY_COMPARE(udp_->datagrams.size(), 3);
        // Typing the same text again and clicking once more doesn't restart the counter; the
        // fourth datagram carries its fourth value.
        TypeAndSend(window, typed, QStringLiteral("1"), hex);
        QTRY_COMPARE(udp_->datagrams.size(), 4);
    }
    QCOMPARE(udp_->datagrams.mid(0, 4), sent);
    // Each send's line shows its own bytes.
    QVERIFY2(AfterTime(window, 0).startsWith(log), qPrintable(AfterTime(window, 0)));
    if (templates && !timed)
        QVERIFY2(AfterTime(window, 0).endsWith(QStringLiteral("[第1/3次]")),
                 qPrintable(AfterTime(window, 0)));
    if (templates)
        QVERIFY2(AfterTime(window, 1).contains(hex ? QStringLiteral("{AA FF FF A8 }")
                                                   : QStringLiteral("n=99;")),
                 qPrintable(AfterTime(window, 1)));
    qint64 bytes = 0;
    for (const QByteArray& datagram : std::as_const(udp_->datagrams))
        bytes += datagram.size();
    QTRY_COMPARE(static_cast<qint64>(window.SendBytes), bytes);
}

void TestSendOptions::templateCounterOverTcp() {
    // A connected peer reads the stream; switching the box on again starts
    // the counter afresh.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TMySocket* record = bench_->CreateClient(listener.serverPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_VERIFY(listener.hasPendingConnections());
    // The listener is still the parent of this socket. The pointer is declared after the listener
    // and so deletes the socket first, which also takes it off the parent's list.
    std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
    OpenOptions(window);
    window.SetSendTemplates(true);
    QByteArray got;
    const auto expect = [&](const QByteArray& wanted) {
        // Each retry adds what has arrived to got, so the wanted text is the whole stream since
        // the start and not just the latest send. The exact comparison after it catches surplus
        // bytes.
        QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= wanted.size(), 10000);
        QCOMPARE(got, wanted);
    };
    TypeAndSend(window, QStringLiteral("<{counter:start=1,width=3}>"), QStringLiteral("2"));
    expect("<001><002>");
    TypeAndSend(window, QStringLiteral("<{counter:start=1,width=3}>"), QStringLiteral("1"));
    expect("<001><002><003>");
    // Off and on again with the same text: the next send starts at 001 instead of going on to 004.
    window.SetSendTemplates(false);
    window.SetSendTemplates(true);
    TypeAndSend(window, QStringLiteral("<{counter:start=1,width=3}>"), QStringLiteral("1"));
    expect("<001><002><003><001>");
}

void TestSendOptions::badIntervalIsRefused_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("toggle"); // the timer button, else "发送数据"
    QTest::addColumn<QString>("message");
    const QString invalid = QStringLiteral("发送间隔\"%1\"无效，请输入1以上的整数毫秒数");
    const QString missing = QStringLiteral("请先填写发送间隔（1以上的整数毫秒数）");
    // Each bad text is tried both ways, through the send button and through the timer button, and
    // must give the same message.
    for (const char* text : {"abc", "-1", "0.5"}) {
        QTest::addRow("send, %s", text) << text << false << invalid.arg(text);
        QTest::addRow("timer, %s", text) << text << true << invalid.arg(text);
    }
    // Empty and 0 are fine for an ordinary send and mean no interval. A timed send can't run
    // without one, so only the timer button refuses them, with its own message.
    QTest::newRow("timer, empty") << "" << true << missing;
    QTest::newRow("timer, 0") << "0" << true << missing;
}

void TestSendOptions::badIntervalIsRefused() {
    QFETCH(QString, interval);
    QFETCH(bool, toggle);
    QFETCH(QString, message);
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    OpenOptions(window);
    window.SendOptions->IntervalEdit->setText(interval);
    // There is text to send, so a refusal can only come from the interval.
    window.Memo3->setPlainText(QStringLiteral("abc"));
    if (toggle)
        QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    else
        QTest::mouseClick(window.Button11, Qt::LeftButton);
    // Exactly one message, and nothing else may have been shown.
    QCOMPARE(bench_->seams->Messages(), QStringList{message});
    // Nothing changed: nothing logged, sent, counted or cleared.
    QVERIFY(!window.TimedSendRunning());
    QCOMPARE(window.Memo2->LineCount(), 0);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("abc"));
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
    // The refused text stays in the box for the user to correct.
    QCOMPARE(window.SendOptions->IntervalEdit->text(), interval);
    // Gives a datagram sent by mistake time to arrive; an empty list checked at once would prove
    // nothing.
    QTest::qWait(30);
    QVERIFY(udp_->datagrams.isEmpty());
}

void TestSendOptions::repeatsSpacedByTheInterval() {
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    // Setting the interval from code makes the panel and shows the value in its field.
    window.SetSendInterval(20);
    QCOMPARE(window.SendOptions->IntervalEdit->text(), QStringLiteral("20"));
    QElapsedTimer clock;
    clock.start();
    TypeAndSend(window, QStringLiteral("abc"), QStringLiteral("3"));
    // The click returns at once; the sends follow, one a tick.
    QVERIFY(window.TimedSendRunning());
    QTRY_VERIFY(!window.TimedSendRunning());
    // Three sends fall at 0, 20 and 40 ms. The clock started before the click, so the whole run
    // can't take less than 40.
    QVERIFY(clock.elapsed() >= 40);
    QTRY_COMPARE(udp_->datagrams.size(), 3);
    QCOMPARE(udp_->datagrams, (QList<QByteArray>{"abc", "abc", "abc"}));
    // A spaced send is logged tick by tick with its number and the total, unlike plain repeats of
    // equal text, which share one line.
    QCOMPARE(LogTail(window, 0),
             (QStringList{" 发送数据：abc[定时第1/3次]", " 发送数据：abc[定时第2/3次]",
                          " 发送数据：abc[定时第3/3次]"}));
    QCOMPARE(static_cast<int>(window.SendBytes), 9);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：0字节，发:9字节"));
    // The send box keeps what it repeated.
    QCOMPARE(window.Memo3->Text(), QStringLiteral("abc"));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSendOptions::timedSendRunsUntilStopped() {
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    OpenOptions(window);
    window.CheckBox2->setChecked(true);
    // Hex mode turns 4142 into the two bytes "AB".
    window.Memo3->setPlainText(QStringLiteral("4142"));
    window.SendOptions->IntervalEdit->setText(QStringLiteral("5"));
    QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    QVERIFY(window.TimedSendRunning());
    QCOMPARE(window.SendOptions->TimerButton->text(), QStringLiteral("停止定时(&T)"));
    QTRY_VERIFY(udp_->datagrams.size() >= 5);
    QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    QVERIFY(!window.TimedSendRunning());
    QCOMPARE(window.SendOptions->TimerButton->text(), QStringLiteral("定时发送(&T)"));
    // Each send writes one line and stopping writes one more, so lines - 1 is the number of sends.
    // The byte count and the number of datagrams are checked against it.
    const int lines = window.Memo2->LineCount();
    // The first field up to the space is the time of day, which is cut off here.
    QCOMPARE(window.Memo2->Line(lines - 1).section(u' ', 1), QStringLiteral("定时发送已停止"));
    QCOMPARE(AfterTime(window, 0), QStringLiteral(" 发送数据：{41 42 }AB[定时第1次]"));
    QCOMPARE(static_cast<int>(window.SendBytes), 2 * (lines - 1));
    // Lets the last datagrams arrive and would also show sends going on after the stop: at 5 ms,
    // about ten of them.
    QTest::qWait(50);
    QCOMPARE(udp_->datagrams.size(), lines - 1);
    QCOMPARE(window.Memo2->LineCount(), lines);
    for (const QByteArray& datagram : std::as_const(udp_->datagrams))
        QCOMPARE(datagram, QByteArray("AB"));
}

void TestSendOptions::timedSendStopsWhenTheConnectionGoes_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("peer closes") << "close";
    QTest::newRow("peer resets") << "reset";
    QTest::newRow("断开 pressed") << "stop";
}

void TestSendOptions::timedSendStopsWhenTheConnectionGoes() {
    QFETCH(QString, how);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TMySocket* record = bench_->CreateClient(listener.serverPort());
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_COMPARE(record->Active, 1);
    QTRY_VERIFY(listener.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
    // The listener gives up the socket, leaving the unique_ptr as its only owner.
    peer->setParent(nullptr);
    QByteArray got;
    connect(peer.get(), &QIODevice::readyRead, peer.get(), [&] { got += peer->readAll(); });

    OpenOptions(window);
    window.Memo3->setPlainText(QStringLiteral("x"));
    window.SendOptions->IntervalEdit->setText(QStringLiteral("5"));
    QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    // The break comes only once data has demonstrably flowed, so the timed send is caught running.
    QTRY_VERIFY(got.size() >= 3);
    if (how == QLatin1String("close"))
        peer->close();
    else if (how == QLatin1String("reset"))
        Reset(*peer);
    else
        QTest::mouseClick(window.Button6, Qt::LeftButton);
    // Nobody presses the timer button here: the window has to end the timed send itself, whichever
    // side closed the connection.
    QTRY_VERIFY(!window.TimedSendRunning());
    const int lines = window.Memo2->LineCount();
    // The log line adds the reason, which a stop by the button doesn't have.
    QCOMPARE(window.Memo2->Line(lines - 1).section(u' ', 1),
             QStringLiteral("定时发送已停止：连接已断开"));
    QCOMPARE(window.SendOptions->TimerButton->text(), QStringLiteral("定时发送(&T)"));
    // The end is reported in the log alone. A message box would mean a tick had still tried to
    // send on the lost connection.
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSendOptions::timedSendEndsWithItsEndpoint() {
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    // QPointer turns null when the window is deleted, so the test can wait for that without
    // touching a dead object.
    QPointer<TFrmData> window(&udp_->Window());
    OpenOptions(*window);
    window->Memo3->setPlainText(QStringLiteral("x"));
    window->SendOptions->IntervalEdit->setText(QStringLiteral("1"));
    QTest::mouseClick(window->SendOptions->TimerButton, Qt::LeftButton);
    QTRY_VERIFY(udp_->datagrams.size() >= 3);
    bench_->Select(udp_->record);
    bench_->PressDelete();
    QTRY_VERIFY(window.isNull());
    // Datagrams sent before the window went may still be on their way; they are let in before the
    // count is taken.
    QTest::qWait(20);
    const qsizetype after = udp_->datagrams.size();
    // At 1 ms a schedule still alive would send dozens more in this time.
    QTest::qWait(50);
    QCOMPARE(udp_->datagrams.size(), after);
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSendOptions::timedTcpSendLeavesInItsTick_data() {
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");
    QTest::newRow("TCP Client, 3 bytes") << false << QStringLiteral("t1x");
    QTest::newRow("accepted connection, 1,000 bytes") << true << QString(1000, u'y');
}

void TestSendOptions::timedTcpSendLeavesInItsTick() {
    // Ticks 1 ms apart never pause for a millisecond: each tick's bytes must
    // still reach the system before the tick is over.
    QFETCH(bool, accepted);
    QFETCH(QString, text);
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> peer;
    TMySocket* record = nullptr;
    if (accepted) {
        const quint16 port = FreeTcpPort();
        QVERIFY(bench_->CreateServer(port));
        peer = ConnectPeer(port);
        // The list holds the server at 0 and the accepted connection at 1, so a count of 2 means
        // the connection has its own record.
        QTRY_COMPARE(bench_->form->SocketList->Count(), 2);
        record = bench_->form->SocketList->Items(1);
    } else {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        record = bench_->CreateClient(listener.serverPort());
        QVERIFY(record);
        QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
        QTRY_VERIFY(record->Active == 1 && listener.hasPendingConnections());
        peer.reset(listener.nextPendingConnection());
        // From here the unique_ptr alone owns the socket, whichever branch supplied it.
        peer->setParent(nullptr);
    }
    QByteArray got;
    connect(peer.get(), &QIODevice::readyRead, peer.get(), [&] { got += peer->readAll(); });
    TFrmData& window = *record->DataForm;
    // What the connection has handed over so far is the baseline. A value of -1 would mean the
    // counters can't be read, and the differences below would be meaningless.
    const qint64 before = HandedToSystem(record);
    QVERIFY(before >= 0);

    // Run after the window's own handler of the same tick.
    int ticks = 0;
    int firstHeld = 0;
    qint64 heldBytes = 0;
    // Qt calls directly connected slots in the order they were connected, so this one sees the
    // counts after the window has sent for the tick. The schedule must already exist as a child of
    // the window, before any interval is set.
    connect(window.findChild<SendSchedule*>(), &SendSchedule::Tick, &window, [&] {
        ++ticks;
        const qint64 handed = HandedToSystem(record) - before;
        const qint64 counted = static_cast<int>(window.SendBytes);
        // Only the first tick that falls behind is kept, with the number of bytes held back; later
        // ones would merely repeat the same delay.
        if (firstHeld == 0 && handed != counted) {
            firstHeld = ticks;
            heldBytes = counted - handed;
        }
    });
    window.SetSendInterval(1);
    TypeAndSend(window, text, QStringLiteral("100"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.TimedSendRunning(), 30000);
    QVERIFY(ticks > 1);
    QVERIFY2(firstHeld == 0,
             qPrintable(QStringLiteral("tick %1 of %2: %3 bytes counted as sent were not given "
                                       "to the system")
                            .arg(firstHeld)
                            .arg(ticks)
                            .arg(heldBytes)));
    // Every tick's copy arrives, whole and in order.
    const QByteArray copy = text.toLatin1();
    const qsizetype counted = static_cast<int>(window.SendBytes);
    // Measured against the ticks actually seen: each must account for one whole copy, so 100 ticks
    // of 3 bytes count as 300.
    QCOMPARE(counted, ticks * copy.size());
    QTRY_COMPARE(got.size(), counted);
    // Equal length isn't enough; comparing the contents also catches copies that are mixed up or
    // cut.
    QCOMPARE(got, copy.repeated(ticks));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestSendOptions::stopEndsASendWaitingForAPeer() {
    // A peer that never reads: the sends fill the system's buffers and the
    // connection's queue, and then a tick's send waits for room. "停止定时"
    // pressed while it waits ends it and the window goes on.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&address), length), 0);
    QCOMPARE(::listen(listening, 1), 0);
    // The port was left at 0 for the system to choose; this reads back which one it took. The
    // value is in network order, hence ntohs below.
    QCOMPARE(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    TMySocket* record = bench_->CreateClient(ntohs(address.sin_port));
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_COMPARE(record->Active, 1);
    // Accepted only once the client reports itself connected. The listening socket can then be
    // closed, as the accepted connection doesn't depend on it.
    const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listening);
    QVERIFY(peer >= 0);

    OpenOptions(window);
    // 64 KiB a tick fills the buffers soon.
    window.Memo3->setPlainText(QString(64 * 1024, u'x'));
    window.SendOptions->IntervalEdit->setText(QStringLiteral("1"));
    // Pressed from inside the waiting send, once the count has stood still.
    int still = 0;
    // No real count is -1, so the first look never passes for standing still.
    int seen = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &watch, [&] {
        // Counts looks in a row with an unchanged byte count and falls back to 0 as soon as more
        // is sent. Five looks 50 ms apart are about a quarter of a second without progress.
        still = window.SendBytes == seen ? still + 1 : 0;
        seen = window.SendBytes;
        // Tested for exactly 5 so that the button is pressed once per standstill. A second press
        // would start the timed send again, as the same button does both.
        if (still == 5 && window.TimedSendRunning())
            QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    });
    watch.start(50);
    QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.TimedSendRunning(), 30000);
    watch.stop();
    // 1 << 20 is 16 sends of 64 KiB. More than that shows that the sends ran well before they
    // stalled, and that the stop didn't hit an idle timer.
    QVERIFY(window.SendBytes > 1 << 20);
    const int lines = window.Memo2->LineCount();
    QCOMPARE(window.Memo2->Line(lines - 1).section(u' ', 1), QStringLiteral("定时发送已停止"));
    // The connection is still up: only the timed send ended.
    QCOMPARE(record->Active, 1);
    QVERIFY(bench_->seams->boxes.isEmpty());
    ::close(peer);
}

void TestSendOptions::sendListRecall() {
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    for (const char* text : {"one", "two", "one", "three"})
        TypeAndSend(window, QString::fromLatin1(text), QStringLiteral("1"));
    // Sending "one" again moves it up instead of listing it twice: one; two, one; one, two; three,
    // one, two.
    QCOMPARE(window.SentTexts().Entries(), (QStringList{"three", "one", "two"}));
    // Ctrl+Up and Ctrl+Down in the send box.
    window.Memo3->setPlainText(QStringLiteral("draft"));
    window.Memo3->setFocus();
    QTest::keyClick(window.Memo3, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("three"));
    // Two steps, through "one" to the oldest entry, "two".
    QTest::keyClick(window.Memo3, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(window.Memo3, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("two"));
    QTest::keyClick(window.Memo3, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("one"));
    // The first press goes to "three", the second past the newest entry and back to the draft
    // typed before the first step.
    QTest::keyClick(window.Memo3, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(window.Memo3, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("draft"));
    // The drop-down in the panel.
    OpenOptions(window);
    QComboBox* list = window.SendOptions->HistoryBox;
    QCOMPARE(list->count(), 3);
    list->setFocus();
    list->setCurrentIndex(2);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the signal is
    // sent by hand.
    emit list->activated(2);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("two"));
}

void TestSendOptions::snippetsSurviveARestart() {
    OpenUdp();
    QVERIFY(!QTest::currentTestFailed());
    TFrmData& window = udp_->Window();
    OpenOptions(window);
    window.CheckBox2->setChecked(true);
    window.Memo3->setPlainText(QStringLiteral("01 03"));
    window.SendOptions->SnippetName->setText(QStringLiteral("读寄存器"));
    QTest::mouseClick(window.SendOptions->SaveSnippet, Qt::LeftButton);
    QVERIFY(bench_->seams->boxes.isEmpty());
    QCOMPARE(window.SendOptions->SnippetBox->currentText(), QStringLiteral("读寄存器"));

    // What a later run reads from the file.
    const QString path = SnippetStore::Shared().Path();
    // Confirms that the setting made in initTestCase took effect, before anything more is done
    // with the file.
    QVERIFY(path.startsWith(config_->path()));
    // A separate store on the same path has only the file to go by, so it sees what the next run
    // of the program would see.
    SnippetStore later(path);
    QCOMPARE(later.Items(), (QList<Snippet>{{"读寄存器", "01 03", true}}));

    // Choosing it puts it back, with its mode.
    window.CheckBox2->setChecked(false);
    window.Memo3->clear();
    emit window.SendOptions->SnippetBox->activated(0);
    QCOMPARE(window.Memo3->Text(), QStringLiteral("01 03"));
    QVERIFY(window.CheckBox2->isChecked());

    // An empty name is refused.
    window.SendOptions->SnippetName->clear();
    QTest::mouseClick(window.SendOptions->SaveSnippet, Qt::LeftButton);
    QCOMPARE(bench_->seams->Messages(), QStringList{QStringLiteral("请先填写片段名")});

    // The name field is still empty here: deleting goes by the entry chosen in the list, not by
    // the name typed.
    QTest::mouseClick(window.SendOptions->DeleteSnippet, Qt::LeftButton);
    QCOMPARE(window.SendOptions->SnippetBox->count(), 0);
    // Read through a new store again, which shows that the deletion reached the file and not just
    // the list in the window.
    SnippetStore afterDelete(path);
    QVERIFY(afterDelete.Items().isEmpty());
}

void TestSendOptions::damagedSnippetFileIsSetAside() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snippets.json"));
    // Broken in four ways: no JSON at all, a list that isn't one, an entry without its name, and
    // an array where the object should be.
    const QList<QByteArray> damaged = {
        "{not json",
        Snippets(QStringLiteral("\"snippets\":7")).toUtf8(),
        Snippets(QStringLiteral("\"snippets\":[{\"text\":\"no name\"}]")).toUtf8(),
        "[]",
    };
    for (const QByteArray& content : damaged) {
        // Made anew each round, so the message count starts at zero; the directory is emptied for
        // the same reason, to leave only this round's renamed file.
        SeamRecorder seams;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed so that the content has reached the file before the store opens it.
        file.close();
        SnippetStore store(path);
        QVERIFY(store.Items().isEmpty());
        // Asked a second time on purpose: the file must not be read and reported again.
        QVERIFY(store.Items().isEmpty());
        // Reported once, and set aside whole.
        QCOMPARE(seams.Messages().size(), 1);
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("snippets.json.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The message tells the user the new file name, so the old content can be found.
        QVERIFY(seams.Messages().first().contains(aside.first()));
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The store goes on working.
        QVERIFY(store.Put({"a", "b", false}));
        QCOMPARE(SnippetStore(path).Items().size(), 1);
    }
}

void TestSendOptions::newerSnippetFileIsNotWrittenOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snippets.json"));
    // Well formed, with only the version higher than this program's own. That sets it apart from
    // the damaged files, which are renamed.
    const QByteArray newer = Snippets(QStringLiteral("\"version\":2,\"snippets\":[]")).toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(newer);
    file.close();
    SeamRecorder seams;
    SnippetStore store(path);
    QVERIFY(store.Items().isEmpty());
    QCOMPARE(seams.Messages().size(), 1);
    // Refused with a second message, because saving would replace content this version can't fully
    // read.
    QVERIFY(!store.Put({"a", "b", false}));
    QCOMPARE(seams.Messages().size(), 2);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: neither reading nor the refused save may touch the file.
    QCOMPARE(file.readAll(), newer);
}

void TestSendOptions::unwritableSnippetFileChangesNothing() {
    QTemporaryDir dir;
    // Its directory would have to be made where a file is: not even root can.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("blocker/snippets.json"));
    SeamRecorder seams;
    SnippetStore store(path);
    QVERIFY(!store.Put({"a", "b", false}));
    // The refused entry isn't kept in memory either, so the list never shows something that isn't
    // in the file.
    QVERIFY(store.Items().isEmpty());
    // The one message is from saving; a file that doesn't exist is no error when reading.
    QCOMPARE(seams.Messages().size(), 1);
    QVERIFY(seams.Messages().first().startsWith(QStringLiteral("无法保存片段文件")));
}

void TestSendOptions::savingSaysWhyTheFileIsKept_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("fileName");   // under a fresh directory
    QTest::addColumn<QString>("onReading");  // in the one message reading shows; empty: none
    QTest::addColumn<QString>("onSaving");   // in the one message saving shows; empty: saved
    QTest::addColumn<bool>("setAside");      // the file went whole to snippets.json.bad-<time>
    const QString name = QStringLiteral("snippets.json");
    const QByteArray good =
        Snippets(QStringLiteral("\"version\":1,\"snippets\":[{\"name\":\"x\",\"text\":\"y\"}]"))
            .toUtf8();
    QTest::newRow("good") << good << name << QString() << QString() << false;
    const QString newer = QStringLiteral("由更新的版本写成");
    QTest::newRow("newer version")
        << Snippets(QStringLiteral("\"version\":2,\"snippets\":[],\"folders\":[]")).toUtf8() << name
        << newer << newer << false;
    // Read as this version's, it would have been written over as version 1.
    QTest::newRow("newer minor version")
        << Snippets(QStringLiteral("\"version\":1.5,\"snippets\":[{\"name\":\"x\",\"text\":"
                                   "\"y\",\"colour\":\"red\"}]"))
               .toUtf8()
        << name << newer << newer << false;
    // A version given as a string counts as damage and not as a newer version, even though it says
    // 2. The file is therefore renamed and saving works afterwards.
    QTest::newRow("version not a number")
        << Snippets(QStringLiteral("\"version\":\"2\",\"snippets\":[]")).toUtf8() << name
        << QStringLiteral("已改名为") << QString() << true;
    QTest::newRow("damaged") << QByteArray("{not json") << name << QStringLiteral("已改名为")
                             << QString() << true;
    // The name with the suffix would be longer than a file name may be.
    QTest::newRow("damaged, cannot be set aside")
        << QByteArray("{not json") << QString(236, u'x') + QStringLiteral(".json")
        << QStringLiteral("无法改名") << QStringLiteral("已损坏") << false;
    // Its directory would have to be made where a file is: not even root can.
    QTest::newRow("unwritable") << QByteArray() << QStringLiteral("blocker/snippets.json")
                                << QString() << QStringLiteral("无法保存片段文件") << false;
}

void TestSendOptions::savingSaysWhyTheFileIsKept() {
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    QFETCH(QString, onReading);
    QFETCH(QString, onSaving);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    const QString path = PlaceSnippetFile(dir, fileName, content);
    QVERIFY(!path.isEmpty());
    // Gives an empty array when the file can't be opened. That equals the empty content of the row
    // without a file, so one comparison serves every row that isn't saved.
    const auto fileContent = [&path]() -> QByteArray {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    SeamRecorder seams;
    SnippetStore store(path);
    // Asking for the items makes the store read the file, so any message about reading comes
    // before the save.
    const int before = static_cast<int>(store.Items().size());
    QCOMPARE(seams.Messages().size(), onReading.isEmpty() ? 0 : 1);
    if (!onReading.isEmpty())
        QVERIFY2(seams.Messages().first().contains(onReading),
                 qPrintable(seams.Messages().first()));

    const bool saved = store.Put({"new", "text", false});
    QCOMPARE(saved, onSaving.isEmpty());
    // Leaves out the message from reading, if there was one, so that only those from saving are
    // judged.
    const QStringList onSave = seams.Messages().mid(onReading.isEmpty() ? 0 : 1);
    if (saved) {
        QVERIFY2(onSave.isEmpty(), qPrintable(onSave.join(u'\n')));
        // Another run reads what was there and what was added.
        QCOMPARE(SnippetStore(path).Items().size(), before + 1);
        // New snippets go to the end. In the "good" row the file then holds 1 + 1 = 2, and after a
        // damaged file was set aside 0 + 1 = 1.
        QCOMPARE(SnippetStore(path).Items().last(), (Snippet{"new", "text", false}));
    } else {
        // One message that says why; the file is writable or not there at all.
        QCOMPARE(onSave.size(), 1);
        QVERIFY2(onSave.first().contains(onSaving), qPrintable(onSave.first()));
        // Calling the file not writable would be the wrong reason in all these rows.
        QVERIFY2(!onSave.first().contains(QStringLiteral("不可写")), qPrintable(onSave.first()));
        QVERIFY2(onSave.first().contains(QStringLiteral("片段未保存")) ||
                     onSave.first().startsWith(QStringLiteral("无法保存片段文件")),
                 qPrintable(onSave.first()));
        // A failed save leaves the list in memory as it was before.
        QCOMPARE(store.Items().size(), before);
        // What another version wrote is kept byte for byte.
        QCOMPARE(fileContent(), content);
    }
    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral("snippets.json.bad-*")}, QDir::Files);
    QCOMPARE(aside.size(), setAside ? 1 : 0);
    if (setAside) {
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The renamed file must hold the original bytes, so nothing is lost even when a new file
        // takes its place.
        QCOMPARE(kept.readAll(), content);
    }
}

// Creates the application object the widgets need and runs the slots above. The moc file is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSendOptions)
#include "tst_sendoptions.moc"
