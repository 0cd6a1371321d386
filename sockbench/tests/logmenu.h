#pragma once

#include "platform/logmemo.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include <functional>

// Opens the log's context menu as the keyboard's menu key does and hands the
// open menu to act; the menu is closed afterwards. False if no menu opened.
inline bool WithContextMenu(platform::LogMemo& memo, const std::function<void(QMenu&)>& act) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        opened = true;
        act(*menu);
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            memo.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(memo.viewport(), &event);
    return opened;
}

// The entry of the menu with that text (a submenu's too), or null.
inline QAction* MenuEntry(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Chooses an entry of the log's context menu by its text; false if the menu
// has none.
inline bool ChooseInMenu(platform::LogMemo& log, const QString& text) {
    bool chosen = false;
    WithContextMenu(log, [&](QMenu& menu) {
        if (QAction* entry = MenuEntry(menu, text)) {
            entry->trigger();
            chosen = true;
        }
    });
    return chosen;
}

// Whether the entry of that text is ticked (false if there is none).
inline bool TickedInMenu(platform::LogMemo& log, const QString& text) {
    bool ticked = false;
    WithContextMenu(log, [&](QMenu& menu) {
        if (QAction* entry = MenuEntry(menu, text))
            ticked = entry->isChecked();
    });
    return ticked;
}

// The ticked entries of the log's submenu "日志上限(&M)".
inline QStringList TickedBounds(platform::LogMemo& memo) {
    QStringList ticked;
    WithContextMenu(memo, [&](QMenu& menu) {
        QAction* bounds = MenuEntry(menu, QStringLiteral("日志上限(&M)"));
        if (!bounds || !bounds->menu())
            return;
        for (QAction* choice : bounds->menu()->actions()) {
            if (choice->isChecked())
                ticked << choice->text();
        }
    });
    return ticked;
}

// Chooses an entry of the log's submenu "日志上限(&M)"; false if there is
// none of that text.
inline bool ChooseBound(platform::LogMemo& memo, const QString& choice) {
    bool chosen = false;
    WithContextMenu(memo, [&](QMenu& menu) {
        QAction* bounds = MenuEntry(menu, QStringLiteral("日志上限(&M)"));
        QAction* entry = bounds && bounds->menu() ? MenuEntry(*bounds->menu(), choice) : nullptr;
        if (!entry)
            return;
        entry->trigger();
        chosen = true;
    });
    return chosen;
}
