#include "platform/subwindows.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include <algorithm>

namespace platform {

namespace {
bool StaysOnTop(const QMdiSubWindow* window) {
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// The system menu's "stay on top" entry (its only entry with a tick).
QAction* StayOnTopEntry(QMdiSubWindow* window) {
    QMenu* menu = window->systemMenu();
    if (!menu)
        return nullptr;
    const QList<QAction*> entries = menu->actions();
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [](const QAction* entry) { return entry->isCheckable(); });
    return found == entries.end() ? nullptr : *found;
}
} // namespace

QMdiSubWindow* AddSubWindow(QMdiArea* area, QWidget* widget) {
    // Adding a window that does not stay on top, the area passes over all
    // its windows, looking each up among all its windows, to find those
    // that stay on top and stack the new one under them: a cost that grows
    // with the square of the windows open (1 ms per window once 2,000 are).
    // A window that stays on top skips that pass. So when no window stays
    // on top, the new one is added as one that does, let down again at once
    // (through its system menu's entry if that got ticked, so that it is
    // unticked as usual) and raised, which is where the area would have put
    // it.
    const QList<QMdiSubWindow*> windows = area->subWindowList();
    if (std::any_of(windows.begin(), windows.end(), StaysOnTop))
        return area->addSubWindow(widget);
    QMdiSubWindow* window = area->addSubWindow(widget, Qt::SubWindow | Qt::WindowStaysOnTopHint);
    QAction* entry = StayOnTopEntry(window);
    if (entry && entry->isChecked())
        entry->trigger();
    if (StaysOnTop(window))
        window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    window->raise();
    return window;
}

} // namespace platform
