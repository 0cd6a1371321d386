#pragma once

#include "platform/loglines.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QMenu;

namespace platform {

// The platform's multi-line text box in the form the receive log needs: it
// grows at a constant cost per line however long the log is, and stays
// responsive while lines pour in. It keeps the last lines only, within the
// bounds of LogLines (by default 100,000 lines or 64 MB of text, whichever
// is reached first; the context menu's "日志上限(&M)" sets them for this
// log), with a note at the top once it has dropped any. Read-only; the user
// scrolls, selects with the mouse (a double click selects a line) and copies
// (Ctrl+C, context menu).
//
// Lines are drawn in a fixed-pitch font without wrapping. The control
// pictures U+2400..U+2421 (which fonts rarely carry) are drawn as small framed
// abbreviations such as NUL, STX or ESC, so that control bytes in received
// data stay visible.
//
// Keyboard: Shift with the arrows, Page Up/Down, Home/End (and Ctrl+Home/End
// for the whole log) extends the selection from where it ends; without Shift
// the arrows and pages scroll and Ctrl+Home/End go to the start or end. The
// context menu copies, selects all, clears the log and saves it to a file.
// Screen readers and desktop automation read the text and the selection
// through the log's accessibility interface (text offsets count UTF-16 code
// units, lines joined by LF).
//
// A new line is part of the text at once (LineCount, Line, Text); scrolling
// and repainting follow at most about 60 times a second, however many lines
// arrive in between. While the view shows the last line it keeps following
// the end; once the user scrolls up it stays where the user put it.
// Use on the user-interface thread only.
class LogMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogMemo(QWidget* parent = nullptr);
    ~LogMemo() override;

    // Adds the text as the last line. A line break in it (CR LF, LF or CR)
    // starts a further line, as typing one into a memo does.
    void AppendLine(QStringView text);

    qsizetype LineCount() const { return lines_.Count(); }
    // Lines added since the last Clear, dropped ones included (not the note).
    qint64 LinesAdded() const { return lines_.Added(); }
    QString Line(qsizetype index) const { return lines_.At(index); }
    // Every line followed by CR LF.
    QString Text() const;

    // Where the character at column (in UTF-16 code units) of the line
    // starts in the viewport: its left edge, at half the line's height.
    QPointF CharacterPoint(qsizetype line, qsizetype column) const;

    bool HasSelection() const;
    // The selected text, lines joined by LF.
    QString SelectedText() const;
    void SelectAll();
    // Puts the selected text on the clipboard (nothing without a selection).
    void Copy() const;

    // Empties the log (context menu "清空(&L)"); the bounds stay.
    void Clear();
    // The bounds of what the log keeps (context menu "日志上限(&M)"); lines
    // beyond them are dropped at once, oldest first.
    void SetLimits(qsizetype maxLines, qsizetype maxBytes);
    qsizetype MaxLines() const { return lines_.MaxLines(); }
    qsizetype MaxBytes() const { return lines_.MaxBytes(); }
    // "保存为文件(&S)…": asks for a file through the save-file seam and writes
    // the whole log to it as UTF-8, every line ended by LF. A failure is shown
    // with its reason in a message box; the log and an existing file of that
    // name stay as they were. Returns whether the file was written.
    bool SaveToFile();

    // The text as one string of lines joined by LF, addressed by offsets in
    // UTF-16 code units (what the accessibility interface works with).
    qsizetype CharacterCount() const;
    qsizetype Offset(qsizetype line, qsizetype column) const;
    // The line and column of an offset (clamped into the text).
    std::pair<qsizetype, qsizetype> LineColumn(qsizetype offset) const;
    QString TextRange(qsizetype from, qsizetype to) const;
    // Start and end of the selection (equal when nothing is selected), and
    // the offset where the selection ends (the cursor).
    std::pair<qsizetype, qsizetype> SelectionOffsets() const;
    qsizetype CursorOffset() const;
    // Selects from anchor to cursor (either order); equal offsets select
    // nothing.
    void Select(qsizetype anchor, qsizetype cursor);

    // Every line added (after the split at line breaks, before any cut to
    // the bounds) is also handed to the sink, so a copy kept elsewhere has
    // the same lines as the log. An empty sink hands on nothing.
    void SetLineSink(std::function<void(QStringView)> sink) { lineSink_ = std::move(sink); }
    // Adds entries of the owner's to the end of the context menu each time
    // it opens.
    void SetMenuExtras(std::function<void(QMenu&)> extras) { menuExtras_ = std::move(extras); }

    // Searching: the next (or previous) occurrence of the text after the
    // end (before the start) of the selection, or from the start (end) of
    // the log when nothing is selected, going round the end once. The
    // occurrence found is selected and scrolled into view; wrapped tells
    // whether the search went round. False when the text occurs nowhere
    // (the selection stays as it was). Works on the stored lines, one line
    // at a time, so an occurrence never spans a line break.
    bool Find(const QString& text, bool backwards, Qt::CaseSensitivity sensitivity,
              bool* wrapped = nullptr);
    // Every occurrence of the text in the lines on show is painted marked;
    // an empty text marks nothing.
    void SetMarked(const QString& text, Qt::CaseSensitivity sensitivity);
    QString Marked() const { return marked_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0; // in UTF-16 code units of the line
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    // What the lines' indexes were measured against: lines dropped and the
    // note.
    struct Dropped {
        qint64 lines = 0;
        bool note = false;
    };
    Dropped DroppedNow() const { return {lines_.DroppedLines(), lines_.HasNote()}; }
    void AddOneLine(QStringView line);
    // Moves the selection and the view with the lines after lines were
    // dropped since before.
    void FollowDrops(const Dropped& before);
    Position Moved(Position position, const Dropped& before) const;
    // The width of the widest line, the note included.
    qreal WidestLine() const;
    void MeasureLines();
    void ScheduleRefresh();
    void Refresh();
    void UpdateScrollBars();
    void MeasureFont();
    qreal Advance(QStringView character) const;
    // The width of the character at index of text drawn at x (tabs depend
    // on where they stand; lineLeft is where the line starts).
    qreal Width(QStringView text, qsizetype index, qsizetype length, qreal x, qreal lineLeft) const;
    qreal LineWidth(QStringView text) const;
    int VisibleRows() const;
    Position HitTest(const QPoint& point) const;
    void PaintLine(QPainter& painter, const QString& text, qreal top, qsizetype selectFrom,
                   qsizetype selectTo) const;
    // Where the text occurs in the line at index: the first occurrence at
    // or after column from, or (backwards) the last one that starts before
    // column from (-1: anywhere); -1 when there is none.
    qsizetype FindInLine(qsizetype index, const QString& text, qsizetype from, bool backwards,
                         Qt::CaseSensitivity sensitivity) const;
    // Where the marked text occurs in the line: starts and ends, in order.
    std::vector<std::pair<qsizetype, qsizetype>> MarkedRanges(const QString& text) const;
    void PaintControlPicture(QPainter& painter, char16_t code, qreal left, qreal top,
                             bool selected) const;
    void ScrollToKeepVisible(int y);
    // Moves the end of the selection by a keyboard movement with Shift
    // held; false for a key that moves nothing.
    bool ExtendSelection(const QKeyEvent& key);
    void ShowLine(qsizetype line);
    void SelectionChanged();

    LogLines lines_;
    std::function<void(QStringView)> lineSink_;
    std::function<void(QMenu&)> menuExtras_;
    QString marked_;
    // The text last searched for, as UTF-8, and whether it is all ASCII.
    mutable QString searched_;
    mutable QByteArray searchedUtf8_;
    mutable bool searchedAscii_ = true;
    Qt::CaseSensitivity markedCase_ = Qt::CaseInsensitive;

    // Following the end: the view shows the last line and keeps doing so.
    bool follow_ = true;
    bool updatingScrollBars_ = false;
    QTimer refreshTimer_;
    QElapsedTimer sinceRefresh_;

    // Selection: from anchor_ to cursor_ (either order); none when equal.
    Position anchor_;
    Position cursor_;
    bool selecting_ = false;

    // Font measurements, renewed when the font changes.
    qreal lineHeight_ = 0;
    qreal ascent_ = 0;
    qreal tabWidth_ = 0;
    qreal columnWidth_ = 0;
    // The lines that may still become the widest as older ones are dropped:
    // their numbers in LogLines::Added() and widths, narrower ones after
    // wider ones, the widest first.
    std::deque<std::pair<qint64, qreal>> widest_;
    std::array<qreal, 128> asciiAdvance_{};
    // Advances of other characters in this font, shared by every log with
    // the same font: each new window's log (one per accepted connection)
    // would otherwise ask the font engine again for every character it shows.
    QHash<char32_t, qreal>* otherAdvance_ = nullptr;
    QFont pictureFont_;
    std::array<qreal, 34> pictureWidth_{};
};

} // namespace platform
