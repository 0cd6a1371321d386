/*
 * A one-line label that takes the width its layout gives it, cuts its text with an ellipsis and
 * offers the full text as a tool tip. TextWidth caches the measured width, on which Elided, Shown
 * and the tool tip rest. After setText the caller must call TextChanged, as SetCaption does;
 * resizing and font changes refresh the tool tip by themselves.
 */
#include "platform/elidinglabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace platform {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    // Ignored keeps a long text from widening the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

int ElidingLabel::TextWidth() const {
    const QString& shown = text();
    // Compares buffers, not characters. The copy in measuredText_ keeps the old buffer alive, so a
    // new text cannot turn up at the same address and pass for it.
    if (measuredWidth_ < 0 || !shown.isSharedWith(measuredText_)) {
        measuredText_ = shown;
        measuredWidth_ = fontMetrics().horizontalAdvance(shown);
    }
    return measuredWidth_;
}

QString ElidingLabel::Shown() const {
    if (!Elided())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool ElidingLabel::Elided() const {
    return TextWidth() > contentsRect().width();
}

void ElidingLabel::TextChanged() {
    setToolTip(Elided() ? text() : QString());
    updateGeometry();
    update();
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for a few characters and the ellipsis.
    const QSize hint = QLabel::minimumSizeHint();
    if (ellipsisRoom_ < 0)
        ellipsisRoom_ = fontMetrics().horizontalAdvance(QStringLiteral("0000…"));
    return {std::min(hint.width(), ellipsisRoom_), hint.height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine,
                          option.palette, isEnabled(), Shown(), foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setToolTip(Elided() ? text() : QString());
}

void ElidingLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Reset before the base class reacts, as it may ask for size hints; -1 means not measured.
        measuredWidth_ = -1;
        ellipsisRoom_ = -1;
    }
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        setToolTip(Elided() ? text() : QString());
}

} // namespace platform
