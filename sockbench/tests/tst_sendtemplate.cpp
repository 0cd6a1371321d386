// The send box's fields (sending/sendtemplate): counters, times, random
// bytes and digits in text and hex mode, malformed fields sent as typed, and
// escapes beside fields. Links only the model layer.
#include "sending/sendescapes.h"
#include "sending/sendtemplate.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Hex digits in pairs, other characters left out, as the send box's hex mode.
QByteArray Hex(const QString& text) {
    QString digits;
    for (const QChar c : text)
        if (QStringLiteral("0123456789abcdefABCDEF").contains(c))
            digits += c;
    return QByteArray::fromHex(digits.toLatin1());
}

SendTemplate Make(const QString& text, bool hex, bool escapes = false) {
    const SendTemplate::Literal literal = [hex, escapes](const QString& run) {
        if (hex)
            return Hex(run);
        return escapes ? EscapedTextToBytes(run, TextEncoding::Utf8)
                       : EncodeText(run, TextEncoding::Utf8);
    };
    return SendTemplate(text, hex ? SendTemplate::Mode::Hex : SendTemplate::Mode::Text,
                        TextEncoding::Utf8, literal);
}

const QDateTime kNow(QDate(2026, 12, 31), QTime(23, 59, 58, 7));

} // namespace

class TestSendTemplate : public QObject {
    Q_OBJECT
private slots:
    void sends_data();
    void sends();
    void randomFields();
    void countersAreKeptBySpelling();
};

void TestSendTemplate::sends_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("escapes");
    QTest::addColumn<QList<QByteArray>>("sends"); // the first sends, in order
    using L = QList<QByteArray>;
    QTest::newRow("plain counter") << "n={counter}" << false << false << L{"n=0", "n=1", "n=2"};
    QTest::newRow("start, step, width")
        << "{counter:start=8,step=1,width=2}" << false << false << L{"08", "09", "10"};
    QTest::newRow("decimal wraps at width")
        << "{counter:start=98,width=2}" << false << false << L{"98", "99", "00", "01"};
    QTest::newRow("hex digits wrap")
        << "{counter:start=0xFE,width=2,hex}" << false << false << L{"FE", "FF", "00"};
    QTest::newRow("negative step")
        << "{counter:start=1,step=-1,width=1}" << false << false << L{"1", "0", "9"};
    QTest::newRow("no width: 64 bits") << "{counter:start=18446744073709551615}" << false << false
                                       << L{"18446744073709551615", "0"};
    QTest::newRow("twice: one value") << "{counter}-{counter}" << false << false << L{"0-0", "1-1"};
    QTest::newRow("two spellings: two counters")
        << "{counter}{counter:start=5}" << false << false << L{"05", "16"};
    QTest::newRow("hex mode: bytes, big-endian")
        << "01 {counter:start=0xFFFF,width=2} 02" << true << false
        << L{QByteArray::fromHex("01FFFF02"), QByteArray::fromHex("01000002"),
             QByteArray::fromHex("01000102")};
    QTest::newRow("hex mode: little-endian")
        << "{counter:start=0x0102,width=3,le}" << true << false
        << L{QByteArray::fromHex("020100"), QByteArray::fromHex("030100")};
    QTest::newRow("hex mode: one byte by default")
        << "AA{counter:start=255}" << true << false
        << L{QByteArray::fromHex("AAFF"), QByteArray::fromHex("AA00")};
    QTest::newRow("time, default")
        << "[{time}]" << false << false << L{"[23:59:58.007]", "[23:59:58.007]"};
    QTest::newRow("time, format") << "{time:yyyy-MM-dd hh:mm:ss.zzz}" << false << false
                                  << L{"2026-12-31 23:59:58.007"};
    QTest::newRow("time in hex mode: its text") << "02{time:hhmm}03" << true << false
                                                << L{QByteArray("\x02"
                                                                "2359\x03")};
    QTest::newRow("{{ is a brace") << "{{counter}" << false << false << L{"{counter}", "{counter}"};
    const QStringList malformed = {"{count}",
                                   "{counter:}",
                                   "{counter:step}",
                                   "{counter:start=x}",
                                   "{counter:width=0}",
                                   "{counter:width=20}",
                                   "{counter:hex,hex}",
                                   "{counter:le}",
                                   "{counter:start=010a}",
                                   "{random:0}",
                                   "{random:4097}",
                                   "{digits:-1}",
                                   "{time:}",
                                   "{counter",
                                   "{ counter}",
                                   "{Counter}",
                                   "abc}",
                                   "{x{counter}"};
    for (const QString& text : malformed) {
        QByteArray typed = text.toUtf8();
        if (text == u"{x{counter}")
            QTest::addRow("malformed %s", qPrintable(text))
                << text << false << false << L{"{x0", "{x1"};
        else
            QTest::addRow("malformed %s", qPrintable(text))
                << text << false << false << L{typed, typed};
    }
    QTest::newRow("hex mode: hex-only option malformed")
        << "01{counter:hex}" << true << false
        << L{Hex(QStringLiteral("01{counter:hex}")), Hex(QStringLiteral("01{counter:hex}"))};
    QTest::newRow("hex mode: width over 8 bytes malformed")
        << "{counter:width=9}" << true << false << L{Hex(QStringLiteral("{counter:width=9}"))};
    // Fields first, escapes in the text between them: an escape never makes
    // a field, and a field's output is never read as an escape.
    QTest::newRow("escapes beside fields") << "\\x02{counter:start=7}\\r\\n"
                                           << false << true
                                           << L{"\x02"
                                                "7\r\n",
                                                "\x02"
                                                "8\r\n"};
    QTest::newRow("escaped brace is no field")
        << "\\x7Bcounter}" << false << true << L{"{counter}"};
    QTest::newRow("escape cut by a field stays typed")
        << "\\x4{counter}1" << false << true << L{"\\x401", "\\x411"};
}

void TestSendTemplate::sends() {
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(bool, escapes);
    QFETCH(QList<QByteArray>, sends);
    const SendTemplate tpl = Make(text, hex, escapes);
    SendTemplate::Counters counters;
    QRandomGenerator random(1);
    for (const QByteArray& expected : sends)
        QCOMPARE(tpl.Next(counters, kNow, random).toHex(' '), expected.toHex(' '));
}

void TestSendTemplate::randomFields() {
    SendTemplate::Counters counters;
    QRandomGenerator random(42);
    const SendTemplate digits = Make(QStringLiteral("<{digits:6}>"), false);
    QVERIFY(digits.HasFields());
    QSet<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        const QByteArray sent = digits.Next(counters, kNow, random);
        QCOMPARE(sent.size(), 8);
        QVERIFY(sent.startsWith('<') && sent.endsWith('>'));
        for (const char c : sent.mid(1, 6))
            QVERIFY2(c >= '0' && c <= '9', sent.constData());
        seen.insert(sent);
    }
    QVERIFY(seen.size() > 40);
    // Random bytes are bytes in both modes: every value can come.
    for (const bool hex : {false, true}) {
        const SendTemplate bytes = Make(QStringLiteral("{random:4}"), hex);
        QSet<int> values;
        for (int i = 0; i < 2000; ++i) {
            const QByteArray sent = bytes.Next(counters, kNow, random);
            QCOMPARE(sent.size(), 4);
            for (const char c : sent)
                values.insert(static_cast<unsigned char>(c));
        }
        QCOMPARE(values.size(), 256);
    }
    QVERIFY(Make(QStringLiteral("{random}"), false).Next(counters, kNow, random).size() == 1);
    QVERIFY(!Make(QStringLiteral("{random:x}"), false).HasFields());
}

void TestSendTemplate::countersAreKeptBySpelling() {
    // A window's counters carry from one click to the next (a new template
    // of the same text), and another spelling starts at its own start.
    SendTemplate::Counters counters;
    QRandomGenerator random(1);
    QCOMPARE(Make(QStringLiteral("{counter:start=3}"), false).Next(counters, kNow, random),
             QByteArray("3"));
    QCOMPARE(Make(QStringLiteral("x{counter:start=3}"), false).Next(counters, kNow, random),
             QByteArray("x4"));
    QCOMPARE(Make(QStringLiteral("{counter:start=3,step=2}"), false).Next(counters, kNow, random),
             QByteArray("3"));
    QCOMPARE(Make(QStringLiteral("{counter:start=3,step=2}"), false).CounterKeys(),
             QStringList{QStringLiteral("counter:start=3,step=2")});
}

QTEST_GUILESS_MAIN(TestSendTemplate)
#include "tst_sendtemplate.moc"
