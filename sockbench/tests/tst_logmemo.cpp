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

QStringList AllLines(const platform::LogLines& lines) {
    QStringList all;
    for (qsizetype i = 0; i < lines.Count(); ++i)
        all << lines.At(i);
    return all;
}

QString Note(qint64 lines, qint64 bytes) {
    return QStringLiteral("日志已满，丢弃了最早的%1行（%2字节）").arg(lines).arg(bytes);
}

// The lines a log bounded to maxLines and maxBytes keeps of those added:
// the newest that fit, counted from the last one back.
QStringList Newest(const QStringList& added, qsizetype maxLines, qsizetype maxBytes) {
    QStringList kept;
    qsizetype bytes = 0;
    for (qsizetype i = added.size() - 1; i >= 0; --i) {
        bytes += added[i].toUtf8().size();
        if (kept.size() == maxLines || (bytes > maxBytes && !kept.isEmpty()))
            break;
        kept.prepend(added[i]);
    }
    return kept;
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

    // The bounds of what the log keeps.
    void boundsKeepTheLastLines_data();
    void boundsKeepTheLastLines();
    void aLineLongerThanTheBoundKeepsItsEnd_data();
    void aLineLongerThanTheBoundKeepsItsEnd();
    void droppingAcrossBlocksKeepsEveryLineExact();
    void offsetsCountTheNoteAndTheLinesKept();
    void viewAndSelectionStayOnTheirLinesWhenOlderOnesGo();
    void horizontalRangeFollowsTheWidestLineKept();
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

void TestLogMemo::boundsKeepTheLastLines_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QStringList>("shown");
    QStringList numbered;
    for (int i = 0; i < 12; ++i)
        numbered << QStringLiteral("line %1").arg(i);
    QTest::newRow("within both bounds")
        << QStringList{"a", "b", "c"} << 5 << 100 << QStringList{"a", "b", "c"};
    QTest::newRow("line bound") << numbered << 5 << 1000
                                << QStringList{Note(7, 42), "line 7",  "line 8",
                                               "line 9",    "line 10", "line 11"};
    // Three bytes for every Chinese character.
    QTest::newRow("byte bound, Chinese text")
        << QStringList{"收到一", "收到二", "收到三", "abc"} << 10 << 20
        << QStringList{Note(2, 18), "收到三", "abc"};
    QTest::newRow("a bound of exactly the bytes kept")
        << QStringList{"收到一", "收到二", "收到三", "abc"} << 10 << 21
        << QStringList{Note(1, 9), "收到二", "收到三", "abc"};
    QTest::newRow("empty lines are lines")
        << QStringList(10, QString()) << 3 << 100 << QStringList{Note(7, 0), "", "", ""};
    QTest::newRow("one line at a time")
        << QStringList{"x", "y", "z"} << 1 << 100 << QStringList{Note(2, 2), "z"};
}

// Bounds set first, or lowered once the lines are in: the same lines stay,
// below one note.
void TestLogMemo::boundsKeepTheLastLines() {
    QFETCH(QStringList, added);
    QFETCH(int, maxLines);
    QFETCH(int, maxBytes);
    QFETCH(QStringList, shown);
    for (const bool lowered : {false, true}) {
        platform::LogLines lines;
        if (!lowered)
            lines.SetLimits(maxLines, maxBytes);
        for (const QString& line : added) {
            lines.Append(line);
            QVERIFY(lines.Count() - (lines.HasNote() ? 1 : 0) <= (lowered ? 100000 : maxLines));
            QVERIFY(lines.KeptBytes() <= (lowered ? qsizetype(64) << 20 : maxBytes));
        }
        if (lowered)
            lines.SetLimits(maxLines, maxBytes);
        QCOMPARE(AllLines(lines), shown);
        QCOMPARE(lines.MaxLines(), qsizetype(maxLines));
        QCOMPARE(lines.MaxBytes(), qsizetype(maxBytes));
    }
}

void TestLogMemo::aLineLongerThanTheBoundKeepsItsEnd_data() {
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<bool>("lowered"); // the bound lowered once the line is in
    // The line's characters take 1, 2, 3 and 4 bytes, so the bounds cut at
    // every place within a character.
    for (int bytes = 4; bytes <= 13; ++bytes) {
        QTest::addRow("%d bytes", bytes) << bytes << false;
        QTest::addRow("%d bytes, lowered", bytes) << bytes << true;
    }
}

void TestLogMemo::aLineLongerThanTheBoundKeepsItsEnd() {
    QFETCH(int, maxBytes);
    QFETCH(bool, lowered);
    const QString line = QStringLiteral("xaé收😀aé收😀aé收😀"); // 31 bytes
    // The longest end of the line, in whole characters, within the bound.
    QString end;
    for (qsizetype from = line.size() - 1; from >= 0; --from) {
        if (line[from].isLowSurrogate())
            continue;
        if (line.mid(from).toUtf8().size() > maxBytes)
            break;
        end = line.mid(from);
    }
    QVERIFY(!end.isEmpty());

    platform::LogLines lines;
    if (!lowered)
        lines.SetLimits(10, maxBytes);
    lines.Append(u"older");
    lines.Append(line);
    if (lowered)
        lines.SetLimits(10, maxBytes);
    const qint64 cut = line.toUtf8().size() - end.toUtf8().size();
    QCOMPARE(AllLines(lines), (QStringList{Note(1, 5 + cut), end}));
    QCOMPARE(lines.KeptBytes(), end.toUtf8().size());
    QCOMPARE(lines.Length(1), end.size());
    QCOMPARE(lines.Size(), lines.At(0).size() + 1 + end.size());
}

void TestLogMemo::droppingAcrossBlocksKeepsEveryLineExact() {
    // Lines of every size around the storage's 1 MiB blocks, lines larger
    // than a block in between, dropped within bounds of 7,000 lines and
    // 5 MiB: blocks are given back while lines of later blocks stay.
    constexpr qsizetype kMaxLines = 7000;
    constexpr qsizetype kMaxBytes = qsizetype(5) << 20;
    platform::LogLines lines;
    lines.SetLimits(kMaxLines, kMaxBytes);
    QStringList added;
    qint64 bytes = 0;
    for (int i = 0; i < 30000; ++i) {
        QString line = QStringLiteral("%1:").arg(i) + QString(i % 97, QChar(u'a' + i % 26));
        if (i % 5000 == 4999)
            line += QString(700000, QChar(u'收')); // 2.1 MB of UTF-8
        lines.Append(line);
        added << line;
        bytes += line.toUtf8().size();
        if (lines.Count() - 1 > kMaxLines || lines.KeptBytes() > kMaxBytes)
            QFAIL(qPrintable(QStringLiteral("over the bounds after line %1").arg(i)));
    }
    const QStringList kept = Newest(added, kMaxLines, kMaxBytes);
    QCOMPARE(lines.Count(), kept.size() + 1);
    const qsizetype dropped = added.size() - kept.size();
    QCOMPARE(lines.DroppedLines(), dropped);
    QCOMPARE(lines.At(0), Note(dropped, bytes - kept.join(QString()).toUtf8().size()));
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (lines.At(i + 1) != kept[i])
            QFAIL(qPrintable(QStringLiteral("kept line %1 differs").arg(i)));
    }
    lines.Clear();
    QCOMPARE(lines.Count(), 0);
    QVERIFY(!lines.HasNote());
    lines.Append(u"again");
    QCOMPARE(AllLines(lines), QStringList{"again"});
}

// The accessibility interface's offsets: the note, then the lines kept,
// joined by LF, also as the note grows longer.
void TestLogMemo::offsetsCountTheNoteAndTheLinesKept() {
    platform::LogMemo memo;
    memo.SetLimits(4, 1000);
    const QStringList added{"a1", "收到2", "😀3", "", "end5", "x6"};
    for (int round = 0; round < 2; ++round) {
        for (const QString& line : added)
            memo.AppendLine(line);
        const QStringList lines = AllLines(memo);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], Note(round == 0 ? 2 : 8, round == 0 ? 9 : 29));
        const QString joined = lines.join(u'\n');
        QCOMPARE(memo.CharacterCount(), joined.size());
        QCOMPARE(memo.TextRange(0, memo.CharacterCount()), joined);
        qsizetype start = 0;
        for (qsizetype line = 0; line < lines.size(); ++line) {
            for (qsizetype column = 0; column <= lines[line].size(); ++column) {
                QCOMPARE(memo.Offset(line, column), start + column);
                QCOMPARE(memo.LineColumn(start + column), std::make_pair(line, column));
            }
            start += lines[line].size() + 1;
        }
    }
}

void TestLogMemo::viewAndSelectionStayOnTheirLinesWhenOlderOnesGo() {
    platform::LogMemo memo;
    memo.resize(300, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetLimits(100, 100000);
    QScrollBar* bar = memo.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        memo.AppendLine(QString::number(i));
    QTRY_COMPARE(bar->maximum(), 100 - bar->pageStep());
    memo.Select(memo.Offset(60, 0), memo.Offset(60, 2));
    QCOMPARE(memo.SelectedText(), QStringLiteral("60"));
    bar->setValue(50);

    // Thirty lines dropped, the note on top: the view still starts at the
    // line "50", the selection is still "60".
    for (int i = 100; i < 130; ++i)
        memo.AppendLine(QString::number(i));
    QCOMPARE(memo.Line(0), Note(30, 50));
    QTRY_COMPARE(bar->maximum(), 101 - bar->pageStep());
    QCOMPARE(memo.Line(bar->value()), QStringLiteral("50"));
    QCOMPARE(memo.SelectedText(), QStringLiteral("60"));

    // A selection whose start goes keeps what is left of it.
    memo.Select(memo.Offset(memo.LineCount() - 1, 0), memo.Offset(1, 1));
    memo.AppendLine(u"130");
    QCOMPARE(memo.Line(1), QStringLiteral("31"));
    QVERIFY(memo.SelectedText().startsWith(QStringLiteral("31\n32\n")));
    QVERIFY(memo.SelectedText().endsWith(QStringLiteral("\n128\n")));
    // Once the view's top line goes, the view shows the top of the log; once
    // the whole selection goes, nothing is selected.
    for (int i = 131; i < 230; ++i)
        memo.AppendLine(QString::number(i));
    QTRY_COMPARE(bar->value(), 0);
    QVERIFY(!memo.HasSelection());
}

void TestLogMemo::horizontalRangeFollowsTheWidestLineKept() {
    platform::LogMemo memo;
    memo.resize(500, 120);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.SetLimits(3, 100000);
    memo.AppendLine(QString(300, u'x'));
    QTRY_VERIFY(memo.horizontalScrollBar()->maximum() > 0);
    for (int i = 0; i < 3; ++i)
        memo.AppendLine(u"short");
    QCOMPARE(memo.Line(0), Note(1, 300));
    QTRY_COMPARE(memo.horizontalScrollBar()->maximum(), 0);
}

QTEST_MAIN(TestLogMemo)
#include "tst_logmemo.moc"
