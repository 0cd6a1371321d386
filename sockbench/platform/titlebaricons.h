#pragma once

#include <QHash>
#include <QIcon>
#include <QProxyStyle>

namespace platform {

// The application's style, with the icons of the child windows' title bars
// and system menus made once. The style itself makes them afresh for every
// child window (four pictures decoded each time), which was a tenth of
// making a connection's window during a burst of connections.
class TitleBarIconStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Wraps the style of that name (the one the application runs with).
    explicit TitleBarIconStyle(const QString& styleName);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    mutable QHash<int, QIcon> titleBarIcons_;
};

// Makes the running application's style share its title-bar icons.
void ShareTitleBarIcons();

} // namespace platform
