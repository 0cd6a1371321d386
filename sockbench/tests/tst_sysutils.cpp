/*
 * Pins down the conversions between text and numbers, times and code-page bytes, mostly at their
 * edges. The two integer tests are table-driven: each _data slot fills rows, and the slot of the
 * same name runs once per row and reads them with QFETCH, so column names and types must agree in
 * both. The remaining tests call the conversions directly and share no state.
 */
#include "platform/exceptions.h"
#include "platform/sysutils.h"

#include <QRegularExpression>
#include <QtTest>

#include <limits>

class TestSysUtils : public QObject {
    Q_OBJECT
private slots:
    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRejects_data();
    void strToIntRejects();
    void timeTextsCarryNoTimeZone();
    void codePageRoundTrip();
    void codePageDecodesEveryByte();
};

void TestSysUtils::strToIntAccepts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("port") << "60000" << 60000;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading blanks") << "  12" << 12;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("minus") << "-5" << -5;
    QTest::newRow("leading zeros") << "000080" << 80;
    QTest::newRow("int max") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("int min") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("dollar hex") << "$FF" << 255;
    QTest::newRow("0x hex") << "0x1f90" << 8080;
    // All 32 bits may be used in hex and are read as a signed int, so $FFFFFFFF is -1; one digit
    // more, $100000000, is in the reject table.
    QTest::newRow("hex all bits") << "$FFFFFFFF" << -1;
    // The conversion knows no port range, so a caller that needs one has to check it separately.
    QTest::newRow("above 65535 is still a number") << "70000" << 70000;
}

void TestSysUtils::strToIntAccepts() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(platform::StrToInt(text), value);
}

void TestSysUtils::strToIntRejects_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " ";
    QTest::newRow("ends in a letter") << "6000a";
    QTest::newRow("trailing blank") << "12 ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("decimal point") << "1.5";
    QTest::newRow("exponent") << "1e3";
    QTest::newRow("above int max") << "2147483648";
    QTest::newRow("below int min") << "-2147483649";
    QTest::newRow("hex above 32 bits") << "$100000000";
    QTest::newRow("0x without digits") << "0x";
    // QChar::isDigit accepts these characters as digits, so a parser relying on it would let them
    // through.
    QTest::newRow("full-width digits") << QStringLiteral("６０");
    QTest::newRow("inner blank") << "60 000";
}

void TestSysUtils::strToIntRejects() {
    QFETCH(QString, text);
    try {
        platform::StrToInt(text);
        // Reached only when nothing was thrown. The message checked below must quote the input
        // unchanged, blanks included: '12 ' keeps its trailing blank.
        QFAIL("no conversion error");
    } catch (const platform::EConvertError& e) {
        QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

void TestSysUtils::timeTextsCarryNoTimeZone() {
    const QDateTime when(QDate(2024, 3, 9), QTime(14, 3, 27));
    const QString time = platform::TimeToStr(when.time());
    // Either a 24-hour or a 12-hour clock is accepted.
    QVERIFY2(time.contains(QLatin1String("14:03:27")) || time.contains(QLatin1String("2:03:27")),
             qPrintable(time));
    // Three capitals in a row are needed for a match, so AM or PM passes while a zone such as CET
    // fails.
    QVERIFY2(!time.contains(QRegularExpression(QStringLiteral("[A-Z]{3,}|UTC|GMT"))),
             qPrintable(time));
    const QString both = platform::DateTimeToStr(when);
    QVERIFY2(both.endsWith(u' ' + time), qPrintable(both));
    // Neither 2024, month 3 nor 14:03:27 contains a 9, so it can only be the day.
    QVERIFY2(both.contains(QLatin1String("9")), qPrintable(both));
}

void TestSysUtils::codePageRoundTrip() {
    const QString text = QStringLiteral("收到数据：abc 宋体");
    const QByteArray bytes = platform::ToCodePage(text);
    // Two bytes for each of the seven full-width characters, one for each of
    // the four others.
    QCOMPARE(bytes.size(), 7 * 2 + 4);
    // Another double-byte encoding could also give 18 bytes; the first character's bytes tell them
    // apart.
    QCOMPARE(bytes.left(2), QByteArray("\xCA\xD5"));
    QCOMPARE(platform::FromCodePage(bytes), text);
}

void TestSysUtils::codePageDecodesEveryByte() {
    // A NUL keeps its place.
    const QString withNul = platform::FromCodePage(QByteArray("A\0B", 3));
    // The length 3 is passed explicitly above because a plain C string would end at the NUL.
    QCOMPARE(withNul.size(), 3);
    QCOMPARE(withNul.at(1), QChar(0));
    QCOMPARE(withNul.at(2), QChar(u'B'));
    // An invalid pair loses nothing after it.
    const QString invalid = platform::FromCodePage(QByteArray("\x81\x7f", 2) + "xyz");
    // 7F cannot be the second half of a pair, so it must survive as a character of its own; what
    // 81 turns into is left open.
    QVERIFY2(invalid.endsWith(QLatin1String("\x7fxyz")), qPrintable(invalid));
    // A first byte of a pair at the very end is shown, not swallowed.
    const QString unfinished = platform::FromCodePage(QByteArray("ab\x81", 3));
    QCOMPARE(unfinished.size(), 3);
    QCOMPARE(unfinished.left(2), QStringLiteral("ab"));
    // Every single byte value gives exactly one character.
    for (int value = 0; value < 256; ++value) {
        const QByteArray one(1, static_cast<char>(value));
        QVERIFY2(platform::FromCodePage(one).size() == 1, qPrintable(QString::number(value)));
        if (value < 0x80)
            QCOMPARE(platform::FromCodePage(one).at(0), QChar(value));
    }
    // Text that ends in a full pair is unchanged by the completion.
    QCOMPARE(platform::FromCodePage(QByteArray("\xCA\xD5", 2)), QStringLiteral("收"));
    // QString compares null and empty as equal, so either result passes.
    QCOMPARE(platform::FromCodePage(QByteArray()), QString());
}

QTEST_MAIN(TestSysUtils)
#include "tst_sysutils.moc"
