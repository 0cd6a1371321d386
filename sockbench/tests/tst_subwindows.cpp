// Child windows added through platform::AddSubWindow end up exactly as
// QMdiArea::addSubWindow leaves them: same stacking, same flags, same tick in
// the system menu's "stay on top" entry, with and without windows that stay
// on top.
#include "platform/subwindows.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QtTest>

#include <functional>

namespace {

using Adder = std::function<QMdiSubWindow*(QMdiArea*, QWidget*)>;

QAction* StayOnTopEntry(QMdiSubWindow* window) {
    for (QAction* entry : window->systemMenu()->actions()) {
        if (entry->isCheckable())
            return entry;
    }
    return nullptr;
}

// What the user can tell of the area's windows: bottom to top, each window's
// name, whether it stays on top and whether its menu entry is ticked.
QStringList Look(QMdiArea& area) {
    QStringList look;
    for (QMdiSubWindow* window : area.subWindowList(QMdiArea::StackingOrder)) {
        const bool onTop = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        const QAction* entry = StayOnTopEntry(window);
        look << QStringLiteral("%1%2%3").arg(
            window->widget()->objectName(), onTop ? QStringLiteral(" on top") : QString(),
            entry && entry->isChecked() ? QStringLiteral(" ticked") : QString());
    }
    return look;
}

// Runs the script on a fresh area: "a" adds a window (named by its order),
// "t" ticks or unticks the newest window's "stay on top" entry, "s" shows
// every window, "f" activates the first window.
QStringList Play(const QString& script, const Adder& add) {
    QMainWindow main;
    auto* area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(800, 600);
    main.show();
    QMdiSubWindow* newest = nullptr;
    int made = 0;
    for (QChar step : script) {
        if (step == u'a') {
            auto* widget = new QLabel(QStringLiteral("window"));
            widget->setObjectName(QString::number(++made));
            newest = add(area, widget);
            newest->resize(300, 200);
        } else if (step == u't' && newest) {
            StayOnTopEntry(newest)->trigger();
        } else if (step == u's') {
            for (QMdiSubWindow* window : area->subWindowList())
                window->show();
        } else if (step == u'f') {
            area->setActiveSubWindow(area->subWindowList().constFirst());
        }
    }
    QCoreApplication::processEvents();
    return Look(*area);
}

} // namespace

class TestSubWindows : public QObject {
    Q_OBJECT
private slots:
    void sameAsTheAreasOwnAdd_data();
    void sameAsTheAreasOwnAdd();
};

void TestSubWindows::sameAsTheAreasOwnAdd_data() {
    QTest::addColumn<QString>("script");
    QTest::newRow("windows added hidden") << "aaaa";
    QTest::newRow("windows added and shown") << "aasaas";
    QTest::newRow("added after the first was activated") << "aasfaas";
    QTest::newRow("one stays on top, more added after it") << "aaataas";
    QTest::newRow("on top and let down again") << "aattaas";
    QTest::newRow("two on top") << "atsatsaas";
    QTest::newRow("added hidden after one on top") << "aatsa";
    QTest::newRow("added hidden, nothing shown") << "aata";
}

void TestSubWindows::sameAsTheAreasOwnAdd() {
    QFETCH(QString, script);
    const QStringList expected =
        Play(script, [](QMdiArea* area, QWidget* widget) { return area->addSubWindow(widget); });
    const QStringList actual = Play(script, &platform::AddSubWindow);
    QCOMPARE(actual, expected);
    // The comparison means something: every window is there.
    QCOMPARE(actual.size(), static_cast<int>(script.count(u'a')));
}

QTEST_MAIN(TestSubWindows)
#include "tst_subwindows.moc"
