#pragma once

#include <QLabel>

namespace platform {

// A one-line label that never pushes its neighbours aside or draws over
// them: when its text is wider than the room it has, it shows the start of
// the text followed by "…", and the whole text becomes its tool tip. text()
// is always the whole text.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    // Whether the text is shown shortened now.
    bool Elided() const;
    // Renews the tool tip after the text changed (setText is not virtual;
    // SetCaption and the status bar call this).
    void TextChanged();

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString Shown() const;
    // The width of the whole text in the label's font, measured once per
    // text and font: windows are laid out and resized many times, and
    // shaping the text each time was a good part of making a window.
    int TextWidth() const;

    mutable QString measuredText_;
    mutable int measuredWidth_ = -1;
    mutable int ellipsisRoom_ = -1;
};

} // namespace platform
