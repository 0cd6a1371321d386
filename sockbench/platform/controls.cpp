#include "platform/controls.h"

#include "platform/elidinglabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>

#include <algorithm>

namespace platform {

SkinButton::SkinButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setStyleSheet(
        QStringLiteral("QPushButton { color: black; border: 1px solid #003c74; border-radius: 3px;"
                       "  padding: 2px 6px;"
                       "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       "    stop:0 #ffffff, stop:0.8 #ecebe6, stop:1 #d6d0c5); }"
                       "QPushButton:hover { border: 1px solid #e5a335; }"
                       "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       "    stop:0 #e3e2da, stop:1 #f7f6f1); }"
                       "QPushButton:focus { border: 1px solid #3d6fbd; }"
                       "QPushButton:disabled { color: #a19f95; border: 1px solid #c9c7ba;"
                       "  background: #f5f4ea; }"));
}

void SkinButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool over = rect().contains(event->position().toPoint());
    const Qt::MouseButton button = event->button();
    QPointer<SkinButton> self(this);
    QPushButton::mouseReleaseEvent(event);
    if (self && over && isEnabled())
        emit MouseUp(button);
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !autoDefault() && !isDefault() &&
        event->modifiers() == Qt::NoModifier) {
        QPointer<SkinButton> self(this);
        if (isEnabled())
            click();
        if (self && isEnabled())
            emit MouseUp(Qt::NoButton);
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void SkinButton::keyReleaseEvent(QKeyEvent* event) {
    const bool pressedBySpace = event->key() == Qt::Key_Space && !event->isAutoRepeat() && isDown();
    QPointer<SkinButton> self(this);
    QPushButton::keyReleaseEvent(event);
    if (self && pressedBySpace && isEnabled())
        emit MouseUp(Qt::NoButton);
}

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

ImagePanel::ImagePanel(QWidget* parent) : QWidget(parent) {}

void ImagePanel::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void ImagePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull())
        return;
    painter.drawTiledPixmap(rect(), picture_);
}

namespace {
constexpr int kShowEveryMs = 16;
} // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, &StatusBar::ShowTexts);
    sinceShown_.start();
}

void StatusBar::AddPanel(int width) {
    // Only the last panel stretches: the earlier ones are put back without.
    for (QLabel* panel : panels_)
        removeWidget(panel);
    for (QLabel* panel : panels_) {
        addWidget(panel, 0);
        panel->show();
    }
    auto* panel = new ElidingLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(panels_.size()));
    panel->setMinimumWidth(width);
    panels_.push_back(panel);
    texts_.emplace_back();
    addWidget(panel, 1);
}

QString StatusBar::PanelText(int index) const {
    if (index < 0 || index >= PanelCount())
        return {};
    return texts_[static_cast<std::size_t>(index)];
}

void StatusBar::SetPanelText(int index, const QString& text) {
    if (index < 0 || index >= PanelCount())
        return;
    texts_[static_cast<std::size_t>(index)] = text;
    if (!showTimer_.isActive()) {
        const qint64 wait = kShowEveryMs - sinceShown_.elapsed();
        showTimer_.start(static_cast<int>(std::clamp<qint64>(wait, 0, kShowEveryMs)));
    }
}

void StatusBar::ShowTexts() {
    sinceShown_.restart();
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (panels_[i]->text() != texts_[i])
            SetCaption(panels_[i], texts_[i]);
    }
}

void SetCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    // A label in a layout takes the room the layout gives it and shortens
    // what does not fit; a free-standing one is sized to its caption.
    if (auto* eliding = qobject_cast<ElidingLabel*>(label))
        eliding->TextChanged();
    else
        label->adjustSize();
}

QString MemoText(const QPlainTextEdit* memo) {
    QString text;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        text += block.text() + QStringLiteral("\r\n");
    return text;
}

void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines) {
    memo->setPlainText(lines.join(u'\n'));
}

} // namespace platform
