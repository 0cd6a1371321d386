#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

// Widgets of the platform that plain Qt widgets do not offer as such.
namespace platform {

// A push button with the rounded, gradient "XP" look that the tool bar and the
// dialogs use.
class SkinButton : public QPushButton {
    Q_OBJECT
public:
    explicit SkinButton(const QString& caption, QWidget* parent = nullptr);
};

// A label (text or picture) that reacts to a click like a link.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A panel that tiles a background picture over its whole area.
class ImagePanel : public QWidget {
    Q_OBJECT
public:
    explicit ImagePanel(QWidget* parent = nullptr);
    void SetPicture(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

// A memo's text as its lines, each followed by CR LF (the last one too).
QString MemoText(const QPlainTextEdit* memo);
// Replaces a memo's lines.
void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines);

} // namespace platform
