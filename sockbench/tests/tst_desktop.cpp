// How the workbench fits the desktop: Qt's own texts in Chinese, the
// program's icon on every window, the main window's caption with a maximised
// data window, the keyboard in dialogs and data windows, and status texts that
// never overlap.
#include "mainwindow/productinfo.h"
#include "netfixtures.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/desktop.h"
#include "platform/elidinglabel.h"
#include "workbench.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <functional>

namespace {

// Follows productinfo::Caption() in the main window's title while a data window is maximised. The
// comparison is exact, so the blanks, the dash and the brackets belong to the expected text.
const QString kMaximisedSuffix = QStringLiteral(" - [数据收发窗口]");

// Draws the text in the middle of a canvas of fixed size and format, so that two fonts can be
// compared pixel by pixel with QImage's own equality.
QImage TextImage(const QFont& font, const QString& text) {
    QImage image(240, 40, QImage::Format_RGB32);
    // A new QImage holds uninitialised memory; without the fill, two equal texts could differ in
    // their background.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// QIcon has no comparison of its own, so icons are compared as pixels, rendered at one size and in
// one format. An icon without a picture gives a null image, and two null images are equal.
QImage IconImage(const QIcon& icon) {
    return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Runs show() with no answerers installed, so the real message box opens
// (on the offscreen platform too); look() gets the box while it is open and
// must close it.
void WithRealBox(const std::function<void()>& show, const std::function<void(QMessageBox&)>& look) {
    // SetAnswerers() hands back what was installed before. It is kept and put back after show(),
    // so that a Workbench living around the call goes on with its own answerers.
    auto previous = platform::SetAnswerers({});
    bool seen = false;
    // show() does not return while the box is open, so the box is looked for from a timer, which
    // keeps firing in the box's own event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before look() runs, so that look() is called once even if it handles events
            // itself.
            poll.stop();
            seen = true;
            look(*box);
            // show() comes back only when the box has closed, so a box that look() left open is
            // ended here.
            if (box->isVisible())
                box->done(0);
        }
    });
    poll.start(10);
    show();
    platform::SetAnswerers(std::move(previous));
    // A failed QVERIFY2 leaves only this helper: the failure is recorded, but the calling test
    // goes on with its next line.
    QVERIFY2(seen, "no message box was shown");
}

// The dialogs by the kind node whose "创建" shows them.
platform::TModalForm* Dialog(const QString& name) {
    // The globals are read at the time of the call, so the dialogs have to exist by then; both
    // callers make a Workbench first.
    if (name == u"frmNewServerSock")
        return frmNewServerSock;
    if (name == u"frmNewClientSock")
        return frmNewClientSock;
    if (name == u"frmNewUdpSock")
        return frmNewUdpSock;
    if (name == u"frmNewGroupSock")
        return frmNewGroupSock;
    // Any name not matched above ends here, so the names in the data rows must be spelt exactly.
    return frmNewUDPServer;
}

// The object names of the controls Tab visits from the dialog's first edit,
// once round.
QStringList TabWalk(QWidget& dialog) {
    // The walk starts at Edit1, or at Edit3 in a dialog without an Edit1, such as frmNewUDPServer.
    QWidget* start = dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    if (!start)
        start = dialog.findChild<QLineEdit*>(QStringLiteral("Edit3"));
    start->setFocus();
    QStringList names{start->objectName()};
    // The limit ends the walk if Tab never returns to the start. The longest expected round has
    // seven controls and needs seven presses, so ten are enough.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        // Back at the start, the round is complete; the start is already in the list and is not
        // added again.
        if (dialog.focusWidget() == start)
            break;
        names << dialog.focusWidget()->objectName();
    }
    return names;
}

} // namespace

// Checks the desktop side through the real windows. QtTest calls initTestCase() once and then each
// slot, once per row of its _data function. The tests that need the main window build a new
// Workbench for every row, so no window or selection carries over. Dialogs are driven by pushing a
// function onto bench.seams->answers before ShowModal(), which passes it the open form; real
// message boxes go through WithRealBox().
class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void qtTextsAreChinese_data();
    void qtTextsAreChinese();
    void everyWindowCarriesTheProgramIcon();
    void captionNamesAMaximisedDataWindow_data();
    void captionNamesAMaximisedDataWindow();
    void dialogKeys_data();
    void dialogKeys();
    void dialogTabOrderIsVisual_data();
    void dialogTabOrderIsVisual();
    void dataWindowButtonsFromTheKeyboard_data();
    void dataWindowButtonsFromTheKeyboard();
    void ctrlF6StepsThroughDataWindows_data();
    void ctrlF6StepsThroughDataWindows();
    void longStatusTextsAreShortenedWithToolTip_data();
    void longStatusTextsAreShortenedWithToolTip();
    void coveredWindowsAreDrawnOnceUncovered_data();
    void coveredWindowsAreDrawnOnceUncovered();
    void childWindowTitlesLookAsInTheApplicationFont();
};

void TestDesktop::initTestCase() {
    platform::SetUpDesktop();
    // When initTestCase() fails, QtTest runs none of the tests. That is wanted here, because
    // without the translation Qt's own texts would be English.
    QVERIFY2(platform::LoadQtChineseTranslation(), "qtbase_zh_CN is not installed");
}

// "where" picks the branch of the test that collects the texts; "system" is the one that reaches
// its final else.
void TestDesktop::qtTextsAreChinese_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("expected");
    QTest::newRow("message box button") << "box"
                                        << "确定";
    // Qt puts the mnemonic and, after a tab, the shortcut into the text of the action itself, so
    // both belong to the expected string.
    QTest::newRow("edit context menu") << "edit"
                                       << "复制(&C)\tCtrl+C";
    QTest::newRow("data window system menu") << "system"
                                             << "恢复(&R)";
}

// Collects all texts of one piece of Qt's interface and asks only that the expected one is among
// them, so neither the order nor the other entries matter.
void TestDesktop::qtTextsAreChinese() {
    QFETCH(QString, where);
    QFETCH(QString, expected);
    QStringList texts;
    if (where == u"box") {
        WithRealBox([] { platform::ShowMessage(QStringLiteral("bind fail")); },
                    [&](QMessageBox& box) {
                        for (QAbstractButton* button : box.buttons())
                            texts << button->text();
                    });
    } else if (where == u"edit") {
        QLineEdit edit(QStringLiteral("text"));
        edit.selectAll();
        // createStandardContextMenu() leaves the menu to its caller, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        for (QAction* action : menu->actions())
            texts << action->text();
    } else {
        Workbench bench;
        TMySocket* record = bench.CreateUdpServer(FreeUdpPort());
        QVERIFY(record);
        // The data form is the content of an MDI frame; the system menu belongs to the frame,
        // which is the form's parent.
        auto* frame = qobject_cast<QMdiSubWindow*>(record->DataForm->parentWidget());
        QVERIFY(frame);
        for (QAction* action : frame->systemMenu()->actions())
            texts << action->text();
    }
    // On failure the message lists everything that was found, separated by bars.
    QVERIFY2(texts.contains(expected), qPrintable(texts.join(u'|')));
}

void TestDesktop::everyWindowCarriesTheProgramIcon() {
    const QImage icon = IconImage(platform::ProgramIcon());
    // Has to come before the comparisons: with a null icon here, windows without any icon would
    // compare equal and pass.
    QVERIFY(!icon.isNull());
    Workbench bench;
    TMySocket* record = bench.CreateUdpServer(FreeUdpPort());
    QVERIFY(record);
    QList<QWidget*> windows{bench.form.get(), record->DataForm->parentWidget(),
                            frmNewServerSock, frmNewClientSock,
                            frmNewUdpSock,    frmNewGroupSock,
                            frmNewUDPServer};
    for (QWidget* window : windows)
        QVERIFY2(IconImage(window->windowIcon()) == icon, qPrintable(window->objectName()));
    // The box exists only while it is shown, so its icon is checked from inside. A QVERIFY that
    // fails there leaves the lambda alone, and WithRealBox() still closes the box.
    WithRealBox([] { platform::ShowMessage(QStringLiteral("bind fail")); },
                [&](QMessageBox& box) { QVERIFY(IconImage(box.windowIcon()) == icon); });
}

// Each state names a sequence of steps applied to a new data window, and "named" tells whether the
// main title must then carry kMaximisedSuffix.
void TestDesktop::captionNamesAMaximisedDataWindow_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("named");
    QTest::newRow("no data window") << "none" << false;
    QTest::newRow("new window, maximised") << "new" << true;
    QTest::newRow("restored") << "normal" << false;
    QTest::newRow("maximised again") << "maximised" << true;
    QTest::newRow("minimised by its close box") << "closed" << false;
    QTest::newRow("brought back through the tree") << "selected" << true;
    QTest::newRow("deleted") << "deleted" << false;
}

// The state "new" matches no branch below: a data window that was just created must already be
// maximised and named in the title.
void TestDesktop::captionNamesAMaximisedDataWindow() {
    QFETCH(QString, state);
    QFETCH(bool, named);
    Workbench bench;
    if (state != u"none") {
        TMySocket* record = bench.CreateUdpServer(FreeUdpPort());
        QVERIFY(record);
        auto* frame = qobject_cast<QMdiSubWindow*>(record->DataForm->parentWidget());
        if (state == u"normal") {
            frame->showNormal();
        } else if (state == u"maximised") {
            // The window starts maximised, so it is restored first; showMaximized() alone would
            // change nothing and the row would only repeat "new".
            frame->showNormal();
            frame->showMaximized();
        } else if (state == u"closed") {
            record->DataForm->close();
        } else if (state == u"selected") {
            record->DataForm->close();
            // Selecting the kind node first makes sure that selecting the record afterwards is a
            // change of selection.
            bench.form->TreeView1->SetSelected(bench.form->KindNode(QStringLiteral("UDP Server")));
            bench.Select(record);
            // Checked apart from the title, so that a failure tells a window that came back
            // unmaximised from a title that was not updated.
            QVERIFY(frame->isMaximized());
        } else if (state == u"deleted") {
            // The Delete key acts on the selection, so the record is selected first. Neither
            // record nor frame is used after this.
            bench.Select(record);
            bench.PressDelete();
        }
    }
    const QString caption = productinfo::Caption();
    // The title may follow the window's state only after events have been handled, so the
    // comparison is retried.
    QTRY_COMPARE(bench.form->windowTitle(), named ? caption + kMaximisedSuffix : caption);
}

// Five ways of using the keys for each of the five dialogs, 25 rows. A result of 1 stands for 确定
// and 2 for 取消, as ShowModal() returns them.
void TestDesktop::dialogKeys_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("result");
    const QStringList dialogs{"frmNewServerSock", "frmNewClientSock", "frmNewUdpSock",
                              "frmNewGroupSock", "frmNewUDPServer"};
    for (const QString& dialog : dialogs) {
        // newRow() takes a char pointer, so the row names are put together as byte arrays that
        // live until the call is over.
        const QByteArray name = dialog.toLatin1();
        QTest::newRow((name + ": Enter in the edit is OK").constData()) << dialog << "edit" << 1;
        QTest::newRow((name + ": Enter on a focused 确定").constData()) << dialog << "ok" << 1;
        QTest::newRow((name + ": Tab to 取消, Enter").constData()) << dialog << "cancel" << 2;
        QTest::newRow((name + ": Space on a focused 取消").constData())
            << dialog << "cancel-space" << 2;
        QTest::newRow((name + ": Esc").constData()) << dialog << "escape" << 2;
    }
}

// The keys are pressed from an answer queued before ShowModal(), which runs while the dialog is
// open. The key under test is what ends the dialog, and the value that ShowModal() returns shows
// which way it ended.
void TestDesktop::dialogKeys() {
    QFETCH(QString, dialog);
    QFETCH(QString, keys);
    QFETCH(int, result);
    Workbench bench;
    // Free local ports, so the UDP dialogs' probe lets OK through.
    const quint16 port = FreeUdpPort();
    // Capturing by reference is sound because ShowModal() has called the answer and returned
    // before these locals go out of scope.
    bench.seams->answers.push_back([&](platform::TModalForm& form) {
        for (auto* edit : form.findChildren<QLineEdit*>()) {
            // Edit1 keeps its text except in frmNewServerSock, where it is the only edit. In
            // frmNewClientSock, for example, Edit1 takes the host and Edit2 the port.
            if (edit->objectName() != u"Edit1" || dialog == u"frmNewServerSock")
                edit->setText(QString::number(port));
        }
        // The last edit in the order of the child objects. The Tab presses below count on 确定
        // coming right after it.
        auto* last = form.findChildren<QLineEdit*>().last();
        last->setFocus();
        if (keys == u"edit") {
            QTest::keyClick(last, Qt::Key_Return);
            return;
        }
        if (keys == u"escape") {
            QTest::keyClick(last, Qt::Key_Escape);
            return;
        }
        // Tab from the last edit reaches 确定, then 取消.
        QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
        // One Tab has reached 确定 by now; both ways of cancelling need one more.
        if (keys != u"ok")
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
        const QString expected = keys == u"ok" ? QStringLiteral("确定") : QStringLiteral("取消");
        auto* button = qobject_cast<QPushButton*>(form.focusWidget());
        // Makes sure the focus is where the row says before the key is pressed, or the right
        // result could come from the wrong button. The message names the control that has the
        // focus instead.
        QVERIFY2(button && button->text() == expected,
                 qPrintable(form.focusWidget()->objectName()));
        // Enter on a focused 取消 must cancel and not fall through to 确定, though Enter in an edit
        // means OK.
        QTest::keyClick(button, keys == u"cancel-space" ? Qt::Key_Space : Qt::Key_Return);
    });
    QCOMPARE(Dialog(dialog)->ShowModal(), result);
}

// The expected names begin with the edit where TabWalk() starts, and that edit is not repeated at
// the end.
void TestDesktop::dialogTabOrderIsVisual_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("TCP server") << "frmNewServerSock" << QStringList{"Edit1", "Button1", "Button2"};
    QTest::newRow("TCP client") << "frmNewClientSock"
                                << QStringList{"Edit1", "Edit2", "Button1", "Button2"};
    // Here a button stands between the first two edits, so Tab has to visit Button3 before it goes
    // on to Edit2.
    QTest::newRow("UDP client") << "frmNewUdpSock" << QStringList{"Edit1", "Button3", "Edit2",
                                                                  "Edit3", "Button1", "suiButton1"};
    // The multicast choices stand in a column of their own to the right.
    QTest::newRow("UDP group") << "frmNewGroupSock"
                               << QStringList{"Edit1",          "Edit2",   "Button1",  "Button2",
                                              "ComboInterface", "EditTTL", "CheckLoop"};
    QTest::newRow("UDP server") << "frmNewUDPServer" << QStringList{"Edit3", "Button1", "Button2"};
}

void TestDesktop::dialogTabOrderIsVisual() {
    QFETCH(QString, dialog);
    QFETCH(QStringList, order);
    Workbench bench;
    QStringList walked;
    // This answer only walks through the controls and presses no button, which is why the result
    // of ShowModal() is not looked at.
    bench.seams->answers.push_back([&](platform::TModalForm& form) { walked = TabWalk(form); });
    Dialog(dialog)->ShowModal();
    // The lists must be equal as a whole, so a missing, additional or swapped stop fails, and so
    // does an answer that never ran, which leaves the list empty.
    QCOMPARE(walked, order);
}

// The keys are stored as int, a type QtTest can fetch without further registration, and are turned
// back into Qt::Key where they are used.
void TestDesktop::dataWindowButtonsFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// Stops, restarts and uses a TCP server by key alone. The label is checked after each step, so
// every press has to cause a visible change and the next one starts from a known state.
void TestDesktop::dataWindowButtonsFromTheKeyboard() {
    QFETCH(int, key);
    Workbench bench;
    TMySocket* record = bench.CreateServer(FreeTcpPort());
    QVERIFY(record);
    TFrmData* window = record->DataForm;
    QCOMPARE(window->Label1->text(), QStringLiteral("已启动"));
    // "停止监听" acts when it is let go, as with the mouse.
    window->Button6->setFocus();
    QTest::keyClick(window->Button6, Qt::Key(key));
    QCOMPARE(window->Label1->text(), QStringLiteral("已停止"));
    // Button5 is the way back: the label can return to 已启动 only because the step before has
    // stopped the server.
    window->Button5->setFocus();
    QTest::keyClick(window->Button5, Qt::Key(key));
    QCOMPARE(window->Label1->text(), QStringLiteral("已启动"));
    // A key press on the send button sends (the server logs the line).
    window->Memo3->setPlainText(QStringLiteral("abc"));
    QTest::keyClick(window->Button11, Qt::Key(key));
    // Exactly one line: a key click is a press and a release, and the two together must send once.
    QCOMPARE(window->Memo2->LineCount(), 1);
    QVERIFY(bench.seams->boxes.isEmpty());
}

// Three windows have the indices 0, 1 and 2, and the one created last, 2, is active at the start.
// One step forwards wraps from 2 to 0 and a second reaches 1; one step backwards goes from 2 to 1.
void TestDesktop::ctrlF6StepsThroughDataWindows_data() {
    QTest::addColumn<QList<int>>("steps"); // +1 Ctrl+F6, -1 Ctrl+Shift+F6
    QTest::addColumn<int>("active");       // index of the window in creation order
    QTest::newRow("none") << QList<int>{} << 2;
    QTest::newRow("forwards, round") << QList<int>{1} << 0;
    QTest::newRow("forwards twice") << QList<int>{1, 1} << 1;
    QTest::newRow("backwards") << QList<int>{-1} << 1;
    QTest::newRow("backwards twice") << QList<int>{-1, -1} << 0;
    QTest::newRow("there and back") << QList<int>{1, -1} << 2;
}

void TestDesktop::ctrlF6StepsThroughDataWindows() {
    QFETCH(QList<int>, steps);
    QFETCH(int, active);
    Workbench bench;
    QList<TFrmData*> windows;
    // Three is the smallest number at which a step forwards and a step backwards lead to different
    // windows.
    for (int i = 0; i < 3; ++i) {
        TMySocket* record = bench.CreateUdpServer(FreeUdpPort());
        QVERIFY(record);
        windows << record->DataForm;
    }
    // QMdiArea has an active subwindow only while its top-level window is active, and shortcuts
    // need an active window too, so the test waits for the activation.
    QApplication::setActiveWindow(bench.form.get());
    QVERIFY(QTest::qWaitForWindowActive(bench.form.get()));
    for (int step : steps) {
        // The key goes to the main window, and Shift reverses the direction.
        QTest::keyClick(bench.form.get(), Qt::Key_F6,
                        step > 0 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
    }
    QCOMPARE(bench.form->MdiArea->activeSubWindow(), windows[active]->parentWidget());
}

void TestDesktop::longStatusTextsAreShortenedWithToolTip_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("fontSize"); // points; 0 keeps the default
    QTest::addColumn<bool>("restored");
    const QString longHost =
        QStringLiteral("device-0123456789.rack-42.hall-7.plant-north.example-factory.cn");
    QTest::newRow("63-character host, maximised") << longHost << 0 << false;
    QTest::newRow("63-character host, restored 511 x 509") << longHost << 0 << true;
    QTest::newRow("63-character host, 16-point font") << longHost << 16 << true;
    QTest::newRow("short host") << "127.0.0.1" << 0 << true;
}

void TestDesktop::longStatusTextsAreShortenedWithToolTip() {
    QFETCH(QString, host);
    QFETCH(int, fontSize);
    QFETCH(bool, restored);
    // The application's font is shared by all tests in the process, so it is saved here and put
    // back by the guard, also when a failed check returns early. The guard is declared before the
    // Workbench and therefore runs after its windows are gone.
    const QFont before = QApplication::font();
    if (fontSize > 0) {
        QFont larger = before;
        larger.setPointSize(fontSize);
        QApplication::setFont(larger);
    }
    auto restoreFont = qScopeGuard([&] { QApplication::setFont(before); });
    Workbench bench;
    bench.form->resize(1024, 734);
    TMySocket* record = bench.Create(QStringLiteral("TCP Client"),
                                     {{"Edit1", host}, {"Edit2", QStringLiteral("65535")}});
    QVERIFY(record);
    TFrmData* window = record->DataForm;
    if (restored)
        window->parentWidget()->showNormal();
    // The counters at their longest.
    window->RecvBytes = INT_MIN;
    // INT_MIN prints as -2147483648, eleven characters, the longest text that a 32-bit int can
    // have.
    window->SendBytes = INT_MIN;
    // The counters were assigned directly, so the status bar has to be told to show them.
    window->ShowCounters();
    auto* counters = window->StatusBar2->findChild<platform::ElidingLabel*>();
    QVERIFY(counters);
    // The label may take over the panel's text only after events have been handled; the widths
    // below mean nothing before that.
    QTRY_COMPARE(counters->text(), window->StatusBar2->PanelText(0));
    QApplication::processEvents();

    QList<platform::ElidingLabel*> labels{counters};
    // The cast gives null for a label of another class, which the QVERIFY in the loop below
    // reports.
    for (QLabel* label : {window->Label1, window->Label3, window->Label4, window->Label6})
        labels << qobject_cast<platform::ElidingLabel*>(label);
    // text() has to return the full text even while the label shows a shortened one; the width and
    // tool tip checks below rely on it.
    QCOMPARE(window->Label3->text(), QStringLiteral("对方IP:") + host);
    QCOMPARE(window->Label4->text(), QStringLiteral("对方端口:65535"));
    for (platform::ElidingLabel* label : labels) {
        QVERIFY(label);
        // Worked out here from the font and the width, independently of the label's own answer. A
        // text exactly as wide as the label counts as fitting.
        const bool fits =
            label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
        QCOMPARE(label->Elided(), !fits);
        // Only a shortened text has a tool tip, and the tip holds the text in full.
        QCOMPARE(label->toolTip(), fits ? QString() : label->text());
    }
    // Neighbours never overlap, and everything stays inside the window.
    const QList<QWidget*> row0{window->Label1, window->Label3, window->Label4};
    const QList<QWidget*> row1{window->Button6, window->Label5, window->Label6};
    for (const auto& row : {row0, row1}) {
        for (int i = 0; i + 1 < row.size(); ++i) {
            const QRect left(row[i]->mapTo(window, QPoint()), row[i]->size());
            const QRect right(row[i + 1]->mapTo(window, QPoint()), row[i + 1]->size());
            // Both rectangles are in the window's coordinates, as the widgets may have different
            // parents. QRect::right() is the last pixel inside: a widget at 0 with width 100 ends
            // at 99, so a neighbour at 100 touches it without overlapping.
            QVERIFY2(left.right() < right.left(),
                     qPrintable(row[i]->objectName() + " overlaps " + row[i + 1]->objectName()));
            QVERIFY(right.right() <= window->width());
        }
    }
    const QRect send(window->Button11->mapTo(window, QPoint()), window->Button11->size());
    QVERIFY(window->rect().contains(send));
    // Lying inside the window is not enough: the layout must not have squeezed the button below
    // the width its text needs.
    QVERIFY(window->Button11->width() >= window->Button11->sizeHint().width());
}

void TestDesktop::coveredWindowsAreDrawnOnceUncovered_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("front window restored") << "restore";
    QTest::newRow("front window minimised") << "minimise";
    QTest::newRow("windows tiled") << "tile";
    QTest::newRow("windows cascaded") << "cascade";
    QTest::newRow("earlier window brought to the front") << "select";
}

// Windows behind the maximised front window skip repaints; whatever uncovers
// them must let them draw again, or they would stay blank.
void TestDesktop::coveredWindowsAreDrawnOnceUncovered() {
    QFETCH(QString, action);
    Workbench bench;
    QList<TMySocket*> records;
    for (int i = 0; i < 3; ++i) {
        TMySocket* record = bench.CreateUdpServer(FreeUdpPort());
        QVERIFY(record);
        records << record;
    }
    QMdiArea* area = bench.form->MdiArea;
    QCoreApplication::processEvents();
    auto* front = qobject_cast<QMdiSubWindow*>(records.last()->DataForm->parentWidget());
    // The starting point for all rows: the window created last is in front, maximised and allowed
    // to draw, with the other two behind it.
    QCOMPARE(area->currentSubWindow(), front);
    QVERIFY(front->isMaximized());
    QVERIFY(front->updatesEnabled());
    if (action == u"restore")
        front->showNormal();
    else if (action == u"minimise")
        front->showMinimized();
    else if (action == u"tile")
        area->tileSubWindows();
    else if (action == u"cascade")
        area->cascadeSubWindows();
    else
        bench.Select(records.first());
    // Handled twice, so that work queued during the first round also gets its turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QMdiSubWindow* current = area->currentSubWindow();
    QVERIFY(current);
    for (QMdiSubWindow* window : area->subWindowList()) {
        // A window counts as covered only behind a current window that is maximised. Once the
        // current one is restored, tiled or cascaded, all three have to be able to draw. Covered
        // windows are not checked either way.
        const bool covered = current->isMaximized() && window != current;
        if (!covered) {
            QVERIFY2(window->updatesEnabled(), qPrintable(window->widget()->objectName()));
            // The content is checked besides the frame, because a widget can have its updates
            // disabled while its parent has them enabled.
            QVERIFY(window->widget()->updatesEnabled());
        }
    }
    if (action == u"select")
        QCOMPARE(current->widget(), records.first()->DataForm);
}

void TestDesktop::childWindowTitlesLookAsInTheApplicationFont() {
    // Titles are measured and drawn in a font of their own, made cheaper to
    // measure; they look and measure as in the application's font.
    const QFont title = QApplication::font("QMdiSubWindowTitleBar");
    const QFont plain = QApplication::font();
    // One text is purely Chinese and one mixes scripts, so glyphs from more than one font can take
    // part.
    for (const QString& text :
         {QStringLiteral("数据收发窗口"), QStringLiteral("Socket 数据 window")}) {
        // Equal widths matter apart from equal pictures, since the measured width decides where a
        // title is cut.
        QCOMPARE(QFontMetrics(title).horizontalAdvance(text),
                 QFontMetrics(plain).horizontalAdvance(text));
        QCOMPARE(TextImage(title, text), TextImage(plain, text));
    }
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
