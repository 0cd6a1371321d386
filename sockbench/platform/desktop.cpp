#include "platform/desktop.h"

#include "platform/titlebaricons.h"

#include <QApplication>
#include <QFont>
#include <QGlyphRun>
#include <QLibraryInfo>
#include <QRawFont>
#include <QTextLayout>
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

namespace {
// The family that draws Chinese text in the font: a family of the system's
// fall-back list unless the font has the characters itself.
QString ChineseFamily(const QFont& font) {
    QTextLayout layout(QStringLiteral("中文窗口"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.isEmpty() ? QString() : runs.constFirst().rawFont().familyName();
}

// A child window works out its title bar about 150 times while it is added,
// laid out and shown, each time measuring its Chinese title to elide it. The
// title font looks for Chinese characters first in the family that draws
// them anyway, instead of searching the system's fall-back list character by
// character, and does not shape them (Chinese text needs no shaping): each
// measurement then costs a quarter, and the titles look the same.
void SpeedUpChineseTitles() {
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    const QString chinese = ChineseFamily(title);
    QStringList families = title.families();
    if (families.isEmpty())
        families.append(title.family());
    if (!chinese.isEmpty() && !families.contains(chinese)) {
        families.append(chinese);
        title.setFamilies(families);
    }
    title.setStyleStrategy(QFont::PreferNoShaping);
    QApplication::setFont(title, "QMdiSubWindowTitleBar");
}
} // namespace

void SetUpDesktop() {
    LoadQtChineseTranslation();
    QApplication::setWindowIcon(ProgramIcon());
    ShareTitleBarIcons();
    SpeedUpChineseTitles();
}

} // namespace platform
