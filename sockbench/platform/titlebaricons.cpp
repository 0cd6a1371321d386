/*
 * Puts a proxy style around the running one, which builds a title-bar icon on its first plain
 * request and hands out the stored icon from then on. standardIcon passes other requests straight
 * to the wrapped style. The hash is never emptied, so an icon stays as first made for as long as
 * the style object lives.
 */
#include "platform/titlebaricons.h"

#include <QApplication>

namespace platform {

namespace {
bool IsTitleBarIcon(QStyle::StandardPixmap icon) {
    switch (icon) {
    case QStyle::SP_TitleBarMenuButton:
    case QStyle::SP_TitleBarMinButton:
    case QStyle::SP_TitleBarMaxButton:
    case QStyle::SP_TitleBarCloseButton:
    case QStyle::SP_TitleBarNormalButton:
    case QStyle::SP_TitleBarShadeButton:
    case QStyle::SP_TitleBarUnshadeButton:
    case QStyle::SP_TitleBarContextHelpButton:
        return true;
    default:
        return false;
    }
}
} // namespace

TitleBarIconStyle::TitleBarIconStyle(const QString& styleName) : QProxyStyle(styleName) {}

QIcon TitleBarIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                      const QWidget* widget) const {
    // Only the plain request is shared: one with options may differ by them.
    if (option || !IsTitleBarIcon(icon))
        return QProxyStyle::standardIcon(icon, option, widget);
    // The wrapped style sees only the first caller's widget; later widgets get the same icon.
    auto found = titleBarIcons_.constFind(icon);
    if (found == titleBarIcons_.constEnd())
        found = titleBarIcons_.insert(icon, QProxyStyle::standardIcon(icon, nullptr, widget));
    return *found;
}

void ShareTitleBarIcons() {
    // A repeated call that finds the proxy in place keeps it and its filled hash.
    if (qobject_cast<TitleBarIconStyle*>(QApplication::style()))
        return;
    // QApplication deletes the old style when a new one is set, so the proxy makes its own
    // instance by name instead of holding the running object.
    QApplication::setStyle(new TitleBarIconStyle(QApplication::style()->name()));
}

} // namespace platform
