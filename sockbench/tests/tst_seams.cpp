/*
 * Checks the layer through which the program shows boxes and modal forms, pumps events, opens URLs
 * and asks for file names. Most tests create a SeamRecorder, queue lambdas in its answers, and
 * then read back what it recorded; ShowModal runs the next queued lambda while the form is
 * visible. Two tests replace the installed answerers themselves through SetAnswerers and have to
 * put the former set back, since it is shared by whatever runs afterwards. The last test lets Qt's
 * real file dialogs run and uses inotify to see whether they open files.
 */
#include "platform/exceptions.h"
#include "platform/modalform.h"
#include "platform/seams.h"
#include "seamrecorder.h"
#include "watchdog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A dialog that counts its activations and has an OK button like the real ones.
class CountingForm : public platform::TModalForm {
public:
    CountingForm() {
        // The recorder lists shown forms by this name, which modalResults compares.
        setObjectName(QStringLiteral("CountingForm"));
        ok = new QPushButton(QStringLiteral("OK"), this);
        // The button only sets a result; that is what ends the showing, as with the close box or
        // Escape.
        connect(ok, &QPushButton::clicked, this, [this] { SetModalResult(platform::mrOk); });
    }
    int activations = 0;
    QPushButton* ok;

protected:
    void Activated() override { ++activations; }
};

// QObject hands events of type QEvent::User and above to customEvent, so the counter shows whether
// a posted event was really delivered.
class PostedEvent : public QObject {
public:
    int delivered = 0;

protected:
    void customEvent(QEvent*) override { ++delivered; }
};

} // namespace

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
    void fileDialogsReadNoFile_data();
    void fileDialogsReadNoFile();
};

void TestSeams::boxesAreRecordedWithTheirKind() {
    SeamRecorder seams;
    platform::ShowMessage(QStringLiteral("bind fail"));
    platform::ShowError(QStringLiteral("'x' is not a valid integer value"));
    // Messages and Errors each pick out their own kind, while boxes keeps both kinds in the order
    // shown.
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
    // HandleEvent has to catch whatever the handler throws, since an escaping exception would end
    // the test. The error box must carry the exception's text unchanged.
    platform::HandleEvent([&] {
        if (which == 0)
            throw platform::EConvertError(expected);
        if (which == 1)
            throw platform::EUdpError(expected);
        throw std::out_of_range("out of range");
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(seams.Errors(), QStringList{expected});
    QVERIFY(seams.Messages().isEmpty());
}

// The numbers in the action column select a case in modalResults. Action 3 has none and falls to
// the default, where the answer leaves the form open and ShowModal still reports a cancel.
void TestSeams::modalResults_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("OK handler") << 0 << platform::mrOk;
    QTest::newRow("close box") << 1 << platform::mrCancel;
    QTest::newRow("Escape") << 2 << platform::mrCancel;
    QTest::newRow("left open") << 3 << platform::mrCancel;
    QTest::newRow("explicit cancel") << 4 << platform::mrCancel;
}

void TestSeams::modalResults() {
    QFETCH(int, action);
    QFETCH(int, result);
    SeamRecorder seams;
    CountingForm form;
    bool visibleWhileAnswered = false;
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
    // Shows that the answer ran with the form on screen; the rows expecting a cancel could
    // otherwise pass without it.
    QVERIFY(visibleWhileAnswered);
    QVERIFY(!form.isVisible());
    QCOMPARE(seams.modalForms, QStringList{"CountingForm"});
}

void TestSeams::activationRule() {
    SeamRecorder seams;
    CountingForm form;
    // Starting at -1 tells an answer that never ran from one that saw no activation.
    int afterShow = -1;
    int afterMessage = -1;
    int afterError = -1;
    seams.answers.push_back([&](platform::TModalForm&) {
        afterShow = form.activations;
        platform::ShowMessage(QStringLiteral("本地端口已被占用，请重新选择本地端口号"));
        afterMessage = form.activations;
        platform::ShowError(QStringLiteral("'a' is not a valid integer value"));
        afterError = form.activations;
    });
    form.ShowModal();
    QCOMPARE(afterShow, 1);
    // Showing the form counted 1 and closing the message box over it made that 2. The error box
    // adds nothing, so the count is still 2 below.
    QCOMPARE(afterMessage, 2);
    QCOMPARE(afterError, 2);

    // Every showing activates again; a message with no dialog open activates
    // nothing.
    form.ShowModal();
    // No answer is queued for this second showing, and it adds exactly one activation: 2 becomes
    // 3.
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
    // Answers are used in the order of showing: this one goes to outer, and the one queued after
    // it goes to inner, which is shown from inside this one.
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
    // Closing the inner form makes the outer one active again, so the active forms behave like a
    // stack.
    QCOMPARE(seenAfterInner, &outer);
    QVERIFY(!platform::ActiveModalForm());
}

void TestSeams::showModalWhileShowingDoesNothing() {
    SeamRecorder seams;
    CountingForm form;
    int nested = -1;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        // The nested call returns at once with mrNone. It neither records a second showing nor
        // disturbs the outer one, which still ends with mrOk.
        nested = shown.ShowModal();
        QTest::mouseClick(form.ok, Qt::LeftButton);
    });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    QCOMPARE(nested, platform::mrNone);
    QCOMPARE(seams.modalForms.size(), 1);
}

void TestSeams::processMessagesDeliversPendingEvents() {
    PostedEvent target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // Posting only queues the event; it arrives when events are processed.
    QCOMPARE(target.delivered, 0);
    platform::ProcessMessages();
    QCOMPARE(target.delivered, 1);
}

void TestSeams::processMessagesGoesThroughItsSeam() {
    int calls = 0;
    platform::Answerers answerers;
    // The counter stands in for the real event processing, so the posted event must stay
    // undelivered.
    answerers.processMessages = [&] { ++calls; };
    auto previous = platform::SetAnswerers(std::move(answerers));
    PostedEvent target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    platform::ProcessMessages();
    // Restored before the checks: a failing QCOMPARE returns at once and would leave a lambda
    // installed that refers to the dead local calls.
    platform::SetAnswerers(std::move(previous));
    QCOMPARE(calls, 1);
    QCOMPARE(target.delivered, 0);
    QCoreApplication::sendPostedEvents(&target);
}

void TestSeams::openUrlIsAnswered() {
    SeamRecorder seams;
    platform::OpenURL(QUrl(QStringLiteral("https://sockbench.example.org/")));
    QCOMPARE(seams.urls, QList<QUrl>{QUrl(QStringLiteral("https://sockbench.example.org/"))});
}

void TestSeams::fileDialogsReadNoFile_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("save") << true;
    QTest::newRow("open") << false;
}

// The program's real file dialogs (Qt's own, as on a desktop without a native
// one) list a folder and complete a typed name without opening any file in
// it: not a file whose type only its content tells, and not a pipe, whose
// read would wait for ever.
void TestSeams::fileDialogsReadNoFile() {
    QFETCH(bool, save);
    QTemporaryDir dir;
    {
        // The inner scope closes the file, and so writes out its bytes, before the watch below is
        // set.
        QFile capture(dir.filePath(QStringLiteral("capture")));
        QVERIFY(capture.open(QIODevice::WriteOnly));
        capture.write(QByteArray::fromHex("7f010262696e61727900ff"));
    }
    const QByteArray pipePath = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
    QCOMPARE(::mkfifo(pipePath.constData(), 0600), 0);
    // Held open both ways: an open of the pipe for reading succeeds, and a
    // read then waits for bytes.
    const int pipe = ::open(pipePath.constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(pipe >= 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // Set only after the file and the pipe have been created and opened, so the test's own
    // accesses are not counted as the dialog's.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                                IN_OPEN | IN_ACCESS) >= 0);

    // Installing an empty set is a way to get hold of the current one. A copy without the two
    // file-name answerers then goes in, so the real dialogs appear while the other seams stay
    // answered.
    platform::Answerers answerers = platform::SetAnswerers({});
    platform::Answerers real = answerers;
    real.saveFileName = {};
    real.openFileName = {};
    platform::SetAnswerers(real);
    // Assumes failure until the timer's lambda has run to its end. An early return there leaves
    // this text in place for the check below.
    QString problem = QStringLiteral("no file dialog shown");
    QStringList listed;
    // The file-name call blocks in the dialog's own event loop, so the steps are queued beforehand
    // and run inside that loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!model || !name)
            return;
        dialog->setDirectory(dir.path());
        const QModelIndex capture = model->index(dir.filePath(QStringLiteral("capture")));
        // Its type is what the dialog guesses it from.
        if (!QTest::qWaitFor(
                [&] { return !capture.siblingAtColumn(2).data().toString().isEmpty(); }, 30000)) {
            problem = QStringLiteral("the file's type never came");
        } else {
            // The save dialog starts with log.txt filled in, which would otherwise precede the
            // typed letters.
            name->clear();
            // A prefix of "pipe", so completing the name leads to the very file whose reading
            // would hang.
            QTest::keyClicks(name, QStringLiteral("pip"));
            QApplication::processEvents();
            const QModelIndex folder = model->index(dir.path());
            for (int row = 0; row < model->rowCount(folder); ++row)
                listed << model->index(row, 0, folder).data().toString();
            problem.clear();
        }
        // Rejecting ends the blocking call and makes it return an empty name.
        dialog->reject();
    });
    QString chosen;
    {
        // A read that waits on the pipe is given a byte.
        Watchdog watchdog([pipe] { (void)!::write(pipe, "x", 1); });
        chosen = save ? platform::GetSaveFileName(QStringLiteral("保存"), dir.filePath("log.txt"))
                      : platform::GetOpenFileName(QStringLiteral("打开"));
        QVERIFY(watchdog.Dismiss());
    }
    // The former answerers return before the checks that follow, any of which may leave the
    // function.
    platform::SetAnswerers(answerers);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(chosen.isEmpty());
    // Without proof that the folder was really listed, finding no opened file would mean nothing.
    QVERIFY2(listed.contains(QStringLiteral("capture")), qPrintable(listed.join(u' ')));

    QStringList opened;
    // Aligned because the raw bytes are read in place as inotify_event records.
    alignas(inotify_event) char events[8192];
    // The descriptor is non-blocking, so read returns -1 once the queue is empty, and the loop
    // ends instead of waiting.
    for (ssize_t size; (size = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Listing a folder opens the folder itself, which is allowed; only named entries that
            // are not directories count.
            if (event->len > 0 && !(event->mask & IN_ISDIR))
                opened << QString::fromLocal8Bit(event->name);
            // Records vary in length: a 16-byte header and a padded name. For "capture" the name
            // field takes 16 bytes, so the next record starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(u' ')));
    ::close(watch);
    ::close(pipe);
}

QTEST_MAIN(TestSeams)
#include "tst_seams.moc"
