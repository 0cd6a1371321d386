#include "platform/subwindows.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>

namespace platform {

namespace {
bool StaysOnTop(const QMdiSubWindow* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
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

} // namespace platform
