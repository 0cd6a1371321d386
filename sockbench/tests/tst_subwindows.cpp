// Child windows added through platform::AddSubWindow and brought to the
// front through platform::ShowInFront end up exactly as QMdiArea's own calls
// leave them: same stacking, same flags, same tick in the system menu's "stay
// on top" entry, same maximised and current window, with and without windows
// that stay on top.
#include "platform/subwindows.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

using Adder = std::function<QMdiSubWindow*(QMdiArea*, QWidget*)>;
using Fronter = std::function<void(QMdiArea*, QMdiSubWindow*)>;

// What bringing a window to the front does without platform::ShowInFront.
void PlainFront(QMdiArea* area, QMdiSubWindow* window) {
    window->showMaximized();
    area->setActiveSubWindow(window);
}

QAction* StayOnTopEntry(QMdiSubWindow* window) {
    for (QAction* entry : window->systemMenu()->actions()) {
        if (entry->isCheckable())
            return entry;
    }
    return nullptr;
}

// What the user can tell of the area's windows: bottom to top, each window's
// name, whether it stays on top, whether its menu entry is ticked, whether it
// is maximised and shown, and the current one among those shown.
QStringList Look(QMdiArea& area) {
    QStringList look;
    for (QMdiSubWindow* window : area.subWindowList(QMdiArea::StackingOrder)) {
        const bool onTop = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        const QAction* entry = StayOnTopEntry(window);
        look << QStringLiteral("%1%2%3%4%5%6")
                    .arg(window->widget()->objectName(),
                         onTop ? QStringLiteral(" on top") : QString(),
                         entry && entry->isChecked() ? QStringLiteral(" ticked") : QString(),
                         window->isMaximized() ? QStringLiteral(" maximised") : QString(),
                         window->isVisible() ? QStringLiteral(" shown") : QString(),
                         window->isVisible() && area.currentSubWindow() == window
                             ? QStringLiteral(" current")
                             : QString());
    }
    return look;
}

// Runs the script on a fresh area: "a" adds a window (named by its order),
// "t" ticks or unticks the newest window's "stay on top" entry, "s" shows
// every window, "f" activates the first window, "m" brings the newest window
// to the front.
QStringList Play(const QString& script, const Adder& add, const Fronter& front) {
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
        } else if (step == u'm' && newest) {
            front(area, newest);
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
    void manyDestroyedTogetherGoOverSeveralPasses();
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
    QTest::newRow("each brought to the front") << "amamam";
    QTest::newRow("brought to the front over shown windows") << "aasamam";
    QTest::newRow("brought to the front, one on top") << "aatsamam";
    QTest::newRow("the first activated, then the newest in front") << "aamafam";
}

void TestSubWindows::sameAsTheAreasOwnAdd() {
    QFETCH(QString, script);
    const QStringList expected = Play(
        script, [](QMdiArea* area, QWidget* widget) { return area->addSubWindow(widget); },
        &PlainFront);
    const QStringList actual = Play(script, &platform::AddSubWindow, &platform::ShowInFront);
    QCOMPARE(actual, expected);
    // The comparison means something: every window is there.
    QCOMPARE(actual.size(), static_cast<int>(script.count(u'a')));
}

namespace {
// A window that takes a while to destroy, as a data window with its many
// controls does, and counts its destruction.
class SlowWindow : public QLabel {
public:
    explicit SlowWindow(int* destroyed) : destroyed_(destroyed) {}
    ~SlowWindow() override {
        QThread::msleep(2);
        ++*destroyed_;
    }

private:
    int* destroyed_;
};
} // namespace

void TestSubWindows::manyDestroyedTogetherGoOverSeveralPasses() {
    QMainWindow main;
    auto* area = new QMdiArea;
    main.setCentralWidget(area);
    main.show();
    int destroyed = 0;
    constexpr int kWindows = 60;
    std::vector<QPointer<QMdiSubWindow>> windows;
    for (int i = 0; i < kWindows; ++i) {
        QMdiSubWindow* window = platform::AddSubWindow(area, new SlowWindow(&destroyed));
        window->show();
        windows.emplace_back(window);
    }
    QCoreApplication::processEvents();

    // Alone in its pass, a window goes at once.
    platform::DestroySubWindow(windows.back());
    QVERIFY(windows.back().isNull());
    QCOMPARE(destroyed, 1);
    windows.pop_back();
    QTest::qWait(20);

    // Many in one pass: the first few go at once, every other one is hidden
    // at once and goes in a later pass; one deleted meanwhile by its owner
    // is skipped.
    destroyed = 0;
    for (const QPointer<QMdiSubWindow>& window : windows)
        platform::DestroySubWindow(window);
    QVERIFY2(destroyed > 0 && destroyed < kWindows - 1, qPrintable(QString::number(destroyed)));
    for (const QPointer<QMdiSubWindow>& window : windows)
        QVERIFY(window.isNull() || !window->isVisible());
    delete windows.back().data();
    QTRY_COMPARE(destroyed, kWindows - 1);
    for (const QPointer<QMdiSubWindow>& window : windows)
        QVERIFY(window.isNull());
    QVERIFY(area->subWindowList().isEmpty());
}

QTEST_MAIN(TestSubWindows)
#include "tst_subwindows.moc"
