/*
 * Answers the accessibility framework's text queries from a LogMemo and turns its requests into
 * calls to Select, holding no text or state of its own. Offsets count UTF-16 code units through
 * the log's lines joined by LF, and LogMemo converts between them and line and column. Bounds
 * finds the unit around an offset; textAtOffset reads that unit, while textBeforeOffset and
 * textAfterOffset step just past one of its ends and ask again. Create is the way in: LogMemo's
 * constructor installs it as a factory.
 */
#include "platform/logaccessible.h"

#include "platform/logmemo.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace platform {

namespace {
// The interface speaks int, the log qsizetype: an offset too large for int becomes the greatest
// int instead of wrapping round to a negative one.
int ToInt(qsizetype value) {
    return static_cast<int>(std::min<qsizetype>(value, std::numeric_limits<int>::max()));
}
} // namespace

LogAccessible::LogAccessible(LogMemo* log) : QAccessibleWidget(log, QAccessible::EditableText) {}

// The cast is unchecked, so the class name has to match before it. Null tells Qt that this factory
// has nothing for the object, and it goes on looking.
QAccessibleInterface* LogAccessible::Create(const QString& className, QObject* object) {
    if (className == QLatin1String("platform::LogMemo") && object && object->isWidgetType())
        return new LogAccessible(static_cast<LogMemo*>(object));
    return nullptr;
}

LogMemo* LogAccessible::Log() const {
    return static_cast<LogMemo*>(widget());
}

// The text interface is a second base class at an address of its own. The cast has to be made
// here, while the type is known, since the result travels as void*.
void* LogAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// The role given to the base class is that of editable text, so the read-only state has to be
// added to tell clients that they cannot type here.
QAccessible::State LogAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString LogAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Value)
        return Log()->TextRange(0, Log()->CharacterCount());
    return QAccessibleWidget::text(kind);
}

// SelectionOffsets returns the ends in text order, whichever way the user dragged. An unknown
// index or an empty selection gives 0 and 0.
void LogAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const auto [from, to] = Log()->SelectionOffsets();
    const bool any = selectionIndex == 0 && from != to;
    *startOffset = any ? ToInt(from) : 0;
    *endOffset = any ? ToInt(to) : 0;
}

int LogAccessible::selectionCount() const {
    const auto [from, to] = Log()->SelectionOffsets();
    return from != to ? 1 : 0;
}

void LogAccessible::addSelection(int startOffset, int endOffset) {
    // One selection at most: a new one replaces it.
    Log()->Select(startOffset, endOffset);
}

// Selecting from the cursor to the cursor leaves an empty selection and keeps the cursor where it
// was.
void LogAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        Log()->Select(Log()->CursorOffset(), Log()->CursorOffset());
}

void LogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        Log()->Select(startOffset, endOffset);
}

int LogAccessible::cursorPosition() const {
    return ToInt(Log()->CursorOffset());
}

void LogAccessible::setCursorPosition(int position) {
    Log()->Select(position, position);
}

QString LogAccessible::text(int startOffset, int endOffset) const {
    return Log()->TextRange(startOffset, endOffset);
}

// For the log "ab\ncd" (5 characters), a line query at offset 1 gives 0 to 3, LF included. At
// offset 4 it gives 3 to 5: the last line has no LF, so the end, 3 + 2 + 1 = 6, is cut to the
// count.
void LogAccessible::Bounds(int offset, QAccessible::TextBoundaryType boundaryType, int* start,
                           int* end) const {
    const LogMemo* log = Log();
    const int count = characterCount();
    offset = std::clamp(offset, 0, count);
    if (boundaryType == QAccessible::NoBoundary) {
        *start = 0;
        *end = count;
        return;
    }
    // Every other unit lies within one line of the log.
    const auto [line, column] = log->LineColumn(offset);
    const int lineStart = ToInt(log->Offset(line, 0));
    const QString text = log->Line(line);
    if (boundaryType == QAccessible::LineBoundary ||
        boundaryType == QAccessible::ParagraphBoundary) {
        *start = lineStart;
        *end = std::min(count, lineStart + ToInt(text.size()) + 1); // with its LF
        return;
    }
    const auto kind = boundaryType == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                      : boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                  : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(kind, text);
    finder.setPosition(std::min<qsizetype>(column, text.size()));
    // An offset that is itself a boundary starts its unit. Otherwise the search goes back, which
    // moves the finder, so its position is set again before looking forward.
    qsizetype from = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
    finder.setPosition(std::min<qsizetype>(column, text.size()));
    qsizetype to = finder.toNextBoundary();
    // The finder answers -1 when there is no boundary that way. On an empty line both searches do,
    // and the unit becomes the line's LF alone.
    if (from < 0)
        from = 0;
    if (to < 0)
        to = text.size() + 1; // the line's LF
    *start = lineStart + ToInt(from);
    *end = std::min(count, lineStart + ToInt(to));
}

QString LogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                    int* startOffset, int* endOffset) const {
    Bounds(offset, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

QString LogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    int start = 0;
    int end = 0;
    Bounds(offset, boundaryType, &start, &end);
    // The first unit has nothing before it, and start - 1 would be clamped back into that same
    // unit.
    if (start <= 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString LogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                       int* startOffset, int* endOffset) const {
    int start = 0;
    int end = 0;
    Bounds(offset, boundaryType, &start, &end);
    if (end >= characterCount()) {
        *startOffset = *endOffset = characterCount();
        return {};
    }
    // The end is exclusive, so it is already the first offset of the next unit.
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

int LogAccessible::characterCount() const {
    return ToInt(Log()->CharacterCount());
}

QRect LogAccessible::characterRect(int offset) const {
    const auto [line, column] = Log()->LineColumn(offset);
    const QPointF point = Log()->CharacterPoint(line, column);
    const int height = Log()->fontMetrics().height();
    // CharacterPoint gives the middle of the row, so half the height is taken off to reach the
    // top. The width of 1 marks the character's left edge, not its extent.
    const QPoint topLeft = Log()->viewport()->mapToGlobal(
        QPoint(static_cast<int>(point.x()), static_cast<int>(point.y()) - height / 2));
    return QRect(topLeft, QSize(1, height));
}

int LogAccessible::offsetAtPoint(const QPoint&) const {
    return -1; // not offered
}

// Scrolling is done by moving the cursor there, which also ends a selection.
void LogAccessible::scrollToSubstring(int startIndex, int) {
    setCursorPosition(startIndex);
}

// An empty range at the offset, with no attributes, says that nothing is known of the text's
// formatting.
QString LogAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

} // namespace platform
