#include "platform/logmemo.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QtTest>

namespace {

QStringList AllLines(const platform::LogMemo& memo) {
    QStringList lines;
    for (qsizetype i = 0; i < memo.LineCount(); ++i)
        lines << memo.Line(i);
    return lines;
}

// Whether any pixel in the rectangle differs from the colour.
bool HasInk(const QImage& image, const QRect& area, const QColor& background) {
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (image.pixelColor(x, y) != background)
                return true;
        }
    }
    return false;
}

} // namespace

class TestLogMemo : public QObject {
    Q_OBJECT
private slots:
    void lineBreaksStartLines_data();
    void lineBreaksStartLines();
    void linesKeepEveryCharacter();
    void longAndManyLinesReadBackExactly();
    void textEndsEveryLineWithCrLf();
    void followsTheEndUntilScrolledUp();
    void horizontalRangeCoversTheLongestLine();
    void charactersSitWhereTheTextPutsThem_data();
    void charactersSitWhereTheTextPutsThem();
    void dragSelectsAndCopies();
    void keyboardSelectAllAndCopy();
    void doubleClickSelectsALine();
    void controlPicturesAndLongLinesAreDrawn();
};

void TestLogMemo::lineBreaksStartLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("plain") << "abc" << QStringList{"abc"};
    QTest::newRow("empty") << "" << QStringList{""};
    QTest::newRow("CR LF") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("LF") << "a\nb" << QStringList{"a", "b"};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
    QTest::newRow("trailing CR LF") << "a\r\n" << QStringList{"a", ""};
    QTest::newRow("only breaks") << "\r\n\r\n" << QStringList{"", "", ""};
}

void TestLogMemo::lineBreaksStartLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    platform::LogMemo memo;
    memo.AppendLine(u"first");
    memo.AppendLine(text);
    QCOMPARE(AllLines(memo), QStringList{"first"} + lines);
}

void TestLogMemo::linesKeepEveryCharacter() {
    // Chinese text, a surrogate pair, control pictures, the replacement
    // character and a tab: stored and read back unchanged.
    const QString line = QStringLiteral("14:03:27 收到数据：{00 }\u2400\u2402x\u2421\uFFFD\t😀end");
    platform::LogMemo memo;
    memo.AppendLine(line);
    QCOMPARE(memo.LineCount(), 1);
    QCOMPARE(memo.Line(0), line);
    QCOMPARE(memo.Line(1), QString());
    QCOMPARE(memo.Line(-1), QString());
}

void TestLogMemo::longAndManyLinesReadBackExactly() {
    // Lines of every size around the storage's 1 MiB blocks: many small ones
    // that fill blocks to their ends, lines larger than a block in between.
    platform::LogLines lines;
    QStringList expected;
    for (int i = 0; i < 30000; ++i) {
        QString line = QStringLiteral("%1:").arg(i) + QString(i % 97, QChar(u'a' + i % 26));
        if (i % 5000 == 4999)
            line += QString(700000, QChar(u'收')); // 2.1 MB of UTF-8
        lines.Append(line);
        expected << line;
    }
    QCOMPARE(lines.Count(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (lines.At(i) != expected[i])
            QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(i)));
    }
}

void TestLogMemo::textEndsEveryLineWithCrLf() {
    platform::LogMemo memo;
    QCOMPARE(memo.Text(), QString());
    memo.AppendLine(u"a\nb");
    memo.AppendLine(u"c");
    QCOMPARE(memo.Text(), QStringLiteral("a\r\nb\r\nc\r\n"));
}

void TestLogMemo::followsTheEndUntilScrolledUp() {
    platform::LogMemo memo;
    memo.resize(300, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QScrollBar* bar = memo.verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        memo.AppendLine(QString::number(i));
    // Lines appended in one go are scrolled to once.
    QTRY_VERIFY(bar->maximum() > 100);
    QCOMPARE(bar->maximum(), 200 - bar->pageStep());
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled up by the user: new lines leave the view where it is.
    bar->setValue(10);
    for (int i = 0; i < 50; ++i)
        memo.AppendLine(u"more");
    QTRY_COMPARE(bar->maximum(), 250 - bar->pageStep());
    QCOMPARE(bar->value(), 10);

    // Back at the end: it follows again.
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    memo.AppendLine(u"last");
    QTRY_COMPARE(bar->maximum(), 251 - bar->pageStep());
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogMemo::horizontalRangeCoversTheLongestLine() {
    platform::LogMemo memo;
    memo.resize(200, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine(u"short");
    QTRY_COMPARE(memo.LineCount(), 1);
    QTRY_COMPARE(memo.horizontalScrollBar()->maximum(), 0);
    const QString wide = QString(300, u'x') + QStringLiteral("收到");
    memo.AppendLine(wide);
    const int needed = QFontMetrics(memo.font()).horizontalAdvance(wide);
    QTRY_VERIFY(memo.horizontalScrollBar()->maximum() >= needed - memo.viewport()->width());
}

void TestLogMemo::charactersSitWhereTheTextPutsThem_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("common ideographs") << QStringLiteral("一丁七万丈三上下中国收到数据龟龥");
    QTest::newRow("rare and compatibility ideographs") << QStringLiteral("㐀㐁䶵豈更車賈");
    QTest::newRow("mixed with Latin, digits and punctuation")
        << QStringLiteral("收到 abc 123，汉字（GBK）mWi。");
    QTest::newRow("Greek, Cyrillic, kana, full-width Latin")
        << QStringLiteral("αβγДЖЯあアヴＡＢＣ");
    QTest::newRow("accented Latin and combining marks") << QStringLiteral("āáǎà e\u0301 ü");
}

// The log measures characters one by one (ideographs once for all); the
// caret and selection positions must still match the drawn text.
void TestLogMemo::charactersSitWhereTheTextPutsThem() {
    QFETCH(QString, text);
    platform::LogMemo memo;
    memo.resize(900, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine(text);
    QTRY_COMPARE(memo.LineCount(), 1);
    const QFontMetricsF metrics(memo.font());
    const qreal left = memo.CharacterPoint(0, 0).x();
    for (qsizetype column = 1; column <= text.size(); ++column) {
        if (column < text.size() && text.at(column).isMark())
            continue; // inside a character
        const qreal expected = metrics.horizontalAdvance(text.left(column));
        const qreal actual = memo.CharacterPoint(0, column).x() - left;
        QVERIFY2(qAbs(actual - expected) <= 1.0,
                 qPrintable(QStringLiteral("column %1: %2 instead of %3")
                                .arg(column)
                                .arg(actual)
                                .arg(expected)));
    }
}

void TestLogMemo::dragSelectsAndCopies() {
    platform::LogMemo memo;
    memo.resize(400, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine(u"abcdef");
    memo.AppendLine(u"ghijkl");
    memo.AppendLine(u"mnopqr");
    QTRY_COMPARE(memo.verticalScrollBar()->value(), 0);

    // From "c" of the first line to "j" of the second: the selection takes
    // "cdef", the line break and "ghi".
    const QPoint from = (memo.CharacterPoint(0, 2) + QPointF(1, 0)).toPoint();
    const QPoint to = (memo.CharacterPoint(1, 3) + QPointF(1, 0)).toPoint();
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, memo.viewport()->mapToGlobal(to), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &move);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(memo.SelectedText(), QStringLiteral("cdef\nghi"));

    QApplication::clipboard()->clear();
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("cdef\nghi"));

    // A click without a drag leaves nothing selected, and copying then
    // leaves the clipboard alone.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, from);
    QVERIFY(!memo.HasSelection());
    memo.Copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("cdef\nghi"));
}

void TestLogMemo::keyboardSelectAllAndCopy() {
    platform::LogMemo memo;
    memo.AppendLine(u"one\r\ntwo");
    memo.AppendLine(u"收到");
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(memo.SelectedText(), QStringLiteral("one\ntwo\n收到"));
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("one\ntwo\n收到"));
}

void TestLogMemo::doubleClickSelectsALine() {
    platform::LogMemo memo;
    memo.resize(400, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine(u"first line");
    memo.AppendLine(u"second line");
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QCOMPARE(memo.SelectedText(), QStringLiteral("first line"));
}

void TestLogMemo::controlPicturesAndLongLinesAreDrawn() {
    platform::LogMemo memo;
    memo.resize(300, 100);
    QPalette colours = memo.palette();
    colours.setColor(QPalette::Base, Qt::white);
    memo.setPalette(colours);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // A line of nothing but a control picture, and a line of 200,000
    // characters whose end is scrolled into view.
    memo.AppendLine(u"\u2400");
    memo.AppendLine(QString(200000, u'-') + QStringLiteral("END"));
    QTRY_VERIFY(memo.horizontalScrollBar()->maximum() > 0);
    const QRect firstRow(0, 0, 40, QFontMetrics(memo.font()).height());
    QVERIFY(HasInk(memo.viewport()->grab().toImage(), firstRow, Qt::white));

    memo.horizontalScrollBar()->setValue(memo.horizontalScrollBar()->maximum());
    const QImage end = memo.viewport()->grab().toImage();
    // Nothing is left of the first line there; the long line's end is drawn.
    QVERIFY(!HasInk(end, firstRow, Qt::white));
    const int row = QFontMetrics(memo.font()).height();
    QVERIFY(HasInk(end, QRect(0, row, end.width(), row + 4), Qt::white));
}

QTEST_MAIN(TestLogMemo)
#include "tst_logmemo.moc"
