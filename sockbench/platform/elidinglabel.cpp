#include "platform/elidinglabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace platform {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

QString ElidingLabel::Shown() const {
    const int room = contentsRect().width();
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

bool ElidingLabel::Elided() const {
    return Shown() != text();
}

void ElidingLabel::TextChanged() {
    setToolTip(Elided() ? text() : QString());
    updateGeometry();
    update();
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for a few characters and the ellipsis.
    const QSize hint = QLabel::minimumSizeHint();
    return {std::min(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("0000…"))),
            hint.height()};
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
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        setToolTip(Elided() ? text() : QString());
}

} // namespace platform
