#include "mainwindow/documentframe.h"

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
    const QMdiSubWindow* active = area_->currentSubWindow();
    if (active && active->isVisible() && active->isMaximized())
        return caption_ + QStringLiteral(" - [") + active->windowTitle() + QStringLiteral("]");
    return caption_;
}

void DocumentFrame::Follow(QMdiSubWindow* active) {
    // Maximising or restoring the active window changes the caption too.
    if (active) {
        connect(active, &QMdiSubWindow::windowStateChanged, this, &DocumentFrame::StateChanged,
                Qt::UniqueConnection);
    }
    StateChanged();
}

void DocumentFrame::StateChanged() {
    Cover();
    Update();
}

void DocumentFrame::Cover() {
    // Switching updates on again repaints the window; switching them on or
    // off a second time does nothing, so only changed windows cost anything.
    // While windows change state one after the other (a maximised window is
    // restored before the next one is maximised), uncovering waits until
    // the area has settled.
    QMdiSubWindow* front = area_->currentSubWindow();
    if (front && front->isMaximized()) {
        for (QMdiSubWindow* window : area_->subWindowList())
            window->setUpdatesEnabled(window == front);
        return;
    }
    if (!settlePosted_) {
        settlePosted_ = true;
        QMetaObject::invokeMethod(this, &DocumentFrame::CoverSettled, Qt::QueuedConnection);
    }
}

void DocumentFrame::CoverSettled() {
    settlePosted_ = false;
    QMdiSubWindow* front = area_->currentSubWindow();
    const bool covering = front && front->isMaximized();
    for (QMdiSubWindow* window : area_->subWindowList())
        window->setUpdatesEnabled(!covering || window == front);
}

void DocumentFrame::Update() {
    window_->setWindowTitle(Caption());
}
