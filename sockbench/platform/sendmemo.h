#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <memory>
#include <vector>

class QMimeData;

namespace platform {

// The multi-line text box of the send area, able to take pasted hex dumps of
// millions of characters without freezing.
//
// The text layout of a paragraph costs far more than its length (seconds for
// a hundred thousand characters), and the box lays out a whole paragraph at
// once; storing a paragraph costs about 10 microseconds. So text put in with
// SetText or pasted has its long lines stored as pieces of kPieceLength
// characters separated by soft breaks, which are laid out one by one and only
// when seen, and a large text goes in a portion per turn of the event loop,
// the box read-only meanwhile. A soft break shows as a wrap of the line; it is
// no part of the text: Text() leaves soft breaks out and finishes a text still
// going in. Breaks that the user types are always real line breaks.
// Use on the user-interface thread only.
class SendMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kPieceLength = 1024;
    static constexpr int kPortionLength = 32 * 1024;

    explicit SendMemo(QWidget* parent = nullptr);
    ~SendMemo() override;

    // The box's text as the user put it in: toPlainText() without the soft
    // breaks, after finishing any text still going in. Lines end in "\n".
    QString Text();
    // Replaces the whole text.
    void SetText(const QString& text);
    // Inserts text at the cursor, replacing the selection, as a paste does.
    void InsertText(const QString& text);
    // Puts in at once what is still waiting to go in.
    void Flush();
    bool Filling() const { return pending_ != nullptr; }
    // The soft breaks' positions in the document, ascending (for tests).
    const std::vector<int>& SoftBreaks() const { return softBreaks_; }

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    struct Pending;

    // Puts the next portion in; true while more is waiting.
    bool InsertPortion(qsizetype length);
    void ScheduleNextPortion();
    void EndFilling();
    // Keeps the soft breaks' positions in step with an edit of the document:
    // breaks in the removed range are gone, later ones move.
    void OnContentsChange(int from, int removed, int added);
    void AllowUndoWithoutSoftBreaks();

    std::vector<int> softBreaks_;
    std::unique_ptr<Pending> pending_;
    bool ownEdit_ = false;
};

} // namespace platform
