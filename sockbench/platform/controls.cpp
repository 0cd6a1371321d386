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
    // Painted here rather than through a style sheet of its own: a style
    // sheet costs every button about 30 KB and a parse when it is made.
    setAttribute(Qt::WA_Hover);
    // Every way of pressing emits pressed() before clicked(): moving the
    // release to the end of clicked()'s receivers then runs it after the
    // slots connected since the button was made.
    connect(this, &QAbstractButton::pressed, this, &SkinButton::PutReleaseLast);
    PutReleaseLast();
}

void SkinButton::PutReleaseLast() {
    disconnect(releaseOnClick_);
    releaseOnClick_ = connect(this, &QAbstractButton::clicked, this, &SkinButton::Clicked);
}

void SkinButton::Clicked() {
    if (!mouseReleasing_ && isEnabled())
        emit MouseUp(Qt::NoButton);
}

QSize SkinButton::sizeHint() const {
    // The caption (or room for four letters) within 6 by 2 pixels of padding
    // and a 1-pixel border.
    const QString caption = text().isEmpty() ? QStringLiteral("XXXX") : text();
    // The 14 is twice 6 + 1 and the 6 twice 2 + 1, so a caption of 40 by 15 pixels gives 54 by 21.
    // paintEvent insets the text by the same 7 and 3; change both together.
    return fontMetrics().size(Qt::TextShowMnemonic, caption) + QSize(14, 6);
}

QSize SkinButton::minimumSizeHint() const {
    // Keeps a layout from squeezing the button below its caption.
    return sizeHint();
}

void SkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // Later states win, as in the look's rules: hover, focus, disabled.
    QColor border(0x00, 0x3c, 0x74);
    if (enabled && underMouse())
        border = QColor(0xe5, 0xa3, 0x35);
    if (hasFocus())
        border = QColor(0x3d, 0x6f, 0xbd);
    if (!enabled)
        border = QColor(0xc9, 0xc7, 0xba);

    const QRectF inside = QRectF(rect()).adjusted(1, 1, -1, -1);
    QBrush background(QColor(0xf5, 0xf4, 0xea));
    if (enabled) {
        QLinearGradient gradient(inside.topLeft(), inside.bottomLeft());
        // The pressed gradient runs from dark to light, the reverse of the raised one, so the
        // button looks sunk.
        if (isDown()) {
            gradient.setColorAt(0, QColor(0xe3, 0xe2, 0xda));
            gradient.setColorAt(1, QColor(0xf7, 0xf6, 0xf1));
        } else {
            gradient.setColorAt(0, QColor(0xff, 0xff, 0xff));
            gradient.setColorAt(0.8, QColor(0xec, 0xeb, 0xe6));
            gradient.setColorAt(1, QColor(0xd6, 0xd0, 0xc5));
        }
        background = QBrush(gradient);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(background);
    // A 1-pixel pen is centred on its path, so the half-pixel inset puts the border exactly on the
    // outermost pixels instead of smearing it over two.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(enabled ? QColor(Qt::black) : QColor(0xa1, 0x9f, 0x95));
    painter.drawText(rect().adjusted(7, 3, -7, -3), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

void SkinButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool over = rect().contains(event->position().toPoint());
    const Qt::MouseButton button = event->button();
    QPointer<SkinButton> self(this);
    mouseReleasing_ = true;
    QPushButton::mouseReleaseEvent(event);
    if (!self)
        return;
    mouseReleasing_ = false;
    // Also for a button that makes no click (right, middle) or a press that
    // began elsewhere.
    if (over && isEnabled())
        emit MouseUp(button);
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !autoDefault() && !isDefault() &&
        event->modifiers() == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Dragging off the label before letting go cancels the click.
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
// 1000 / 16 allows at most about 62 updates a second.
constexpr int kShowEveryMs = 16;
} // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, &StatusBar::ShowTexts);
    // Started here so that elapsed() is valid at the first SetPanelText.
    sinceShown_.start();
}

void StatusBar::AddPanel(int width) {
    // Only the last panel stretches: the earlier ones are put back without.
    for (QLabel* panel : panels_)
        removeWidget(panel);
    for (QLabel* panel : panels_) {
        addWidget(panel, 0);
        // removeWidget hid the panel, and adding it again does not undo that.
        panel->show();
    }
    auto* panel = new ElidingLabel(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(panels_.size()));
    panel->setMinimumWidth(width);
    panels_.push_back(panel);
    // panels_ and texts_ must grow together, as one index serves both.
    texts_.emplace_back();
    addWidget(panel, 1);
}

QString StatusBar::PanelText(int index) const {
    if (index < 0 || index >= PanelCount())
        return {};
    // Taken from texts_, not from the label, which may lag behind until the timer fires.
    return texts_[static_cast<std::size_t>(index)];
}

void StatusBar::SetPanelText(int index, const QString& text) {
    if (index < 0 || index >= PanelCount())
        return;
    texts_[static_cast<std::size_t>(index)] = text;
    if (!showTimer_.isActive()) {
        // If the bar was updated 5 ms ago, the timer waits 11 ms; after 40 ms the difference is
        // -24, clamped to 0, and the text shows on the next pass of the event loop. While the
        // timer runs, further calls only replace the stored text, so the last one wins.
        const qint64 wait = kShowEveryMs - sinceShown_.elapsed();
        showTimer_.start(static_cast<int>(std::clamp<qint64>(wait, 0, kShowEveryMs)));
    }
}

void StatusBar::ShowTexts() {
    sinceShown_.restart();
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        // Unchanged panels are skipped and cause no new layout or repaint.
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
    // A document has at least one block, so an empty memo yields a single CR LF; the lines a and b
    // yield a CR LF b CR LF.
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        text += block.text() + QStringLiteral("\r\n");
    return text;
}

void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines) {
    // A line that itself contains a newline becomes several lines in the memo.
    memo->setPlainText(lines.join(u'\n'));
}

} // namespace platform
