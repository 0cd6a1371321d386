#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <vector>

class QPlainTextEdit;

// Widgets of the platform that plain Qt widgets do not offer as such.
namespace platform {

// A push button with the rounded, gradient "XP" look that the tool bar and the
// dialogs use.
class SkinButton : public QPushButton {
    Q_OBJECT
public:
    explicit SkinButton(const QString& caption, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A mouse button, whichever it is, was released over the enabled button
    // (after the button's own click, if the release made one). A click made
    // any other way counts as a release too, with Qt::NoButton, after the
    // click's own slots: Space or Enter on the focused button, click(),
    // animateClick(), a shortcut, an assistive technology's press action. So
    // what a button does on release is done however it is pressed.
    void MouseUp(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Enter presses a focused button that is not a dialog's (auto-)default
    // button as Space does; a dialog's buttons keep the dialog's Enter.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PutReleaseLast();
    void Clicked();

    // Raises MouseUp for a click that no mouse release made.
    QMetaObject::Connection releaseOnClick_;
    // A mouse release is being handled: it raises MouseUp itself, once,
    // also for a click made meanwhile by a slot of its click.
    bool mouseReleasing_ = false;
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

// A status bar made of panels side by side, each showing one text. A panel
// starts empty. A panel's text is the one last set, at once; the bar shows it
// at most about 60 times a second, so that a text rewritten for every batch
// of received data does not repaint the bar every time.
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);
    // Adds a panel at least width pixels wide; the last panel also takes the
    // room that is left.
    void AddPanel(int width);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    // The panel's text; empty for an index out of range.
    QString PanelText(int index) const;
    // Does nothing for an index out of range.
    void SetPanelText(int index, const QString& text);

private:
    void ShowTexts();

    std::vector<QLabel*> panels_;
    std::vector<QString> texts_;
    QTimer showTimer_;
    QElapsedTimer sinceShown_;
};

// Sets a label's caption and sizes the label to it, as a label whose size
// follows its caption does.
void SetCaption(QLabel* label, const QString& caption);

// A memo's text as its lines, each followed by CR LF (the last one too).
QString MemoText(const QPlainTextEdit* memo);
// Replaces a memo's lines.
void SetMemoLines(QPlainTextEdit* memo, const QStringList& lines);

} // namespace platform
