#include "platform/desktop.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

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

QIcon ProgramIcon() {
    // The files are read when a size is first drawn.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/sockbench/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

void SetUpDesktop() {
    LoadQtChineseTranslation();
    QApplication::setWindowIcon(ProgramIcon());
}

} // namespace platform
