#include "platform/desktop.h"

#include "platform/titlebaricons.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include <utility>

namespace platform {

namespace {
constexpr auto kTranslationName = "qtbase_zh_CN";
}

bool LoadQtChineseTranslation() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (app->findChild<QTranslator*>(QLatin1String(kTranslationName)))
        return true;
    auto* translator = new QTranslator(app);
    translator->setObjectName(QLatin1String(kTranslationName));
    if (!translator->load(QLatin1String(kTranslationName),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

namespace {
constexpr auto kIconHolderName = "sockbench_program_icon";

QIcon ReadProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/sockbench/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

// Keeps the icon for as long as the application lives.
class IconHolder : public QObject {
public:
    IconHolder(QObject* app, QIcon icon) : QObject(app), icon_(std::move(icon)) {
        setObjectName(QLatin1String(kIconHolderName));
    }
    const QIcon& Icon() const { return icon_; }

private:
    QIcon icon_;
};
} // namespace

QIcon ProgramIcon() {
    // Adding the files decodes every size, about 0.4 MB: done once per
    // application, and every window shares the same pixmaps (a window per
    // accepted connection would otherwise read and keep its own).
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return ReadProgramIcon();
    for (QObject* child : app->children()) {
        if (child->objectName() == QLatin1String(kIconHolderName))
            return static_cast<IconHolder*>(child)->Icon();
    }
    return (new IconHolder(app, ReadProgramIcon()))->Icon();
}

void SetUpDesktop() {
    LoadQtChineseTranslation();
    QApplication::setWindowIcon(ProgramIcon());
    ShareTitleBarIcons();
    // A child window works out its title bar dozens of times while it is
    // added, laid out and shown, each time measuring its Chinese title to
    // elide it; text in Chinese needs no shaping, and without it each
    // measurement costs a fraction (the titles look the same).
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setStyleStrategy(QFont::PreferNoShaping);
    QApplication::setFont(title, "QMdiSubWindowTitleBar");
}

} // namespace platform
