// The data window's layout at the sizes and scales users meet (maximised in
// the main window at its first size and a larger one, and restored to its
// own size): every control at least as large as its text needs, none over
// another or cut off by the edge of what holds it (a part that does not fit
// scrolls), for every kind of endpoint with its send options open or closed
// and a file being sent or not; a restored window keeps its size whatever it
// shows; and what opening those parts adds never moves the status area, the
// receive area or the bottom strip, nor the order Tab visits the controls in.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "workbench.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QProgressBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// A control that shows something: not a container, not a part of another
// control (a combo box's line edit, a memo's scroll bars).
bool ShowsSomething(const QWidget* widget) {
    if (qobject_cast<const QScrollArea*>(widget))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLabel*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QProgressBar*>(widget) ||
           qobject_cast<const QAbstractScrollArea*>(widget);
}

bool IsControl(const QWidget* widget, const QWidget* window) {
    if (!ShowsSomething(widget))
        return false;
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (ShowsSomething(up))
            return false;
    }
    return true;
}

// The widget a scroll area scrolls, when the widget is inside one (below the
// window); the window otherwise.
QWidget* ScrolledContent(QWidget* widget, QWidget* window) {
    for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        QWidget* viewport = up->parentWidget();
        auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
        if (area && area->widget() == up)
            return up;
    }
    return window;
}

QString Name(const QWidget* widget) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    QString name = widget->objectName().isEmpty()
                       ? QString::fromLatin1(widget->metaObject()->className())
                       : widget->objectName();
    return text.isEmpty() ? name : name + QStringLiteral(" \"") + text + u'"';
}

QString Rect(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// One control: where it is in what scrolls it (or the window), and what of
// it can be seen in the window.
struct Placed {
    QWidget* widget;
    QWidget* content;
    QRect inContent;
    QRect seen;
};

Placed Place(QWidget* widget, QWidget* window) {
    Placed placed{widget, ScrolledContent(widget, window), {}, {}};
    placed.inContent = QRect(widget->mapTo(placed.content, QPoint()), widget->size());
    QRect seen(widget->mapTo(window, QPoint()), widget->size());
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        seen &= QRect(up->mapTo(window, QPoint()), up->size());
        if (up == window)
            break;
    }
    placed.seen = seen;
    return placed;
}

// A control smaller than its text needs, in its own font (and a memo smaller
// than its least size): what it is and what it needs; empty when it fits.
// Text needs its whole width and a line of the font: Chinese characters,
// whose font has taller lines, draw within that.
QString Cramped(const QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    // The least size its layout must give it.
    QSize needed = widget->minimumSizeHint().expandedTo(widget->minimumSize());
    QSize has = widget->size();
    const auto* label = qobject_cast<const QLabel*>(widget);
    if (label && qobject_cast<const QStatusBar*>(label->parentWidget())) {
        // The counter text is shortened to the width its column has: the
        // panel needs its own least width and a line of its font.
        needed.setHeight(metrics.height());
    } else if (label) {
        // A label shows its text within its contents; an empty one needs nothing.
        if (label->text().isEmpty())
            return {};
        needed = QSize(metrics.size(Qt::TextShowMnemonic, label->text()).width(), metrics.height());
        has = label->contentsRect().size();
    } else if (!qobject_cast<const QAbstractScrollArea*>(widget)) {
        // One line of text: as wide as the control says.
        needed.setHeight(metrics.height());
    }
    if (has.width() >= needed.width() && has.height() >= needed.height())
        return {};
    return QStringLiteral("%1 is %2x%3, needs %4x%5")
        .arg(Name(widget))
        .arg(has.width())
        .arg(has.height())
        .arg(needed.width())
        .arg(needed.height());
}

// Every fault of the window's layout, one line each.
QStringList LayoutFaults(TFrmData& window) {
    QStringList faults;
    QList<Placed> controls;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isVisibleTo(&window) && IsControl(widget, &window))
            controls << Place(widget, &window);
    }
    for (const Placed& control : controls) {
        if (const QString cramped = Cramped(control.widget); !cramped.isEmpty())
            faults << cramped;
        // Inside everything that holds it, up to what scrolls it.
        for (QWidget* up = control.widget->parentWidget(); up;
             up = up == control.content ? nullptr : up->parentWidget()) {
            const QRect holder(up->mapTo(control.content, QPoint()), up->size());
            if (!holder.contains(control.inContent)) {
                faults << QStringLiteral("%1 %2 is cut by %3 %4")
                              .arg(Name(control.widget), Rect(control.inContent), Name(up),
                                   Rect(holder));
                break;
            }
        }
    }
    // What scrolls is inside the window too.
    for (QScrollArea* area : window.findChildren<QScrollArea*>()) {
        if (!area->isVisibleTo(&window))
            continue;
        const QRect at(area->mapTo(&window, QPoint()), area->size());
        if (!window.rect().contains(at))
            faults << QStringLiteral("%1 %2 is cut by the window").arg(Name(area), Rect(at));
    }
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const Placed& a = controls[i];
            const Placed& b = controls[j];
            const bool together = a.content == b.content;
            const QRect first = together ? a.inContent : a.seen;
            const QRect second = together ? b.inContent : b.seen;
            if (first.intersects(second))
                faults << QStringLiteral("%1 %2 overlaps %3 %4")
                              .arg(Name(a.widget), Rect(first), Name(b.widget), Rect(second));
        }
    }
    // The window within the document area, whole.
    QMdiArea* area = nullptr;
    for (QWidget* up = window.parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QMdiArea*>(up);
    if (area) {
        const QRect shown(window.mapTo(area->viewport(), QPoint()), window.size());
        if (!area->viewport()->rect().contains(shown))
            faults << QStringLiteral("the window %1 is cut by the document area %2")
                          .arg(Rect(shown), Rect(area->viewport()->rect()));
    }
    return faults;
}

// Where the controls of the status area, the receive area and the bottom
// strip are, in the window.
QMap<QWidget*, QRect> FixedPlaces(TFrmData& window) {
    QMap<QWidget*, QRect> places;
    for (QWidget* area :
         {static_cast<QWidget*>(window.GroupBox1), static_cast<QWidget*>(window.GroupBox3),
          static_cast<QWidget*>(window.GroupBox8)}) {
        places[area] = QRect(area->mapTo(&window, QPoint()), area->size());
        for (QWidget* widget : area->findChildren<QWidget*>()) {
            if (widget->isVisibleTo(&window) && IsControl(widget, &window))
                places[widget] = QRect(widget->mapTo(&window, QPoint()), widget->size());
        }
    }
    return places;
}

QStringList Moved(const QMap<QWidget*, QRect>& before, const QMap<QWidget*, QRect>& after) {
    QStringList moved;
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QRect now = after.value(it.key());
        if (now != it.value())
            moved << QStringLiteral("%1 moved from %2 to %3")
                         .arg(Name(it.key()), Rect(it.value()), Rect(now));
    }
    return moved;
}

// The window's controls in the order Tab visits them.
QList<QWidget*> TabOrder(TFrmData& window) {
    QList<QWidget*> order;
    for (QWidget* widget = window.nextInFocusChain(); widget != &window;
         widget = widget->nextInFocusChain()) {
        if (window.isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus))
            order << widget;
    }
    return order;
}

// Tab still visits the controls that were there in their order, and stops
// at nothing that is no control.
QStringList TabFaults(TFrmData& window, const QList<QWidget*>& before) {
    QStringList faults;
    QList<QWidget*> kept;
    for (QWidget* widget : TabOrder(window)) {
        if (before.contains(widget))
            kept << widget;
        else if (!IsControl(widget, &window) && !qobject_cast<QLineEdit*>(widget))
            faults << QStringLiteral("Tab stops at %1").arg(Name(widget));
    }
    if (kept != before)
        faults << QStringLiteral("Tab visits the controls in another order");
    return faults;
}

// The restored window's size, when the window is not that size: the frame
// that holds it in the document area is measured.
QString RestoredSizeFault(TFrmData& window, QSize size) {
    const QWidget* frame = window.parentWidget();
    if (frame && frame->size() == size)
        return {};
    const QSize has = frame ? frame->size() : QSize();
    return QStringLiteral("the restored window is %1x%2, not %3x%4")
        .arg(has.width())
        .arg(has.height())
        .arg(size.width())
        .arg(size.height());
}

void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void controlsFitWithoutOverlap_data();
    void controlsFitWithoutOverlap();
    // The same table with everything drawn at twice the size
    // (QT_SCALE_FACTOR=2), in a program of its own.
    void controlsFitAtDoubleScale();

private:
    // An endpoint of the kind, as a user has it: a client connected, a
    // connection accepted, a UDP server that has heard from its peer. Its
    // peers never read, so a file sent to them stays on its way.
    TMySocket* Open(const QString& kind);
    // Starts sending a large file; datagrams go a minute apart.
    void SendFile(TFrmData& window);

    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<Workbench> bench_;
    std::unique_ptr<QTcpServer> listener_;
    std::unique_ptr<QTcpSocket> peer_;
    std::unique_ptr<QUdpSocket> udpPeer_;
    std::unique_ptr<QTemporaryDir> files_;
};

void TestLayout::initTestCase() {
    // The snippets of the options panel live under the configuration directory.
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    qputenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit());
}

void TestLayout::cleanup() {
    bench_.reset();
    peer_.reset();
    listener_.reset();
    udpPeer_.reset();
    files_.reset();
}

TMySocket* TestLayout::Open(const QString& kind) {
    Workbench& bench = *bench_;
    if (kind == u"TCP Server")
        return bench.CreateServer(FreeTcpPort());
    if (kind == u"TCP ServerClient") {
        const quint16 port = FreeTcpPort();
        if (!bench.CreateServer(port))
            return nullptr;
        peer_ = std::make_unique<QTcpSocket>();
        peer_->setReadBufferSize(1);
        peer_->connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([&] { return ConnectionCount(*bench.form) == 1; }))
            return nullptr;
        return bench.form->SocketList->Items(1);
    }
    if (kind == u"TCP Client") {
        listener_ = std::make_unique<QTcpServer>();
        if (!listener_->listen(QHostAddress::LocalHost, 0))
            return nullptr;
        TMySocket* record = bench.ConnectClient(*listener_, peer_);
        if (!record)
            return nullptr;
        peer_->setReadBufferSize(1);
        return record;
    }
    udpPeer_ = std::make_unique<QUdpSocket>();
    if (!udpPeer_->bind(QHostAddress::LocalHost, 0))
        return nullptr;
    if (kind == u"UDP Client")
        return bench.CreateUdpClient(FreeUdpPort(), udpPeer_->localPort());
    if (kind == u"UDP Group")
        return bench.CreateGroup(QStringLiteral("239.7.7.7"), FreeUdpPort());
    const quint16 port = FreeUdpPort();
    TMySocket* record = bench.CreateUdpServer(port);
    if (!record)
        return nullptr;
    udpPeer_->writeDatagram("hello", QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return int(record->DataForm->RecvBytes) == 5; }))
        return nullptr;
    return record;
}

void TestLayout::SendFile(TFrmData& window) {
    files_ = std::make_unique<QTemporaryDir>();
    const QString path = files_->filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(256) << 20));
    file.close();
    bench_->seams->openPath = path;
    // The datagram kinds ask for the size and the delay.
    bench_->seams->answers.push_back([](platform::TModalForm& dialog) {
        dialogdriver::Type(dialog, "Edit1", QStringLiteral("1024"));
        dialogdriver::Type(dialog, "Edit2", QStringLiteral("60000"));
        dialogdriver::Press(dialog, "Button1");
    });
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    bench_->seams->answers.clear();
    QVERIFY(window.CurrentFileSend());
}

void TestLayout::controlsFitWithoutOverlap_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("options");
    QTest::addColumn<bool>("file");
    // The main window's size with the data window maximised in it, or the
    // data window's own size when it is restored.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("restored");
    const QStringList kinds{"TCP Server", "TCP Client", "TCP ServerClient",
                            "UDP Server", "UDP Client", "UDP Group"};
    const QList<QPair<QSize, bool>> shapes{
        {QSize(723, 547), false}, {QSize(900, 600), false}, {QSize(511, 509), true}};
    for (const auto& [size, restored] : shapes) {
        for (const QString& kind : kinds) {
            for (const bool options : {false, true}) {
                for (const bool file : {false, true}) {
                    // A server's own window sends no file.
                    if (file && kind == u"TCP Server")
                        continue;
                    const QString name =
                        QStringLiteral("%1, %2%3, %4%5x%6")
                            .arg(kind, options ? "options open" : "options closed",
                                 file ? ", a file on its way" : "", restored ? "restored " : "")
                            .arg(size.width())
                            .arg(size.height());
                    QTest::newRow(qPrintable(name)) << kind << options << file << size << restored;
                }
            }
        }
    }
}

void TestLayout::controlsFitWithoutOverlap() {
    QFETCH(QString, kind);
    QFETCH(bool, options);
    QFETCH(bool, file);
    QFETCH(QSize, size);
    QFETCH(bool, restored);
    if (kind == u"UDP Group" && !OnlyLoopback())
        QSKIP("multicast stays inside the test's network namespace");
    bench_ = std::make_unique<Workbench>();
    // A restored window gets a document area that can hold it whole.
    const QSize mainSize = restored ? QSize(960, 700) : size;
    bench_->form->resize(mainSize);
    QVERIFY(QTest::qWaitForWindowExposed(bench_->form.get()));
    TMySocket* record = Open(kind);
    QVERIFY(record);
    TFrmData& window = *record->DataForm;
    bench_->Select(record);
    // Everything is measured in the window's own pixels, at the fonts of the
    // scale it is drawn at.
    const qreal scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                            : 1.0;
    QCOMPARE(window.devicePixelRatioF(), scale);
    QCOMPARE(bench_->form->size(), mainSize);
    // The window has come to the front as the program shows it (a
    // connection's window does so after the connection's event).
    Settle();
    QStringList faults;
    if (restored) {
        auto* frame = qobject_cast<QMdiSubWindow*>(window.parentWidget());
        QVERIFY(frame);
        frame->showNormal();
        // Where the area placed it is no matter here: wholly inside.
        frame->move(0, 0);
        Settle();
        faults << RestoredSizeFault(window, size);
    }
    const QMap<QWidget*, QRect> classic = FixedPlaces(window);
    // The counter text comes with the first datum; it moves nothing.
    window.ShowCounters();
    QTRY_VERIFY(!window.StatusBar2->findChild<QLabel*>()->text().isEmpty());
    Settle();
    faults << LayoutFaults(window) << Moved(classic, FixedPlaces(window));
    const QList<QWidget*> tabOrder = TabOrder(window);

    if (options)
        QTest::mouseClick(window.SendOptionsButton, Qt::LeftButton);
    if (file)
        SendFile(window);
    if (options || file) {
        Settle();
        faults << LayoutFaults(window) << Moved(classic, FixedPlaces(window))
               << TabFaults(window, tabOrder);
        if (restored)
            faults << RestoredSizeFault(window, size);
    }
    faults.removeAll(QString());
    faults.removeDuplicates();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestLayout::controlsFitAtDoubleScale() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        QSKIP("this program already runs at a scale of its own");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("controlsFitWithoutOverlap")});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(10 * 60 * 1000));
    const QByteArray output = child.readAll();
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    // The report of every row that failed, which a message would cut short.
    if (!passed)
        std::fwrite(output.constData(), 1, size_t(output.size()), stderr);
    QVERIFY2(passed, "the table failed at QT_SCALE_FACTOR=2 (its report is above)");
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
