// The receive log's own actions: the context menu, clearing, saving to a file
// (through the save-file seam), keyboard selection and the accessibility
// interface.
#include "logmenu.h"
#include "platform/logmemo.h"
#include "seamrecorder.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Keys pressed in order: key, modifiers.
using Keys = QList<QPair<int, int>>;

// A shown log holding the lines.
struct Log {
    // The size is set before the log is shown, and the pending events are handled before the
    // constructor returns, so a test can click or send keys at once.
    explicit Log(const QStringList& lines) {
        memo.resize(400, 120);
        for (const QString& line : lines)
            memo.AppendLine(line);
        memo.show();
        QApplication::processEvents();
    }
    platform::LogMemo memo;
};

// A file that cannot be opened gives a marker text rather than an empty array, so a comparison
// fails visibly instead of passing for an empty file.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

} // namespace

// The slots ending in _data fill a table, and Qt Test runs the slot of the same name once for each
// row. Each run builds its own Log, so lines and selection do not carry over from one row to the
// next.
class TestLogActions : public QObject {
    Q_OBJECT
private slots:
    void contextMenuOffersTheActions();
    void boundChosenInTheMenu_data();
    void boundChosenInTheMenu();
    void clearEmptiesTheLog();
    void save_data();
    void save();
    void keyboardSelection_data();
    void keyboardSelection();
    void accessibleTextAndSelection();
};

void TestLogActions::contextMenuOffersTheActions() {
    Log log({QStringLiteral("a"), QStringLiteral("b")});
    QStringList texts;
    // Queued before the event is sent, because the texts are compared as soon as sendEvent
    // returns: the lambda has to run while the menu is open. If no menu is up, the list stays
    // empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text();
        }
        // The open menu has to be dismissed from here, as no user is there to do it.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            log.memo.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(log.memo.viewport(), &event);
    QCOMPARE(texts,
             (QStringList{"复制(&C)", "全选(&A)", "清空(&L)", "保存为文件(&S)…", "日志上限(&M)"}));
}

void TestLogActions::boundChosenInTheMenu_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("added"); // lines of 1,024 bytes each
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<int>("kept");
    QTest::newRow("1000 lines") << "1000行" << 1500 << QStringList{"1000行", "64 MB"} << 1000;
    // 4 MB is 4 * 1024 * 1024 bytes, which holds 4096 lines of 1,024 bytes, so 904 of the 5000
    // lines go. The line bound is far off and plays no part. In the row above it is the other way
    // round: 1500 lines are about 1.5 MB, and only the line bound drops anything.
    QTest::newRow("4 MB of text") << "4 MB" << 5000 << QStringList{"100000行", "4 MB"} << 4096;
    // Neither bound is reached, so nothing is dropped and no note may appear.
    QTest::newRow("1000000 lines")
        << "1000000行" << 300 << QStringList{"1000000行", "64 MB"} << 300;
}

// The bounds are chosen in the log's own menu; the log then keeps the last
// lines within them, below a note saying what was dropped, and the note is
// part of what is copied and saved. Clearing takes the note too and keeps
// the bounds.
void TestLogActions::boundChosenInTheMenu() {
    QFETCH(QString, choice);
    QFETCH(int, added);
    QFETCH(QStringList, ticked);
    QFETCH(int, kept);
    Log log({});
    // The menu has one tick for the line bound and one for the size bound. Choosing from one group
    // must leave the tick of the other where it was.
    QCOMPARE(TickedBounds(log.memo), (QStringList{"100000行", "64 MB"}));
    QVERIFY(ChooseBound(log.memo, choice));
    QCOMPARE(TickedBounds(log.memo), ticked);
    // Five digits, a colon and 1018 letters make 1,024 characters, all ASCII, so the size in UTF-8
    // is 1,024 bytes too. The number in front shows later which lines were kept.
    for (int i = 0; i < added; ++i)
        log.memo.AppendLine(QStringLiteral("%1:").arg(i, 5, 10, QChar(u'0')) + QString(1018, u'x'));
    const int dropped = added - kept;
    // The note counts as a line of its own: 1500 lines with a bound of 1000 give a LineCount of
    // 1001.
    QCOMPARE(log.memo.LineCount(), kept + (dropped > 0 ? 1 : 0));
    if (dropped > 0) {
        // The note gives the total over all drops, not just the latest one: 500 lines and 512000
        // bytes in the first row.
        QCOMPARE(log.memo.Line(0), QStringLiteral("日志已满，丢弃了最早的%1行（%2字节）")
                                       .arg(dropped)
                                       .arg(dropped * 1024));
    }
    // Lines are numbered from 0, so the first one kept carries the number of lines dropped. With
    // 500 dropped, 00000 to 00499 are gone and 00500 comes first, right below the note.
    QVERIFY(log.memo.Line(dropped > 0 ? 1 : 0)
                .startsWith(QStringLiteral("%1:").arg(dropped, 5, 10, QChar(u'0'))));
    QVERIFY(log.memo.Line(log.memo.LineCount() - 1)
                .startsWith(QStringLiteral("%1:").arg(added - 1, 5, 10, QChar(u'0'))));

    log.memo.SelectAll();
    QCOMPARE(log.memo.SelectedText().section(u'\n', 0, 0), log.memo.Line(0));
    QTemporaryDir dir;
    SeamRecorder seams;
    seams.savePath = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(log.memo.SaveToFile());
    const QByteArray saved = ReadFile(seams.savePath);
    // Every line ends in a newline in the file, the last one included, so newlines and lines are
    // equal in number.
    QCOMPARE(saved.count('\n'), log.memo.LineCount());
    QCOMPARE(saved.left(saved.indexOf('\n')), log.memo.Line(0).toUtf8());

    log.memo.Clear();
    QCOMPARE(log.memo.LineCount(), 0);
    // Had the old note or the count of dropped lines survived clearing, this line would not stand
    // alone at index 0.
    log.memo.AppendLine(u"after");
    QCOMPARE(log.memo.LineCount(), 1);
    QCOMPARE(log.memo.Line(0), QStringLiteral("after"));
    QCOMPARE(TickedBounds(log.memo), ticked);
}

void TestLogActions::clearEmptiesTheLog() {
    Log log({QStringLiteral("one"), QStringLiteral("two")});
    // Everything is selected first, so the check below shows that clearing drops a selection that
    // reached over the removed text.
    log.memo.SelectAll();
    log.memo.Clear();
    QCOMPARE(log.memo.LineCount(), 0);
    QVERIFY(!log.memo.HasSelection());
    QCOMPARE(log.memo.CharacterCount(), 0);
    // The log takes lines again as before.
    log.memo.AppendLine(QStringLiteral("three"));
    QCOMPARE(log.memo.LineCount(), 1);
    QCOMPARE(log.memo.Line(0), QStringLiteral("three"));
}

void TestLogActions::save_data() {
    QTest::addColumn<QString>("target"); // relative to a fresh temporary directory
    QTest::addColumn<bool>("written");
    QTest::newRow("new file") << "log.txt" << true;
    QTest::newRow("over an existing file") << "existing.txt" << true;
    // save() turns the empty target into an empty path, which stands for a dialog closed without a
    // choice.
    QTest::newRow("cancelled") << "" << false;
    QTest::newRow("directory that does not exist") << "missing/log.txt" << false;
    QTest::newRow("directory that is a file") << "existing.txt/log.txt" << false;
    QTest::newRow("the path is a directory") << "sub" << false;
}

void TestLogActions::save() {
    QFETCH(QString, target);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString existing = dir.filePath(QStringLiteral("existing.txt"));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("before\n");
    }
    // The lines mix Chinese and ASCII text, an empty line, a tab and symbols outside ASCII, so a
    // wrong encoding or a skipped empty line shows up in the saved bytes.
    const QStringList lines{QStringLiteral("12:00:00 收到数据：中文 text"),
                            QStringLiteral("12:00:01 发送数据：{41 42 }AB[1次]"), QString(),
                            QStringLiteral("tab\there ␀ �")};
    Log log(lines);

    SeamRecorder seams;
    const QString path = target.isEmpty() ? QString() : dir.filePath(target);
    seams.savePath = path;

    QCOMPARE(log.memo.SaveToFile(), written);
    QCOMPARE(seams.fileDialogs, QStringList{"保存为文件"});
    // Nothing of the log is lost, whatever happened.
    QCOMPARE(log.memo.LineCount(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(log.memo.Line(i), lines[i]);
    if (written) {
        // The whole file is compared, so for the existing file this also shows that its old
        // content was replaced and not added to.
        QCOMPARE(ReadFile(path), (lines.join(u'\n') + u'\n').toUtf8());
        QVERIFY(seams.boxes.isEmpty());
    } else if (target.isEmpty()) {
        // Cancelling returns false just as a failure does, but it is no error, so no message may
        // appear.
        QVERIFY(seams.boxes.isEmpty());
    } else {
        // The reason is shown, and the file that was there is untouched.
        QCOMPARE(seams.Messages().size(), 1);
        QVERIFY2(seams.Messages()[0].startsWith(QStringLiteral("保存失败: ") + path),
                 qPrintable(seams.Messages()[0]));
        // The text after the first line must hold a reason. Its wording is left open, as it may
        // differ between systems.
        QVERIFY(seams.Messages()[0].section(u'\n', 1).size() > 0);
    }
    if (target != u"existing.txt")
        QCOMPARE(ReadFile(existing), QByteArray("before\n"));
}

void TestLogActions::keyboardSelection_data() {
    QTest::addColumn<Keys>("keys"); // key, modifiers
    QTest::addColumn<QString>("selected");
    const int shift = Qt::ShiftModifier;
    const int controlShift = Qt::ShiftModifier | Qt::ControlModifier;
    // The cursor starts after "ab" on line 1 ("abcd").
    QTest::newRow("Shift+Right") << Keys{{Qt::Key_Right, shift}} << "c";
    QTest::newRow("Shift+Left twice") << Keys{{Qt::Key_Left, shift}, {Qt::Key_Left, shift}} << "ab";
    // The first two steps take "c" and "d"; the third crosses to the start of the next line, which
    // adds the line break.
    QTest::newRow("Shift+Right past the line end")
        << Keys{{Qt::Key_Right, shift}, {Qt::Key_Right, shift}, {Qt::Key_Right, shift}} << "cd\n";
    // The cursor keeps its column: from column 2 on "abcd" it goes to column 2 on "efgh", so the
    // rest of one line and the start of the next are selected.
    QTest::newRow("Shift+Down") << Keys{{Qt::Key_Down, shift}} << "cd\nef";
    QTest::newRow("Shift+Up") << Keys{{Qt::Key_Up, shift}} << "23\nab";
    QTest::newRow("Shift+End") << Keys{{Qt::Key_End, shift}} << "cd";
    QTest::newRow("Shift+Home") << Keys{{Qt::Key_Home, shift}} << "ab";
    QTest::newRow("Ctrl+Shift+Home") << Keys{{Qt::Key_Home, controlShift}} << "0123\nab";
    QTest::newRow("Ctrl+Shift+End") << Keys{{Qt::Key_End, controlShift}} << "cd\nefgh\n\nlast";
    // The way down crosses an empty line, yet the cursor lands at column 2 of "last": the column
    // is kept, not cut to the shortest line passed.
    QTest::newRow("Shift+PgDn to the last line")
        << Keys{{Qt::Key_PageDown, shift}} << "cd\nefgh\n\nla";
    QTest::newRow("Shift+PgUp to the first line") << Keys{{Qt::Key_PageUp, shift}} << "23\nab";
    QTest::newRow("there and back selects nothing")
        << Keys{{Qt::Key_Right, shift}, {Qt::Key_Left, shift}} << "";
    // Without Shift the key only moves the cursor, and the selection made before it is given up.
    QTest::newRow("Ctrl+Home drops the selection")
        << Keys{{Qt::Key_Right, shift}, {Qt::Key_Home, int(Qt::ControlModifier)}} << "";
}

void TestLogActions::keyboardSelection() {
    QFETCH(Keys, keys);
    QFETCH(QString, selected);
    Log log({QStringLiteral("0123"), QStringLiteral("abcd"), QStringLiteral("efgh"), QString(),
             QStringLiteral("last")});
    // A click puts the cursor after "ab".
    QTest::mouseClick(log.memo.viewport(), Qt::LeftButton, {},
                      log.memo.CharacterPoint(1, 2).toPoint());
    // The click must leave a bare cursor, because the Shift keys extend from that point.
    QVERIFY(!log.memo.HasSelection());
    // Keys go to the log widget itself, while the click above goes to its viewport, where mouse
    // positions are measured.
    for (const auto& [key, modifiers] : keys)
        QTest::keyClick(&log.memo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(log.memo.SelectedText(), selected);
}

void TestLogActions::accessibleTextAndSelection() {
    Log log({QStringLiteral("first 中文"), QStringLiteral("second")});
    // Qt keeps the interface in its own cache and owns it, so the test does not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&log.memo);
    QVERIFY(accessible);
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);
    QVERIFY(accessible->state().readOnly);
    QVERIFY(accessible->state().multiLine);
    // Offsets run over the whole text, and the line break takes one: "first " covers 0 to 5, the
    // two Chinese characters 6 and 7, the break 8, and "second" 9 to 14. The size is 15.
    const QString all = QStringLiteral("first 中文\nsecond");
    QCOMPARE(text->characterCount(), all.size());
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(accessible->text(QAccessible::Value), all);
    // The end offset is exclusive: 6 to 10 are the two Chinese characters, the break, "s" and "e".
    QCOMPARE(text->text(6, 11), QStringLiteral("中文\nse"));
    // -1 is no valid offset, so values that were never filled in cannot pass the checks.
    int start = -1;
    int end = -1;
    // Offset 12 lies inside "second", so the whole line comes back, from 9 up to 15.
    QCOMPARE(text->textAtOffset(12, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("second"));
    QCOMPARE(start, 9);
    QCOMPARE(end, all.size());
    QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("first"));

    // The selection as the user makes it, and as assistive technology sets it.
    QCOMPARE(text->selectionCount(), 0);
    log.memo.SelectAll();
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, all.size());
    // The first argument is the index of the selection, and the log has just one. Offsets 3 to 11
    // are taken across the line break, and the cursor ends up at 12, the end of the range.
    text->setSelection(0, 3, 12);
    QCOMPARE(log.memo.SelectedText(), QStringLiteral("st 中文\nsec"));
    QCOMPARE(text->cursorPosition(), 12);
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    // Removal through the interface must reach the widget's own selection, not just the count
    // reported above.
    QVERIFY(!log.memo.HasSelection());
}

QTEST_MAIN(TestLogActions)
#include "tst_logactions.moc"
