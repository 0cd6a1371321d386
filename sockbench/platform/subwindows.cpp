#include "platform/subwindows.h"

#include "platform/uithread.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {
bool StaysOnTop(const QMdiSubWindow* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// The area's window that holds the widget, or null.
QMdiSubWindow* HoldingWindow(const QMdiArea* area, QWidget* widget) {
    QMdiSubWindow* holder = nullptr;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == area)
            return holder;
        if (auto* window = qobject_cast<QMdiSubWindow*>(w))
            holder = window;
    }
    return nullptr;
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
        if (waiting.empty() && spentNs > 0)
            GiveMemoryBack();
        spentNs = 0;
        while (!waiting.empty() && spentNs < kDestroyBudgetNs) {
            QPointer<QWidget> window = waiting.front();
            waiting.pop_front();
            if (window)
                Destroy(window);
        }
        PostPassEnd();
    }
    // The allocator keeps what destroyed windows freed (some 140 KB each,
    // in small blocks between others) for the process; once the windows
    // that were going have gone, it hands the free pages back to the system.
    static void GiveMemoryBack() {
#if defined(__GLIBC__)
        // About 1 to 10 ms, once per burst of closes.
        malloc_trim(0);
#endif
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

// Marks the window as staying on top, or not, for the area's own checks only.
// Setting the flag the usual way updates the window's system menu, and every
// such update passes over all the program's shortcuts (its close entry's
// shortcut is disabled and enabled again), which grows with the windows open.
void MarkStaysOnTop(QMdiSubWindow* window, bool onTop) {
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    window->overrideWindowFlags(flags);
}

// While it lives, the windows given are marked as staying on top, if no
// window of the area does. Every time a window is maximised, restored or
// activated, the area raises it with a pass over all its windows, looking
// each up among all its windows, to find those that stay on top and stack it
// under them; a window that stays on top itself is raised without the pass.
// With no window on top, the pass finds none and raises the window: marking
// the windows that change changes nothing but the cost, which grows with the
// square of the windows open.
class RaisedWithoutPass {
public:
    RaisedWithoutPass(const QMdiArea* area, std::initializer_list<QMdiSubWindow*> windows) {
        const QList<QMdiSubWindow*> all = area->subWindowList();
        if (std::any_of(all.begin(), all.end(), StaysOnTop))
            return;
        for (QMdiSubWindow* window : windows) {
            if (window && !StaysOnTop(window) &&
                std::find(marked_.begin(), marked_.end(), window) == marked_.end()) {
                MarkStaysOnTop(window, true);
                marked_.emplace_back(window);
            }
        }
    }
    ~RaisedWithoutPass() {
        for (const QPointer<QMdiSubWindow>& window : marked_) {
            if (window)
                MarkStaysOnTop(window, false);
        }
    }
    RaisedWithoutPass(const RaisedWithoutPass&) = delete;
    RaisedWithoutPass& operator=(const RaisedWithoutPass&) = delete;

private:
    std::vector<QPointer<QMdiSubWindow>> marked_;
};
} // namespace

QMdiSubWindow* AddSubWindow(QMdiArea* area, QWidget* widget) {
    // Adding a window that does not stay on top, the area passes over all
    // its windows, looking each up among all its windows, to find those
    // that stay on top and stack the new one under them: a cost that grows
    // with the square of the windows open (1 ms per window once 2,000 are).
    // A window that stays on top skips that pass. So when no window stays
    // on top, the new one is added as one that does, let down again at once
    // and raised, which is where the area would have put it. (Its system
    // menu's "stay on top" entry, which the flag it was added with ticked,
    // is unticked; tst_subwindows checks that.)
    const QList<QMdiSubWindow*> windows = area->subWindowList();
    if (std::any_of(windows.begin(), windows.end(), StaysOnTop))
        return area->addSubWindow(widget);
    QMdiSubWindow* window = area->addSubWindow(widget, Qt::SubWindow | Qt::WindowStaysOnTopHint);
    MarkStaysOnTop(window, false);
    if (const QMenu* menu = window->systemMenu()) {
        for (QAction* entry : menu->actions()) {
            if (entry->isCheckable())
                entry->setChecked(false);
        }
    }
    window->raise();
    return window;
}

void ShowInFront(QMdiArea* area, QMdiSubWindow* window) {
    // While the main window is inactive (the dialog that asked for the
    // window has gone, and the window system activates the main window only
    // afterwards; or another program has the focus), a focus change inside
    // it only records what to focus once it is active again. Maximising the
    // new window restores the maximised one in front, which is active for a
    // moment and records its first control, and keeps that record after it
    // is deactivated; the new window records nothing if its first control is
    // hidden (the web box of every window but a server's). Once active, the
    // main window would focus that control, and its window would come
    // forward over the new one. So the record goes back to where it was, or
    // to the new window when it was in another of the area's windows.
    QWidget* main = area->window();
    const QPointer<QWidget> before = main->focusWidget();
    {
        // The window in front now is restored, this one maximised and
        // activated: both are raised.
        const RaisedWithoutPass quick(area, {window, area->currentSubWindow()});
        window->showMaximized();
        area->setActiveSubWindow(window);
    }
    const QMdiSubWindow* holder = HoldingWindow(area, main->focusWidget());
    if (!holder || holder == window)
        return;
    const QMdiSubWindow* held = HoldingWindow(area, before);
    if (before && (!held || held == window))
        before->setFocus();
    else
        window->setFocus();
}

void DestroySubWindow(QWidget* window) {
    SB_ASSERT_UI_THREAD();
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
