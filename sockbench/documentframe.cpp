/*
 * Keeps the main window's title in step with the current data window. Activation and window state
 * changes both end in Update, which works the title out afresh through Caption, so no earlier
 * state has to be remembered.
 */
#include "documentframe.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>

DocumentFrame::DocumentFrame(QMainWindow* window, QMdiArea* area, QString caption)
    : QObject(window), window_(window), area_(area), caption_(std::move(caption)) {
    connect(area_, &QMdiArea::subWindowActivated, this, &DocumentFrame::Follow);
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6), window_);
    connect(next, &QShortcut::activated, area_, &QMdiArea::activateNextSubWindow);
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6), window_);
    connect(previous, &QShortcut::activated, area_, &QMdiArea::activatePreviousSubWindow);
    Update();
}

QString DocumentFrame::Caption() const {
    // Unlike activeSubWindow, this still names a window while the program is in the background, so
    // the caption does not change then.
    const QMdiSubWindow* active = area_->currentSubWindow();
    if (active && active->isVisible() && active->isMaximized())
        return caption_ + QStringLiteral(" - [") + active->windowTitle() + QStringLiteral("]");
    return caption_;
}

void DocumentFrame::Follow(QMdiSubWindow* active) {
    // Maximising or restoring the active window changes the caption too.
    if (active) {
        // A window can be activated many times; the unique connection keeps Update from running
        // once per past activation.
        connect(active, &QMdiSubWindow::windowStateChanged, this, &DocumentFrame::Update,
                Qt::UniqueConnection);
    }
    Update();
}

void DocumentFrame::Update() {
    window_->setWindowTitle(Caption());
}
