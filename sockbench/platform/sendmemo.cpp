#include "platform/sendmemo.h"

#include <QMimeData>
#include <QScopedValueRollback>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace platform {

// A text going in: the whole text with every break as "\n", the offsets of
// its soft breaks, how much of it is in, and where the rest goes.
struct SendMemo::Pending {
    QString text;
    std::vector<qsizetype> soft;
    qsizetype done = 0;
    std::size_t nextSoft = 0;
    QTextCursor at;
    bool wasReadOnly = false;
};

SendMemo::SendMemo(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, &SendMemo::OnContentsChange);
}

SendMemo::~SendMemo() = default;

QString SendMemo::Text() {
    Flush();
    QString text = toPlainText();
    // Descending, so that earlier positions stay valid.
    for (auto at = softBreaks_.rbegin(); at != softBreaks_.rend(); ++at) {
        if (*at < text.size() && text[*at] == u'\n')
            text.remove(*at, 1);
    }
    return text;
}

void SendMemo::SetText(const QString& text) {
    Flush();
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    setTextCursor(cursor);
    InsertText(text);
}

void SendMemo::InsertText(const QString& typed) {
    Flush();
    // The box turns CR LF into one break itself; done first, every character
    // below is one position in the document.
    QString text = typed;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    auto pending = std::make_unique<Pending>();
    pending->text.reserve(text.size() + text.size() / kPieceLength + 1);
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A soft break before a piece would grow too long; never inside a
        // surrogate pair.
        if (c != u'\n' && lineLength >= kPieceLength && !c.isLowSurrogate()) {
            pending->soft.push_back(pending->text.size());
            pending->text += u'\n';
            lineLength = 0;
        }
        pending->text += c;
        lineLength = c == u'\n' ? 0 : lineLength + 1;
    }

    QTextCursor cursor = textCursor();
    const int from = cursor.selectionStart();
    const int removed = cursor.selectionEnd() - from;
    if (removed > 0) {
        {
            QScopedValueRollback<bool> own(ownEdit_, true);
            cursor.removeSelectedText();
        }
        OnContentsChange(from, removed, 0);
    }
    pending->at = cursor;
    pending->wasReadOnly = isReadOnly();
    pending_ = std::move(pending);
    if (InsertPortion(kPortionLength)) {
        // The user waits for the rest, as for any paste.
        setReadOnly(true);
        ScheduleNextPortion();
    }
}

void SendMemo::Flush() {
    if (pending_)
        InsertPortion(pending_->text.size());
}

bool SendMemo::InsertPortion(qsizetype length) {
    Pending& p = *pending_;
    const qsizetype end = std::min(p.text.size(), p.done + length);
    const int position = p.at.position();
    {
        QScopedValueRollback<bool> own(ownEdit_, true);
        p.at.insertText(QStringView(p.text).sliced(p.done, end - p.done).toString());
    }
    const int inserted = static_cast<int>(end - p.done);
    // Breaks after the insertion point move on; those of the portion join.
    auto later = std::lower_bound(softBreaks_.begin(), softBreaks_.end(), position);
    for (auto it = later; it != softBreaks_.end(); ++it)
        *it += inserted;
    std::vector<int> added;
    while (p.nextSoft < p.soft.size() && p.soft[p.nextSoft] < end)
        added.push_back(position + static_cast<int>(p.soft[p.nextSoft++] - p.done));
    softBreaks_.insert(later, added.begin(), added.end());
    p.done = end;
    AllowUndoWithoutSoftBreaks();
    setTextCursor(p.at);
    ensureCursorVisible();
    if (p.done < p.text.size())
        return true;
    EndFilling();
    return false;
}

void SendMemo::ScheduleNextPortion() {
    QTimer::singleShot(0, this, [this] {
        if (pending_ && InsertPortion(kPortionLength))
            ScheduleNextPortion();
    });
}

void SendMemo::EndFilling() {
    if (!pending_)
        return;
    const bool wasReadOnly = pending_->wasReadOnly;
    pending_.reset();
    setReadOnly(wasReadOnly);
}

void SendMemo::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText() && !isReadOnly()) {
        InsertText(source->text());
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void SendMemo::OnContentsChange(int from, int removed, int added) {
    if (ownEdit_)
        return;
    // Clearing the document reports its changes in an order of its own; an
    // empty document has no breaks at all, nor anything still to put in.
    if (document()->isEmpty()) {
        softBreaks_.clear();
        EndFilling();
        // Clearing puts the document's undo setting back when it is done.
        QMetaObject::invokeMethod(this, &SendMemo::AllowUndoWithoutSoftBreaks,
                                  Qt::QueuedConnection);
        return;
    }
    const int end = from + removed;
    std::vector<int> kept;
    kept.reserve(softBreaks_.size());
    for (int at : softBreaks_) {
        if (at < from)
            kept.push_back(at);
        else if (at >= end)
            kept.push_back(at - removed + added);
    }
    softBreaks_ = std::move(kept);
    AllowUndoWithoutSoftBreaks();
}

void SendMemo::AllowUndoWithoutSoftBreaks() {
    // The document's undo knows a soft break only as a line break: undoing an
    // edit that removed one, or redoing a paste, would put it back as part of
    // the text. So nothing can be undone while the box holds soft breaks.
    const bool allowed = softBreaks_.empty();
    if (document()->isUndoRedoEnabled() != allowed)
        document()->setUndoRedoEnabled(allowed);
}

} // namespace platform
