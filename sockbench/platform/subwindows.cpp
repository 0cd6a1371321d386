#include "platform/subwindows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace platform {

namespace {
bool StaysOnTop(const QMdiSubWindow* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Destruction time allowed per pass of the event loop. A data window takes
// about half a millisecond to destroy (its thirty-odd controls), so a pass
// destroys some twenty.
constexpr qint64 kDestroyBudgetNs = 10'000'000;

// Windows waiting to be destroyed, and the time spent on destruction in the
// current pass of the event loop.
struct Reaper {
    std::deque<QPointer<QWidget>> waiting;
    qint64 spentNs = 0;
    bool passEndPosted = false;

    void Destroy(QWidget* window) {
        QElapsedTimer clock;
        clock.start();
        delete window;
        spentNs += clock.nsecsElapsed();
    }
    // Runs once the event loop has had its turn: a new budget, and the next
    // windows that wait.
    void PassEnded() {
        passEndPosted = false;
        spentNs = 0;
        while (!waiting.empty() && spentNs < kDestroyBudgetNs) {
            QPointer<QWidget> window = waiting.front();
            waiting.pop_front();
            if (window)
                Destroy(window);
        }
        PostPassEnd();
    }
    void PostPassEnd() {
        if (passEndPosted || (spentNs == 0 && waiting.empty()))
            return;
        passEndPosted = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { PassEnded(); });
    }
};

Reaper& TheReaper() {
    static Reaper reaper;
    return reaper;
}
} // namespace

QMdiSubWindow* AddSubWindow(QMdiArea* area, QWidget* widget) {
    // Adding a window that does not stay on top, the area passes over all
    // its windows, looking each up among all its windows, to find those
    // that stay on top and stack the new one under them: a cost that grows
    // with the square of the windows open (1 ms per window once 2,000 are).
    // A window that stays on top skips that pass. So when no window stays
    // on top, the new one is added as one that does, let down again at once
    // and raised, which is where the area would have put it. (Its system
    // menu's "stay on top" entry is not ticked by the flag it was added with;
    // tst_subwindows checks that.)
    const QList<QMdiSubWindow*> windows = area->subWindowList();
    if (std::any_of(windows.begin(), windows.end(), StaysOnTop))
        return area->addSubWindow(widget);
    QMdiSubWindow* window = area->addSubWindow(widget, Qt::SubWindow | Qt::WindowStaysOnTopHint);
    window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    window->raise();
    return window;
}

void DestroySubWindow(QWidget* window) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!window)
        return;
    Reaper& reaper = TheReaper();
    if (reaper.waiting.empty() && reaper.spentNs < kDestroyBudgetNs) {
        reaper.Destroy(window);
    } else {
        // Gone from the user's sight now; its memory follows.
        window->hide();
        reaper.waiting.emplace_back(window);
    }
    reaper.PostPassEnd();
}

} // namespace platform
