/*
 * Exercises the platform layer's user-facing calls (message boxes, exception handling, modal
 * forms, event pumping, opening URLs) without a person at the screen. Most tests create a local
 * SeamRecorder, make the calls, then compare what it recorded. For modal forms a test queues a
 * callback in the recorder's answers before ShowModal; the callback runs while the form is showing
 * and plays the user. The two event-pumping tests use no recorder: one runs the default behaviour,
 * the other installs its own answerer and puts the previous set back.
 */
#include "platform/exceptions.h"
#include "platform/modalform.h"
#include "platform/seams.h"
#include "seamrecorder.h"

#include <QPushButton>
#include <QtTest>

#include <stdexcept>

namespace {

// A dialog that counts its activations and has an OK button like the real ones.
class CountingForm : public platform::TModalForm {
public:
    CountingForm() {
        // The recorder's modalForms list is compared with this text, so the two must stay equal.
        setObjectName(QStringLiteral("CountingForm"));
        ok = new QPushButton(QStringLiteral("OK"), this);
        connect(ok, &QPushButton::clicked, this, [this] { SetModalResult(platform::mrOk); });
    }
    int activations = 0;
    QPushButton* ok;

protected:
    void Activated() override { ++activations; }
};

class PostedEvent : public QObject {
public:
    int delivered = 0;

protected:
    // QObject::event routes events of type QEvent::User and above here, so the plain User events
    // posted below are counted.
    void customEvent(QEvent*) override { ++delivered; }
};

} // namespace

// Qt Test pairs a slot with its rows by name: X_data fills the table, then X runs once per row.
// Renaming one without the other breaks the pairing.
class TestSeams : public QObject {
    Q_OBJECT
private slots:
    void boxesAreRecordedWithTheirKind();
    void handleEventShowsFailuresInTheErrorBox_data();
    void handleEventShowsFailuresInTheErrorBox();
    void modalResults_data();
    void modalResults();
    void activationRule();
    void activeModalFormDuringShowing();
    void showModalWhileShowingDoesNothing();
    void processMessagesDeliversPendingEvents();
    void processMessagesGoesThroughItsSeam();
    void openUrlIsAnswered();
};

void TestSeams::boxesAreRecordedWithTheirKind() {
    SeamRecorder seams;
    platform::ShowMessage(QStringLiteral("bind fail"));
    platform::ShowError(QStringLiteral("'x' is not a valid integer value"));
    QCOMPARE(seams.Messages(), QStringList{"bind fail"});
    QCOMPARE(seams.Errors(), QStringList{"'x' is not a valid integer value"});
    QCOMPARE(seams.boxes.size(), 2);
    QCOMPARE(seams.boxes[0].kind, platform::BoxKind::Message);
}

void TestSeams::handleEventShowsFailuresInTheErrorBox_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("expected");
    QTest::newRow("conversion") << 0 << "'6000a' is not a valid integer value";
    QTest::newRow("udp") << 1 << "No remote host to send to";
    QTest::newRow("standard exception") << 2 << "out of range";
}

void TestSeams::handleEventShowsFailuresInTheErrorBox() {
    QFETCH(int, which);
    QFETCH(QString, expected);
    SeamRecorder seams;
    bool after = false;
    platform::HandleEvent([&] {
        if (which == 0)
            throw platform::EConvertError(expected);
        if (which == 1)
            throw platform::EUdpError(expected);
        // Row 2 throws this fixed text rather than the expected column, so the row's text must be
        // kept equal to it by hand.
        throw std::out_of_range("out of range");
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(seams.Errors(), QStringList{expected});
    QVERIFY(seams.Messages().isEmpty());
}

void TestSeams::modalResults_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("OK handler") << 0 << platform::mrOk;
    QTest::newRow("close box") << 1 << platform::mrCancel;
    QTest::newRow("Escape") << 2 << platform::mrCancel;
    // Action 3 reaches the default branch, so the callback returns without setting a result;
    // ShowModal must still end, with mrCancel.
    QTest::newRow("left open") << 3 << platform::mrCancel;
    QTest::newRow("explicit cancel") << 4 << platform::mrCancel;
}

void TestSeams::modalResults() {
    QFETCH(int, action);
    QFETCH(int, result);
    SeamRecorder seams;
    CountingForm form;
    bool visibleWhileAnswered = false;
    // Must be queued before ShowModal, which does not return until the showing is over. Here shown
    // and form are the same object.
    seams.answers.push_back([&](platform::TModalForm& shown) {
        visibleWhileAnswered = shown.isVisible();
        switch (action) {
        case 0:
            QTest::mouseClick(form.ok, Qt::LeftButton);
            break;
        case 1:
            shown.close();
            break;
        case 2:
            QTest::keyClick(&shown, Qt::Key_Escape);
            break;
        case 4:
            shown.SetModalResult(platform::mrCancel);
            break;
        default:
            break;
        }
    });
    QCOMPARE(form.ShowModal(), result);
    QCOMPARE(form.ModalResult(), result);
    QVERIFY(visibleWhileAnswered);
    QVERIFY(!form.isVisible());
    QCOMPARE(seams.modalForms, QStringList{"CountingForm"});
}

void TestSeams::activationRule() {
    SeamRecorder seams;
    CountingForm form;
    // Starting at -1 makes the comparisons fail if the callback never runs.
    int afterShow = -1;
    int afterMessage = -1;
    int afterError = -1;
    seams.answers.push_back([&](platform::TModalForm&) {
        afterShow = form.activations;
        // Showing the form gave 1 activation; returning from this message makes it 2, while the
        // error box below leaves it at 2.
        platform::ShowMessage(QStringLiteral("本地端口已被占用，请重新选择本地端口号"));
        afterMessage = form.activations;
        platform::ShowError(QStringLiteral("'a' is not a valid integer value"));
        afterError = form.activations;
    });
    form.ShowModal();
    QCOMPARE(afterShow, 1);
    QCOMPARE(afterMessage, 2);
    QCOMPARE(afterError, 2);

    // Every showing activates again; a message with no dialog open activates
    // nothing.
    form.ShowModal();
    // The first showing ended at 2 and this one adds 1. The queued answer served only the first
    // showing; had it run again, its message would have made this 4.
    QCOMPARE(form.activations, 3);
    platform::ShowMessage(QStringLiteral("no dialog"));
    QCOMPARE(form.activations, 3);
}

void TestSeams::activeModalFormDuringShowing() {
    SeamRecorder seams;
    CountingForm outer;
    CountingForm inner;
    platform::TModalForm* seenOuter = nullptr;
    platform::TModalForm* seenInner = nullptr;
    platform::TModalForm* seenAfterInner = nullptr;
    // Answers are used in the order queued: this one serves outer, and the inner.ShowModal call
    // inside it takes the second.
    seams.answers.push_back([&](platform::TModalForm&) {
        seenOuter = platform::ActiveModalForm();
        inner.ShowModal();
        seenAfterInner = platform::ActiveModalForm();
    });
    seams.answers.push_back(
        [&](platform::TModalForm&) { seenInner = platform::ActiveModalForm(); });
    QVERIFY(!platform::ActiveModalForm());
    outer.ShowModal();
    QCOMPARE(seenOuter, &outer);
    QCOMPARE(seenInner, &inner);
    QCOMPARE(seenAfterInner, &outer);
    QVERIFY(!platform::ActiveModalForm());
}

void TestSeams::showModalWhileShowingDoesNothing() {
    SeamRecorder seams;
    CountingForm form;
    int nested = -1;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        // The nested call must return at once with mrNone and leave no second entry in modalForms,
        // while the outer showing still ends with mrOk.
        nested = shown.ShowModal();
        QTest::mouseClick(form.ok, Qt::LeftButton);
    });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    QCOMPARE(nested, platform::mrNone);
    QCOMPARE(seams.modalForms.size(), 1);
}

void TestSeams::processMessagesDeliversPendingEvents() {
    PostedEvent target;
    // Posting only queues the event, and the queue takes ownership of it, hence the heap
    // allocation and the count of 0 on the next line.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCOMPARE(target.delivered, 0);
    platform::ProcessMessages();
    QCOMPARE(target.delivered, 1);
}

void TestSeams::processMessagesGoesThroughItsSeam() {
    int calls = 0;
    platform::Answerers answerers;
    answerers.processMessages = [&] { ++calls; };
    auto previous = platform::SetAnswerers(std::move(answerers));
    PostedEvent target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    platform::ProcessMessages();
    // Restored before the comparisons because a failing QCOMPARE returns from the function, which
    // would leave an installed lambda referring to the dead local calls.
    platform::SetAnswerers(std::move(previous));
    QCOMPARE(calls, 1);
    QCOMPARE(target.delivered, 0);
    // The replaced seam only counted the call, so the event is still queued; this delivers it
    // while target exists.
    QCoreApplication::sendPostedEvents(&target);
}

void TestSeams::openUrlIsAnswered() {
    SeamRecorder seams;
    platform::OpenURL(QUrl(QStringLiteral("https://sockbench.example.org/")));
    QCOMPARE(seams.urls, QList<QUrl>{QUrl(QStringLiteral("https://sockbench.example.org/"))});
}

// Supplies main with the application object that widgets need. The moc include follows because the
// Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestSeams)
#include "tst_seams.moc"
