// The descriptor reserve, and what the program still does once no descriptor
// is left: work on Qt's pool threads (painting large areas, converting
// images) and host look-ups. Those cases run in a child process of this
// program, which takes every descriptor it may open and then asks for that
// work: a thread Qt starts at that point finds no descriptor for its event
// dispatcher, and Qt or GLib end the process.
#include "platform/descriptors.h"
#include "platform/resolve.h"

#include <QProcess>
#include <QThreadPool>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

constexpr auto kChildDeadline = std::chrono::seconds(30);

// Lowers the soft limit so that exactly `free` descriptors are left; puts the
// limit back when destroyed.
class DescriptorsLeft {
public:
    explicit DescriptorsLeft(int free) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // The limit bounds descriptor numbers: count the free numbers below it.
        int limit = 0;
        for (int left = 0; left < free; ++limit) {
            if (::fcntl(limit, F_GETFD) == -1)
                ++left;
        }
        rlimit tight = saved_;
        tight.rlim_cur = rlim_t(limit);
        set_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~DescriptorsLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorsLeft(const DescriptorsLeft&) = delete;
    DescriptorsLeft& operator=(const DescriptorsLeft&) = delete;
    bool Set() const { return set_; }

private:
    rlimit saved_{};
    bool set_ = false;
};

// How many descriptors can still be opened (and closes them again).
int FreeDescriptors() {
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    for (int fd : taken)
        ::close(fd);
    return int(taken.size());
}

// As many tasks side by side as the pool runs at once (as a large fill
// does); each keeps its thread until all run. True when all ran.
bool PoolRunsAllAtOnce() {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int count = pool->maxThreadCount();
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    for (int i = 0; i < count; ++i) {
        pool->start([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait_for(lock, kChildDeadline, [&] { return running == count; });
        });
    }
    bool all = false;
    {
        std::unique_lock lock(mutex);
        all = changed.wait_for(lock, kChildDeadline, [&] { return running == count; });
    }
    pool->waitForDone();
    std::printf("%d of %d pool tasks ran side by side\n", running, count);
    return all;
}

// The child: with the program's reserve made, every descriptor taken, then
// the work. Returns the exit code (0: done, the look-up answered once
// descriptors were back).
int RunWithoutDescriptors(const QString& what) {
    platform::DescriptorReserve::Instance();
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return 3;
    // Every descriptor below the limit is in use.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
        return 3;
    if (what == QLatin1String("pool")) {
        const bool all = PoolRunsAllAtOnce();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        return all ? 0 : 4;
    }
    // Without descriptors the look-up may fail, but it answers.
    const QHostAddress without = platform::ResolveIPv4(QStringLiteral("localhost"), nullptr);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const QHostAddress with = platform::ResolveIPv4(QStringLiteral("localhost"), nullptr);
    std::printf("localhost without descriptors: '%s', with: '%s'\n", qPrintable(without.toString()),
                qPrintable(with.toString()));
    const bool answered = without.isNull() || without == QHostAddress::LocalHost;
    return answered && with == QHostAddress::LocalHost ? 0 : 4;
}

} // namespace

class TestDescriptors : public QObject {
    Q_OBJECT
private slots:
    void reserveComesBackOnlyWithRoomBesideIt();
    void workGoesOnWithNoDescriptorLeft_data();
    void workGoesOnWithNoDescriptorLeft();
};

void TestDescriptors::reserveComesBackOnlyWithRoomBesideIt() {
    platform::DescriptorReserve& reserve = platform::DescriptorReserve::Instance();
    QVERIFY(reserve.Refill());
    const int size = reserve.Held();
    QVERIFY(size > 0);
    reserve.Release();
    // Room for the reserve alone: taking it back would leave none.
    {
        DescriptorsLeft left(size);
        QVERIFY(left.Set());
        QCOMPARE(FreeDescriptors(), size);
        QVERIFY(!reserve.Refill());
        QCOMPARE(reserve.Held(), 0);
        QCOMPARE(FreeDescriptors(), size);
    }
    // As many again beside it.
    {
        DescriptorsLeft left(2 * size);
        QVERIFY(left.Set());
        QVERIFY(reserve.Refill());
        QCOMPARE(reserve.Held(), size);
        QCOMPARE(FreeDescriptors(), size);
    }
}

void TestDescriptors::workGoesOnWithNoDescriptorLeft_data() {
    QTest::addColumn<QString>("what");
    // The program turns GLib's event dispatcher off; a Qt program that does
    // not uses it in every thread, with a wakeup descriptor of its own.
    QTest::addColumn<bool>("glib");
    for (const bool glib : {false, true}) {
        const char* dispatcher = glib ? "GLib" : "Unix";
        QTest::addRow("pool tasks, %s dispatcher", dispatcher) << QStringLiteral("pool") << glib;
        QTest::addRow("host look-up, %s dispatcher", dispatcher)
            << QStringLiteral("lookup") << glib;
    }
}

void TestDescriptors::workGoesOnWithNoDescriptorLeft() {
    QFETCH(QString, what);
    QFETCH(bool, glib);
#if defined(__SANITIZE_ADDRESS__)
    // The look-up's thread and its shared state are types the process has
    // not used before; the sanitizer build checks each new dynamic type
    // through a pipe, and with no descriptor left it reports the type as
    // invalid. The normal build runs these rows.
    if (what == QLatin1String("lookup"))
        QSKIP("the sanitizers' type check needs descriptors itself");
#endif
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (glib)
        environment.remove(QStringLiteral("QT_NO_GLIB"));
    else
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--without-descriptors"), what});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray said = child.readAllStandardOutput() + child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, said.constData());
    QVERIFY2(child.exitCode() == 0, said.constData());
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--without-descriptors"))
        return RunWithoutDescriptors(arguments[2]);
    TestDescriptors test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_descriptors.moc"
