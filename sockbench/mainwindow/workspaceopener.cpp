#include "mainwindow/workspaceopener.h"

#include "mainwindow/workspaceopener_testing.h"
#include "platform/uithread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace {

// A batch ends once it has taken this long (one endpoint at least). What
// follows it in the same turn (showing its windows, laying them out and
// painting) takes up to as long again, so that with 10,000 endpoints open
// (some 10 ms each to make by then) the window still answers within about
// 70 ms.
int s_batchBudgetMs = 25;

// How often an opening looks again whether a dialog is still open.
constexpr int kModalPollMs = 50;

} // namespace

int workspace::testing::SetBatchBudgetMs(int ms) {
    return std::exchange(s_batchBudgetMs, ms);
}

WorkspaceOpener::WorkspaceOpener(QWidget* window, Steps steps)
    : QObject(window), window_(window), steps_(std::move(steps)) {
    nextBatch_.setSingleShot(true);
    nextBatch_.setInterval(0);
    connect(&nextBatch_, &QTimer::timeout, this, &WorkspaceOpener::RunBatch);
}

void WorkspaceOpener::Open(std::vector<workspace::Endpoint> endpoints) {
    SB_ASSERT_UI_THREAD();
    // What the user did before this opening belongs to the ones before.
    userActed_ = false;
    if (!Running()) {
        made_ = 0;
        total_ = 0;
        // Only while it runs: every event of the program passes the filter.
        QCoreApplication::instance()->installEventFilter(this);
    }
    total_ += static_cast<int>(endpoints.size());
    for (workspace::Endpoint& endpoint : endpoints)
        waiting_.push_back(std::move(endpoint));
    if (inBatch_)
        return;
    nextBatch_.stop();
    if (waiting_.empty())
        Finish();
    else
        RunBatch();
}

void WorkspaceOpener::Cancel() {
    SB_ASSERT_UI_THREAD();
    if (!Running())
        return;
    waiting_.clear();
    nextBatch_.stop();
    if (!inBatch_)
        Finish();
}

void WorkspaceOpener::RunBatch() {
    if (waiting_.empty())
        return;
    // A dialog of the program is open (one of the creation dialogs, a
    // message, a file dialog): its loop runs this timer, and a batch would
    // make endpoints through the very result variables that dialog is about
    // to hand to its own creation. The opening waits until it has closed.
    if (QApplication::activeModalWidget()) {
        nextBatch_.start(kModalPollMs);
        return;
    }
    inBatch_ = true;
    QElapsedTimer clock;
    clock.start();
    do {
        // Taken off first: making it may show a message, whose loop may
        // cancel what waits.
        const workspace::Endpoint endpoint = std::move(waiting_.front());
        waiting_.pop_front();
        steps_.make(endpoint);
        ++made_;
    } while (!waiting_.empty() && clock.elapsed() < s_batchBudgetMs);
    inBatch_ = false;
    if (waiting_.empty()) {
        Finish();
        return;
    }
    steps_.batchDone(false);
    if (!progress_) {
        progress_ = new WorkspaceProgress(window_);
        connect(progress_, &WorkspaceProgress::Cancelled, this, &WorkspaceOpener::Cancel);
    }
    progress_->ShowProgress(made_, total_);
    progress_->show();
    nextBatch_.start(0);
}

bool WorkspaceOpener::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window_)
            userActed_ = true;
        break;
    default:
        break;
    }
    return false;
}

void WorkspaceOpener::Finish() {
    QCoreApplication::instance()->removeEventFilter(this);
    if (progress_)
        progress_->hide();
    steps_.batchDone(true);
}
