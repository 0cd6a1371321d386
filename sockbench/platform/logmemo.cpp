/*
 * Shows a log as selectable read-only text: LogLines holds the lines, and painting touches just
 * the rows in view. AppendLine splits and stores text, FollowDrops then corrects what refers to
 * lines by index when old ones went, and a timer gathers the repaints. Code that makes lines_ drop
 * lines must take DroppedNow before and call FollowDrops after. Painting, hit testing and
 * measuring walk a line with the same Width, so that they agree on where a character stands. The
 * selection runs from anchor_ to cursor_ in either direction, and SelectionChanged repaints it and
 * tells assistive technology.
 */
#include "platform/logmemo.h"

#include "platform/logaccessible.h"
#include "platform/logfile.h"
#include "platform/seams.h"

#include <QAccessible>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace platform {

namespace {

// What the context menu offers as bounds: lines, and megabytes of text.
constexpr qsizetype kLineChoices[] = {1000, 10000, LogLines::kDefaultMaxLines, 1000000};
// The default is held in bytes and shifted down to 64 here; the menu shifts the chosen number up
// again.
constexpr qsizetype kTextChoices[] = {4, 16, LogLines::kDefaultMaxBytes >> 20, 256};
// Scrolling and repainting follow new lines at most this often.
constexpr int kRefreshMs = 16;
constexpr qreal kMargin = 3;

constexpr char16_t kFirstPicture = 0x2400;
constexpr char16_t kLastPicture = 0x2421;
// Indexed by the distance from kFirstPicture: U+240A gives 10, "LF". The index is not checked
// where it is used, so the assertion below holds table and range together.
constexpr const char* kPictureNames[] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",
    "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL"};
static_assert(std::size(kPictureNames) == kLastPicture - kFirstPicture + 1);

bool IsPicture(char16_t u) {
    return u >= kFirstPicture && u <= kLastPicture;
}

// Length in code units of the character at i (a surrogate pair counts as one).
qsizetype CharLength(QStringView text, qsizetype i) {
    // An unpaired surrogate counts as one unit, so a walk through the text moves on whatever it
    // holds.
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

} // namespace

LogMemo::LogMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    // A static's initialiser runs once, so the first log made installs the factory for the whole
    // program.
    static const bool accessible = [] {
        QAccessible::installFactory(&LogAccessible::Create);
        return true;
    }();
    Q_UNUSED(accessible);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with a size of its own; the widget's size is kept instead.
    fixed.setPointSizeF(font().pointSizeF());
    setFont(fixed);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    // The log follows new lines while the bar stands at its end. Changes made under
    // updatingScrollBars_ do not count, or a range that grows or shifts would look like the user
    // scrolling away.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!updatingScrollBars_)
            follow_ = value == verticalScrollBar()->maximum();
    });
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &LogMemo::Refresh);
    sinceRefresh_.start();
    // Must come before UpdateScrollBars, which divides the height of the view by lineHeight_.
    MeasureFont();
    UpdateScrollBars();
}

LogMemo::~LogMemo() = default;

// CR, LF and CR LF each end a line, and what follows the last break is added too, even when empty:
// "a\r\nb\n" adds "a", "b" and an empty line.
void LogMemo::AppendLine(QStringView text) {
    // Taken before lines are added, since adding may drop old ones and positions must then be
    // moved by the difference.
    const Dropped before = DroppedNow();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u != u'\r' && u != u'\n')
            continue;
        AddOneLine(text.sliced(start, i - start));
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    AddOneLine(text.sliced(start));
    FollowDrops(before);
    ScheduleRefresh();
}

void LogMemo::AddOneLine(QStringView line) {
    // The sink gets the whole line, before the bound on text can cut it.
    if (lineSink_)
        lineSink_(line);
    lines_.Append(line);
    const qsizetype last = lines_.Count() - 1;
    // A line longer than the bound keeps its end only.
    const qreal width =
        lines_.Length(last) == line.size() ? LineWidth(line) : LineWidth(lines_.At(last));
    // An earlier line no wider than this one can never again be the widest, as it is dropped
    // sooner. What stays has rising numbers and falling widths: 50, 30, 40 leaves 50 and 40, and
    // once the first line is dropped, 40 stands in front.
    while (!widest_.empty() && widest_.back().second <= width)
        widest_.pop_back();
    // Lines are noted by their number since the last Clear, which does not change when older lines
    // go.
    widest_.emplace_back(lines_.Added() - 1, width);
}

// Measures the kept lines anew, for when their widths or the text of the one left changed. This
// walks through the whole log, so adding a line does not use it.
void LogMemo::MeasureLines() {
    widest_.clear();
    const qsizetype first = lines_.HasNote() ? 1 : 0;
    for (qsizetype i = first; i < lines_.Count(); ++i) {
        const qreal width = LineWidth(Line(i));
        while (!widest_.empty() && widest_.back().second <= width)
            widest_.pop_back();
        // The same numbering as in AddOneLine: the index without the note, plus the lines dropped
        // so far.
        widest_.emplace_back(i - first + lines_.DroppedLines(), width);
    }
}

qreal LogMemo::WidestLine() const {
    const qreal kept = widest_.empty() ? 0 : widest_.front().second;
    // The note is measured each time it is asked for: its text changes with every drop, and
    // widest_ does not hold it.
    return lines_.HasNote() ? std::max(kept, LineWidth(lines_.At(0))) : kept;
}

// Finds where a position taken before a drop is now. A position in the note stays there; one in a
// dropped line goes to the start of the first line kept.
LogMemo::Position LogMemo::Moved(Position position, const Dropped& before) const {
    const Dropped now = DroppedNow();
    if (before.note && position.line == 0)
        return {0, std::min(position.column, lines_.Length(0))};
    const qint64 number = position.line - (before.note ? 1 : 0) + before.lines;
    const qsizetype first = now.note ? 1 : 0;
    if (number < now.lines)
        return {first, 0};
    const auto line = static_cast<qsizetype>(number - now.lines) + first;
    // The column is limited because the line itself may have been cut shorter.
    return {line, std::min(position.column, lines_.Length(line))};
}

void LogMemo::FollowDrops(const Dropped& before) {
    const Dropped now = DroppedNow();
    if (now.lines == before.lines && now.note == before.note)
        return;
    // Numbers below the count of dropped lines belong to lines that are gone.
    while (!widest_.empty() && widest_.front().first < now.lines)
        widest_.pop_front();
    // The lines on show stay on show while the user looks at older ones.
    if (!follow_) {
        // Rows move up by the lines dropped, less the row the note takes when it first appears: a
        // first drop of 3 lines shifts the view by 2.
        const qint64 shift = (now.lines - before.lines) - (now.note - before.note);
        QScrollBar* vertical = verticalScrollBar();
        updatingScrollBars_ = true;
        vertical->setValue(static_cast<int>(std::max<qint64>(0, vertical->value() - shift)));
        updatingScrollBars_ = false;
    }
    // Asked before the ends move: both may land on the same spot, and the selection's
    // disappearance has to be reported too.
    const bool selection = HasSelection();
    anchor_ = Moved(anchor_, before);
    cursor_ = Moved(cursor_, before);
    if (selection)
        SelectionChanged();
}

void LogMemo::SetLimits(qsizetype maxLines, qsizetype maxBytes) {
    const Dropped before = DroppedNow();
    lines_.SetLimits(maxLines, maxBytes);
    FollowDrops(before);
    // The one line left may have been cut to its end.
    if (lines_.Count() - (lines_.HasNote() ? 1 : 0) <= 1)
        MeasureLines();
    // Comes last, as the range of the horizontal bar is taken from the widths just brought up to
    // date.
    Refresh();
}

// The running x is needed because a tab's width depends on where it starts.
qreal LogMemo::LineWidth(QStringView text) const {
    qreal x = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = CharLength(text, i);
        x += Width(text, i, length, x, 0);
        i += length;
    }
    return x;
}

// Every line is ended by CR LF, the last one too, so the offsets used by TextRange and
// CharacterCount do not fit this text.
QString LogMemo::Text() const {
    QString text;
    for (qsizetype i = 0; i < LineCount(); ++i)
        text += Line(i) + QStringLiteral("\r\n");
    return text;
}

bool LogMemo::HasSelection() const {
    return anchor_ != cursor_;
}

QString LogMemo::SelectedText() const {
    if (!HasSelection())
        return {};
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    QString text;
    for (qsizetype i = from.line; i <= to.line && i < LineCount(); ++i) {
        const QString line = Line(i);
        const qsizetype begin = i == from.line ? std::min(from.column, line.size()) : 0;
        const qsizetype end = i == to.line ? std::min(to.column, line.size()) : line.size();
        // A break goes before each line but the first, so a selection within one line holds none.
        if (i != from.line)
            text += u'\n';
        text += QStringView(line).sliced(begin, std::max<qsizetype>(0, end - begin));
    }
    return text;
}

void LogMemo::SelectAll() {
    if (LineCount() == 0)
        return;
    anchor_ = {0, 0};
    cursor_ = {LineCount() - 1, Line(LineCount() - 1).size()};
    SelectionChanged();
}

void LogMemo::Copy() const {
    // Without a selection the clipboard keeps what it has.
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void LogMemo::Clear() {
    lines_.Clear();
    widest_.clear();
    anchor_ = cursor_ = {};
    // Ends a drag under way, so that further mouse moves do not select in the emptied log.
    selecting_ = false;
    // A cleared log follows new lines again, even if the user had scrolled up before.
    follow_ = true;
    Refresh();
    SelectionChanged();
}

bool LogMemo::SaveToFile() {
    const QString path = GetSaveFileName(QStringLiteral("保存为文件"), QStringLiteral("log.txt"));
    if (path.isEmpty())
        return false;
    // The lines as they are now; lines arriving while the box below is open
    // are not part of this file.
    QString reason;
    if (WriteLogFile(path, lines_, &reason))
        return true;
    ShowMessage(QStringLiteral("保存失败: %1\n%2").arg(path, reason));
    return false;
}

// Looks from the selection onwards, line by line, then once round from the other end. An
// occurrence found becomes the selection, so calling again goes on to the next one; wrapped tells
// whether the search passed the end. Occurrences across line breaks are not found, since lines are
// searched one at a time.
bool LogMemo::Find(const QString& text, bool backwards, Qt::CaseSensitivity sensitivity,
                   bool* wrapped) {
    if (wrapped)
        *wrapped = false;
    const qsizetype count = LineCount();
    if (text.isEmpty() || count == 0)
        return false;
    const auto found = [&](qsizetype line, qsizetype column, bool round) {
        if (wrapped)
            *wrapped = round;
        anchor_ = {line, column};
        cursor_ = {line, column + text.size()};
        ShowLine(line);
        // Bring the occurrence into view sideways too, a third in from the left.
        const qreal x = CharacterPoint(line, column).x();
        const qreal end = CharacterPoint(line, column + text.size()).x();
        if (x < 0 || end > viewport()->width()) {
            QScrollBar* horizontal = horizontalScrollBar();
            // With the bar at 0, an occurrence at 900 and a view 600 wide, the bar goes to 700 and
            // the occurrence stands at 200.
            horizontal->setValue(horizontal->value() + static_cast<int>(x) -
                                 viewport()->width() / 3);
        }
        SelectionChanged();
        return true;
    };
    if (!backwards) {
        // The later end of the selection, so the occurrence selected now is not found again at
        // once.
        const Position start = std::max(anchor_, cursor_);
        const qsizetype first = std::clamp<qsizetype>(start.line, 0, count - 1);
        for (qsizetype i = first; i < count; ++i) {
            const qsizetype at =
                FindInLine(i, text, i == first ? start.column : 0, false, sensitivity);
            if (at >= 0)
                return found(i, at, false);
        }
        // The starting line is searched again in full, as an occurrence may lie before the column
        // where the search began. This may also be the one already selected.
        for (qsizetype i = 0; i <= first; ++i) {
            const qsizetype at = FindInLine(i, text, 0, false, sensitivity);
            if (at >= 0)
                return found(i, at, true);
        }
        return false;
    }
    const Position start = std::min(anchor_, cursor_);
    const qsizetype first = std::clamp<qsizetype>(start.line, 0, count - 1);
    for (qsizetype i = first; i >= 0; --i) {
        // Nothing starts before column 0. FindInLine would also hand -1 to lastIndexOf, which
        // means the end of the line.
        if (i == first && start.column == 0)
            continue;
        const qsizetype at = FindInLine(i, text, i == first ? start.column : -1, true, sensitivity);
        if (at >= 0)
            return found(i, at, false);
    }
    for (qsizetype i = count - 1; i >= first; --i) {
        const qsizetype at = FindInLine(i, text, -1, true, sensitivity);
        if (at >= 0)
            return found(i, at, true);
    }
    return false;
}

namespace {

char Lower(char c) {
    // ASCII letters alone are changed, so bytes of longer UTF-8 sequences compare as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// An ASCII text in UTF-8 bytes, ignoring the case of ASCII letters: the
// bytes of other characters (0x80 and up) never equal an ASCII byte.
qsizetype IndexOfNoCase(QByteArrayView bytes, QByteArrayView text, qsizetype from) {
    // The text must not be empty; Find turns that away. Comparing one byte first spares most calls
    // of qstrnicmp.
    const char first = Lower(text[0]);
    for (qsizetype i = from; i + text.size() <= bytes.size(); ++i) {
        if (Lower(bytes[i]) == first &&
            qstrnicmp(bytes.data() + i, text.data(), static_cast<size_t>(text.size())) == 0)
            return i;
    }
    return -1;
}

qsizetype LastIndexOfNoCase(QByteArrayView bytes, QByteArrayView text, qsizetype before) {
    const char first = Lower(text[0]);
    // The match must start below before and still fit: in 10 bytes, a text of 3 with before at 10
    // is first tried at 7.
    for (qsizetype i = std::min(before, bytes.size() - text.size() + 1) - 1; i >= 0; --i) {
        if (Lower(bytes[i]) == first &&
            qstrnicmp(bytes.data() + i, text.data(), static_cast<size_t>(text.size())) == 0)
            return i;
    }
    return -1;
}

} // namespace

// Returns the column of an occurrence in one line, or -1. Forwards it starts at column from or
// later; backwards it starts before from, or anywhere when from is negative.
qsizetype LogMemo::FindInLine(qsizetype index, const QString& text, qsizetype from, bool backwards,
                              Qt::CaseSensitivity sensitivity) const {
    // The stored bytes are searched as they are: turning every line into a
    // QString first took most of the time of a search through a full log.
    // A case-blind search of a text with letters beyond ASCII compares
    // characters instead.
    const QByteArrayView bytes = lines_.Utf8At(index);
    // The text is encoded once and kept, as a search calls this for line after line with the same
    // text.
    if (text != searched_) {
        searched_ = text;
        searchedUtf8_ = text.toUtf8();
        searchedAscii_ =
            std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    }
    // The note has no stored bytes and comes out empty here as well, so it is searched through its
    // text.
    if (bytes.isEmpty() || (sensitivity == Qt::CaseInsensitive && !searchedAscii_)) {
        const QString line = Line(index);
        if (!backwards)
            return line.indexOf(text, from, sensitivity);
        // lastIndexOf takes the last start allowed, while from is the first one not allowed.
        return line.lastIndexOf(text, from < 0 ? -1 : from - 1, sensitivity);
    }
    const QByteArray& needle = searchedUtf8_;
    // Columns count UTF-16 code units; bytes are UTF-8.
    const auto byteOf = [&](qsizetype column) {
        // Encodes the part before the column to count its bytes: after two three-byte characters,
        // column 2 is byte 6.
        return QString::fromUtf8(bytes).left(column).toUtf8().size();
    };
    qsizetype at = -1;
    if (!backwards) {
        const qsizetype start = from > 0 ? byteOf(from) : 0;
        at = sensitivity == Qt::CaseSensitive ? bytes.indexOf(needle, start)
                                              : IndexOfNoCase(bytes, needle, start);
    } else {
        const qsizetype before = from < 0 ? bytes.size() : byteOf(from);
        if (sensitivity == Qt::CaseSensitive)
            at = before > 0 ? bytes.first(std::min(bytes.size(), before + needle.size() - 1))
                                  .lastIndexOf(needle)
                            : -1;
        else
            at = LastIndexOfNoCase(bytes, needle, before);
    }
    // A match starts at a whole character, so the bytes before it decode cleanly and their length
    // in UTF-16 units is the column.
    return at < 0 ? -1 : QString::fromUtf8(bytes.first(at)).size();
}

void LogMemo::SetMarked(const QString& text, Qt::CaseSensitivity sensitivity) {
    marked_ = text;
    markedCase_ = sensitivity;
    // Occurrences are looked for when a line is painted, so a repaint is all that is needed.
    viewport()->update();
}

std::vector<std::pair<qsizetype, qsizetype>> LogMemo::MarkedRanges(const QString& text) const {
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    // An empty text would be found everywhere, and the loop below would not move on.
    if (marked_.isEmpty())
        return ranges;
    // Goes on after the end of each occurrence, so ranges rise and do not overlap, as PaintLine
    // needs: "aa" in "aaa" is marked once.
    for (qsizetype at = text.indexOf(marked_, 0, markedCase_); at >= 0;
         at = text.indexOf(marked_, at + marked_.size(), markedCase_))
        ranges.emplace_back(at, at + marked_.size());
    return ranges;
}

qsizetype LogMemo::CharacterCount() const {
    return lines_.Size();
}

qsizetype LogMemo::Offset(qsizetype line, qsizetype column) const {
    const qsizetype count = LineCount();
    if (count == 0)
        return 0;
    // A position outside the log is taken to the nearest one inside it.
    line = std::clamp<qsizetype>(line, 0, count - 1);
    return lines_.Start(line) + std::clamp<qsizetype>(column, 0, lines_.Length(line));
}

std::pair<qsizetype, qsizetype> LogMemo::LineColumn(qsizetype offset) const {
    if (LineCount() == 0 || offset <= 0)
        return {0, 0};
    offset = std::min(offset, lines_.Size());
    const qsizetype line = lines_.IndexAt(offset);
    return {line, offset - lines_.Start(line)};
}

// The text between two offsets, with lines joined by LF as the offsets count them. An end beyond
// the log is taken as its end.
QString LogMemo::TextRange(qsizetype from, qsizetype to) const {
    if (to <= from)
        return {};
    const auto [fromLine, fromColumn] = LineColumn(from);
    const auto [toLine, toColumn] = LineColumn(to);
    QString text;
    for (qsizetype i = fromLine; i <= toLine; ++i) {
        const QString line = Line(i);
        const qsizetype begin = i == fromLine ? fromColumn : 0;
        const qsizetype end = i == toLine ? toColumn : line.size();
        if (i != fromLine)
            text += u'\n';
        text += QStringView(line).sliced(begin, std::max<qsizetype>(0, end - begin));
    }
    return text;
}

std::pair<qsizetype, qsizetype> LogMemo::SelectionOffsets() const {
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    return {Offset(from.line, from.column), Offset(to.line, to.column)};
}

qsizetype LogMemo::CursorOffset() const {
    return Offset(cursor_.line, cursor_.column);
}

// The anchor may lie after the cursor; the order is kept, so a later extension with Shift moves
// the cursor's end.
void LogMemo::Select(qsizetype anchor, qsizetype cursor) {
    const auto [anchorLine, anchorColumn] = LineColumn(anchor);
    const auto [cursorLine, cursorColumn] = LineColumn(cursor);
    anchor_ = {anchorLine, anchorColumn};
    cursor_ = {cursorLine, cursorColumn};
    ShowLine(cursor_.line);
    SelectionChanged();
}

void LogMemo::SelectionChanged() {
    viewport()->update();
    // The offsets are worked out just when assistive technology is listening.
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, 0, 0);
        const auto [from, to] = SelectionOffsets();
        event.setSelection(static_cast<int>(from), static_cast<int>(to));
        event.setCursorPosition(static_cast<int>(CursorOffset()));
        QAccessible::updateAccessibility(&event);
    }
}

void LogMemo::ShowLine(qsizetype line) {
    QScrollBar* vertical = verticalScrollBar();
    const int rows = VisibleRows();
    // Refreshing is put off by the timer, so the bar's range may lag behind the lines and would
    // clip the value set below.
    UpdateScrollBars();
    if (line < vertical->value())
        vertical->setValue(static_cast<int>(line));
    else if (line >= vertical->value() + rows)
        vertical->setValue(static_cast<int>(line - rows + 1));
}

// Moves the cursor end of the selection for a movement key and leaves the anchor. Returns false
// for other keys and for an empty log, so that keyPressEvent can go on with them.
bool LogMemo::ExtendSelection(const QKeyEvent& key) {
    const qsizetype count = LineCount();
    if (count == 0)
        return false;
    const bool control = key.modifiers() & Qt::ControlModifier;
    Position to = cursor_;
    to.line = std::clamp<qsizetype>(to.line, 0, count - 1);
    QString line = Line(to.line);
    to.column = std::min(to.column, line.size());
    switch (key.key()) {
    case Qt::Key_Left:
        // Steps over both halves of a surrogate pair; at the start of a line it goes to the end of
        // the one before.
        if (to.column > 0)
            to.column -= to.column > 1 && line[to.column - 1].isLowSurrogate() ? 2 : 1;
        else if (to.line > 0)
            to = {to.line - 1, Line(to.line - 1).size()};
        break;
    case Qt::Key_Right:
        if (to.column < line.size())
            to.column += CharLength(line, to.column);
        else if (to.line + 1 < count)
            to = {to.line + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const qsizetype step =
            key.key() == Qt::Key_Up || key.key() == Qt::Key_Down ? 1 : VisibleRows();
        const qsizetype sign = key.key() == Qt::Key_Up || key.key() == Qt::Key_PageUp ? -1 : 1;
        to.line = std::clamp<qsizetype>(to.line + sign * step, 0, count - 1);
        // The shorter line's end replaces the column, and the former column is not remembered for
        // the next step.
        to.column = std::min(to.column, Line(to.line).size());
        break;
    }
    case Qt::Key_Home:
        to = control ? Position{0, 0} : Position{to.line, 0};
        break;
    case Qt::Key_End:
        to = control ? Position{count - 1, Line(count - 1).size()} : Position{to.line, line.size()};
        break;
    default:
        return false;
    }
    if (!HasSelection())
        anchor_ = cursor_;
    cursor_ = to;
    ShowLine(cursor_.line);
    SelectionChanged();
    return true;
}

void LogMemo::ScheduleRefresh() {
    // A refresh already waiting will show this line too. Starting the timer again would put it off
    // for as long as lines keep coming.
    if (refreshTimer_.isActive())
        return;
    // A line after a quiet spell is shown without delay, while one 5 ms after the last refresh
    // waits the other 11.
    const qint64 wait = kRefreshMs - sinceRefresh_.elapsed();
    refreshTimer_.start(static_cast<int>(std::clamp<qint64>(wait, 0, kRefreshMs)));
}

void LogMemo::Refresh() {
    sinceRefresh_.restart();
    UpdateScrollBars();
    viewport()->update();
}

int LogMemo::VisibleRows() const {
    const qreal room = viewport()->height() - 2 * kMargin;
    // At least one row even in a view lower than a line, so paging still moves. A height of 206
    // with lines of 16 holds 200 / 16, so 12 whole rows.
    return std::max(1, static_cast<int>(room / lineHeight_));
}

// The vertical bar counts lines, the horizontal one pixels. The vertical maximum is the first line
// that brings the last into view: 100 lines with 12 rows give 88.
void LogMemo::UpdateScrollBars() {
    updatingScrollBars_ = true;
    QScrollBar* vertical = verticalScrollBar();
    const int rows = VisibleRows();
    const qsizetype lastFirst = std::max<qsizetype>(0, LineCount() - rows);
    vertical->setRange(
        0, static_cast<int>(std::min<qsizetype>(lastFirst, std::numeric_limits<int>::max())));
    vertical->setPageStep(rows);
    if (follow_)
        vertical->setValue(vertical->maximum());

    QScrollBar* horizontal = horizontalScrollBar();
    // One column more than the widest line, for the highlight PaintLine draws behind a selected
    // line break.
    const qreal content = WidestLine() + columnWidth_ + 2 * kMargin;
    // Limited before the conversion, as a floating-point value too large for int has no defined
    // result.
    const qreal overflow =
        std::min<qreal>(std::ceil(content) - viewport()->width(), std::numeric_limits<int>::max());
    horizontal->setRange(0, std::max(0, static_cast<int>(overflow)));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(std::max(1, static_cast<int>(columnWidth_ * 2)));
    updatingScrollBars_ = false;
}

namespace {

// A character whose width does not depend on its neighbours: its advance
// comes straight from the font, without laying out a string (which costs ten
// times more; a datagram of random bytes brings thousands of new Chinese
// characters at once).
bool DrawnGlyphByGlyph(char16_t u) {
    const QChar c(u);
    // Marks join the character before them, and half a surrogate pair is no character, so neither
    // has a width of its own here.
    if (c.isMark() || c.isSurrogate())
        return false;
    switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hangul:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
        return true;
    // Other scripts, such as Arabic, may shape a character by its neighbours and are measured as
    // text.
    default:
        return false;
    }
}

constexpr char32_t kRepresentativeIdeograph = U'\u4E00';

// The unified and compatibility ideographs of the basic plane, where a text in
// GBK finds nearly all its characters.
bool IsIdeograph(char32_t code) {
    return (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) ||
           (code >= 0xF900 && code <= 0xFAFF);
}

} // namespace

namespace {
// What a log needs to know of its font, measured once per font: every
// accepted connection's window has a log, and measuring took a tenth of
// making the window.
struct FontMeasures {
    // Advances of characters outside ASCII, filled as they are met and
    // shared by every log with this font: each new window's log would
    // otherwise ask the font engine again for every character it shows.
    QHash<char32_t, qreal> otherAdvance;
    qreal lineHeight = 0;
    qreal ascent = 0;
    qreal tabWidth = 0;
    qreal columnWidth = 0;
    std::array<qreal, 128> asciiAdvance{};
    QFont pictureFont;
    std::array<qreal, std::size(kPictureNames)> pictureWidth{};
};

FontMeasures Measure(const QFont& font) {
    FontMeasures measures;
    const QFontMetricsF metrics(font);
    // Chinese text comes from a fallback font with taller lines.
    QTextLayout layout(QStringLiteral("收到数据 Ag"), font);
    // The sample mixes Chinese and Latin, so the line's ascent and descent cover the fallback font
    // as well.
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    measures.ascent = std::max(metrics.ascent(), line.isValid() ? line.ascent() : 0);
    const qreal descent = std::max(metrics.descent(), line.isValid() ? line.descent() : 0);
    // Whole pixels, so that rows do not start at fractions of one.
    measures.lineHeight = std::ceil(std::max(metrics.lineSpacing(), measures.ascent + descent));

    qreal widest = 0;
    for (int c = 0; c < 128; ++c) {
        const qreal advance = metrics.horizontalAdvance(QChar(c));
        measures.asciiAdvance[static_cast<std::size_t>(c)] = advance;
        // Control characters get an advance in the table but do not count towards the column
        // width.
        if (c >= 0x20 && c < 0x7f)
            widest = std::max(widest, advance);
    }
    measures.tabWidth = 8 * metrics.horizontalAdvance(QChar(u' '));

    measures.pictureFont = font;
    // A font set in pixels reports a point size of -1, so the lower limit also gives such a font a
    // usable size.
    measures.pictureFont.setPointSizeF(std::max<qreal>(5, font.pointSizeF() * 0.7));
    const QFontMetricsF small(measures.pictureFont);
    for (std::size_t i = 0; i < measures.pictureWidth.size(); ++i)
        measures.pictureWidth[i] =
            std::ceil(small.horizontalAdvance(QLatin1String(kPictureNames[i]))) + 6;

    // At least 1, so the column width is never zero.
    measures.columnWidth = std::max(widest, qreal(1));
    return measures;
}

// For the user-interface thread (the only one that draws); a handful of
// fonts at most, kept as long as the program runs. A node-based map: the
// references handed out stay valid.
FontMeasures& SharedMeasures(const QFont& font) {
    static std::map<QString, FontMeasures> byFont;
    // An entry is made empty and measured just when the font is new, so further logs with the same
    // font cost one lookup.
    auto [it, added] = byFont.try_emplace(font.key());
    if (added)
        it->second = Measure(font);
    return it->second;
}
} // namespace

void LogMemo::MeasureFont() {
    FontMeasures& measures = SharedMeasures(font());
    lineHeight_ = measures.lineHeight;
    ascent_ = measures.ascent;
    tabWidth_ = measures.tabWidth;
    columnWidth_ = measures.columnWidth;
    asciiAdvance_ = measures.asciiAdvance;
    pictureFont_ = measures.pictureFont;
    pictureWidth_ = measures.pictureWidth;
    // The other measures are copied, but this table stays shared: an advance one log adds serves
    // the others. The pointer has to be set again whenever the font changes.
    otherAdvance_ = &measures.otherAdvance;
}

// Takes one character of one or two code units, as CharLength cuts them. Tabs do not come here,
// because Width handles them.
qreal LogMemo::Advance(QStringView character) const {
    const char16_t u = character[0].unicode();
    if (character.size() == 1 && u < 0x80)
        return asciiAdvance_[u];
    if (character.size() == 1 && IsPicture(u))
        return pictureWidth_[u - kFirstPicture];
    char32_t code = character.size() == 2 ? QChar::surrogateToUcs4(character[0], character[1])
                                          : static_cast<char32_t>(u);
    // Fonts set every ideograph on the same square: one measurement serves
    // them all, where measuring each loads its glyph from the font file.
    if (IsIdeograph(code))
        code = kRepresentativeIdeograph;
    const auto it = otherAdvance_->constFind(code);
    if (it != otherAdvance_->constEnd())
        return it.value();
    const QFontMetricsF metrics(font());
    // The code may have been replaced by the representative above, and that one is measured and
    // stored.
    const qreal advance = character.size() == 1 && DrawnGlyphByGlyph(u)
                              ? metrics.horizontalAdvance(QChar(char16_t(code)))
                              : metrics.horizontalAdvance(character.toString());
    otherAdvance_->insert(code, advance);
    return advance;
}

qreal LogMemo::Width(QStringView text, qsizetype index, qsizetype length, qreal x,
                     qreal lineLeft) const {
    if (text[index] != u'\t')
        return Advance(text.sliced(index, length));
    const qreal offset = x - lineLeft;
    // Up to the next tab stop, counted from the line's left edge: with stops every 64, a tab at 70
    // is 58 wide, and one exactly at 64 takes a full 64.
    return (std::floor(offset / tabWidth_) + 1) * tabWidth_ - offset;
}

// The left edge of the character and the middle of its row, in viewport coordinates. The point may
// lie outside the view, which Find uses to tell how far to scroll.
QPointF LogMemo::CharacterPoint(qsizetype line, qsizetype column) const {
    const QString text = Line(line);
    const qreal left = kMargin - horizontalScrollBar()->value();
    qreal x = left;
    for (qsizetype i = 0; i < std::min(column, text.size());) {
        const qsizetype length = CharLength(text, i);
        x += Width(text, i, length, x, left);
        i += length;
    }
    const qreal y = kMargin +
                    static_cast<qreal>(line - verticalScrollBar()->value()) * lineHeight_ +
                    lineHeight_ / 2;
    return {x, y};
}

void LogMemo::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    painter.setFont(font());
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    const bool selection = HasSelection();
    qreal top = kMargin;
    // Starts at the first line in view and stops at the bottom edge, so the cost does not grow
    // with the log.
    for (qsizetype i = verticalScrollBar()->value(); i < LineCount() && top < viewport()->height();
         ++i, top += lineHeight_) {
        // With both at -1 no column lies in the range, so nothing is drawn as selected.
        qsizetype selectFrom = -1;
        qsizetype selectTo = -1;
        if (selection && i >= from.line && i <= to.line) {
            selectFrom = i == from.line ? from.column : 0;
            // A selection that goes on to the next line takes the line break.
            selectTo = i == to.line ? to.column : std::numeric_limits<qsizetype>::max();
        }
        PaintLine(painter, Line(i), top, selectFrom, selectTo);
    }
}

void LogMemo::PaintLine(QPainter& painter, const QString& text, qreal top, qsizetype selectFrom,
                        qsizetype selectTo) const {
    const QColor textColour = palette().color(QPalette::Text);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const qreal left = kMargin - horizontalScrollBar()->value();
    const qreal right = viewport()->width();
    const qreal baseline = top + ascent_;

    // Characters are placed one after the other by their own advances (the
    // font is fixed-pitch, so this is how the font itself would place them)
    // and only those inside the view are drawn, so even a line of a hundred
    // thousand characters costs little to paint.
    const auto marks = MarkedRanges(text);
    // Moves forwards together with the characters, which works because the ranges are in order.
    auto mark = marks.begin();
    const QColor markColour(255, 226, 110);

    QString run;
    qreal runLeft = 0;
    bool runSelected = false;
    qreal x = left;
    // Draws the characters gathered so far as one piece. It takes x as their right edge, so it has
    // to run before x moves past a character that is not part of the run.
    auto flush = [&] {
        if (run.isEmpty())
            return;
        if (runSelected)
            painter.fillRect(QRectF(runLeft, top, x - runLeft, lineHeight_), highlight);
        painter.setPen(runSelected ? highlightedText : textColour);
        painter.drawText(QPointF(runLeft, baseline), run);
        run.clear();
    };

    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = CharLength(text, i);
        const char16_t u = text[i].unicode();
        const qreal width = Width(text, i, length, x, left);
        const bool selected = i >= selectFrom && i < selectTo;
        if (x > right)
            break;
        // Characters left of the view are not drawn, but their widths still count for the ones
        // after them.
        if (x + width < 0) {
            x += width;
            i += length;
            continue;
        }
        while (mark != marks.end() && mark->second <= i)
            ++mark;
        // Behind the text of an occurrence of the searched text; a selection
        // paints over it when its run is drawn.
        if (!selected && mark != marks.end() && mark->first <= i)
            painter.fillRect(QRectF(x, top, width, lineHeight_), markColour);
        // A tab is left as a gap and a picture is drawn as a box, so either ends the run of plain
        // text.
        const bool special = u == u'\t' || IsPicture(u);
        if (special || selected != runSelected)
            flush();
        if (special) {
            if (selected)
                painter.fillRect(QRectF(x, top, width, lineHeight_), highlight);
            if (IsPicture(u))
                PaintControlPicture(painter, u, x, top, selected);
        } else {
            if (run.isEmpty()) {
                runLeft = x;
                runSelected = selected;
            }
            run.append(QStringView(text).sliced(i, length));
        }
        x += width;
        i += length;
    }
    // The last run has no following character to end it.
    flush();
    // A selection that goes on to the next line shows as one highlighted column after the text.
    if (selectTo > text.size() && x < right)
        painter.fillRect(QRectF(x, top, columnWidth_, lineHeight_), highlight);
}

void LogMemo::PaintControlPicture(QPainter& painter, char16_t code, qreal left, qreal top,
                                  bool selected) const {
    const qreal width = pictureWidth_[code - kFirstPicture];
    // The box is inset by 1.5 on each side, so neighbouring boxes stay apart within the measured
    // widths.
    const QRectF box(left + 1.5, top + 2.5, width - 3, lineHeight_ - 5);
    // Font, pen and hints are put back afterwards, or the rest of the line would be drawn in the
    // small font.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor frame = ink;
    frame.setAlphaF(0.55f);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 2, 2);
    painter.setFont(pictureFont_);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, QLatin1String(kPictureNames[code - kFirstPicture]));
    painter.restore();
}

LogMemo::Position LogMemo::HitTest(const QPoint& point) const {
    if (LineCount() == 0)
        return {};
    // Rounded down, so a point above the text gives row -1 rather than 0; the clamp then keeps
    // points outside the rows within the log.
    const qsizetype row = static_cast<qsizetype>(std::floor((point.y() - kMargin) / lineHeight_));
    const qsizetype line =
        std::clamp<qsizetype>(verticalScrollBar()->value() + row, 0, LineCount() - 1);
    const QString text = Line(line);
    const qreal left = kMargin - horizontalScrollBar()->value();
    qreal x = left;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = CharLength(text, i);
        const qreal width = Width(text, i, length, x, left);
        // The left half of a character means the place before it, the right half the place after:
        // for one at 20 and 8 wide, 23 hits before and 24 after.
        if (point.x() < x + width / 2)
            return {line, i};
        x += width;
        i += length;
    }
    return {line, text.size()};
}

// Scrolls by one line a call, so a drag held beyond the edge goes on as the mouse moves.
void LogMemo::ScrollToKeepVisible(int y) {
    QScrollBar* vertical = verticalScrollBar();
    if (y < 0)
        vertical->setValue(vertical->value() - 1);
    else if (y > viewport()->height())
        vertical->setValue(vertical->value() + 1);
}

void LogMemo::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how many rows fit, and a new width how far the text reaches beyond the
    // view.
    UpdateScrollBars();
}

void LogMemo::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // In this order: line widths are made from the font's measures, and the bars from both.
        MeasureFont();
        MeasureLines();
        UpdateScrollBars();
        viewport()->update();
    }
}

void LogMemo::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position hit = HitTest(event->position().toPoint());
    // With Shift the anchor stays, so the click extends the selection to the point.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = hit;
    cursor_ = hit;
    selecting_ = true;
    SelectionChanged();
}

void LogMemo::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_)
        return;
    // Scrolls first, so that the hit test already sees the new rows.
    ScrollToKeepVisible(event->position().toPoint().y());
    cursor_ = HitTest(event->position().toPoint());
    SelectionChanged();
}

void LogMemo::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_)
        return;
    selecting_ = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // On systems with a primary selection, selected text can be pasted with the middle button
    // without copying it.
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void LogMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || LineCount() == 0)
        return;
    const Position hit = HitTest(event->position().toPoint());
    anchor_ = {hit.line, 0};
    cursor_ = {hit.line, Line(hit.line).size()};
    // Stops the drag begun by the first press, so a small movement does not shrink the selected
    // line.
    selecting_ = false;
    SelectionChanged();
}

void LogMemo::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is taken off so that arrows on the keypad extend the selection too.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((modifiers == Qt::ShiftModifier ||
         modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) &&
        ExtendSelection(*event)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        anchor_ = cursor_ = {};
        // Moving to either end of the document drops the selection and puts the cursor there.
        SelectionChanged();
        verticalScrollBar()->setValue(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        if (LineCount() > 0)
            anchor_ = cursor_ = {LineCount() - 1, Line(LineCount() - 1).size()};
        SelectionChanged();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        horizontalScrollBar()->setValue(0);
    } else if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
    } else {
        // Plain arrows and page keys scroll through the base class, which also decides whether the
        // event counts as handled.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogMemo::contextMenuEvent(QContextMenuEvent* event) {
    // The menu lives until exec returns, and the submenu, its actions and both groups go with it.
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制(&C)"), this, &LogMemo::Copy);
    copy->setEnabled(HasSelection());
    QAction* all = menu.addAction(QStringLiteral("全选(&A)"), this, &LogMemo::SelectAll);
    all->setEnabled(LineCount() > 0);
    menu.addSeparator();
    QAction* clear = menu.addAction(QStringLiteral("清空(&L)"), this, &LogMemo::Clear);
    clear->setEnabled(LineCount() > 0);
    QAction* save =
        menu.addAction(QStringLiteral("保存为文件(&S)…"), this, [this] { SaveToFile(); });
    save->setEnabled(LineCount() > 0);
    menu.addSeparator();
    // The bounds of what this log keeps, in lines and in text.
    QMenu* bounds = menu.addMenu(QStringLiteral("日志上限(&M)"));
    auto* lineChoices = new QActionGroup(bounds);
    for (const qsizetype lines : kLineChoices) {
        QAction* choice = bounds->addAction(QStringLiteral("%1行").arg(lines));
        choice->setCheckable(true);
        // The bound in force is ticked; one set to a value that is not offered leaves its group
        // without a tick.
        choice->setChecked(lines == MaxLines());
        lineChoices->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, lines] { SetLimits(lines, MaxBytes()); });
    }
    bounds->addSeparator();
    auto* textChoices = new QActionGroup(bounds);
    for (const qsizetype megabytes : kTextChoices) {
        QAction* choice = bounds->addAction(QStringLiteral("%1 MB").arg(megabytes));
        choice->setCheckable(true);
        choice->setChecked(megabytes << 20 == MaxBytes());
        textChoices->addAction(choice);
        connect(choice, &QAction::triggered, this,
                [this, megabytes] { SetLimits(MaxLines(), megabytes << 20); });
    }
    // The owner of the log can add entries of its own, after the built-in ones.
    if (menuExtras_) {
        menu.addSeparator();
        menuExtras_(menu);
    }
    menu.exec(event->globalPos());
}

} // namespace platform
