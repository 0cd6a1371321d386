#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs a command; true when it ran and succeeded.
inline bool Run(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

inline QByteArray NamespaceOf(qint64 pid) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(pid)).toUtf8();
}

// A child in a network namespace of its own, joined to this one by the veth
// pair v0 (here, 10.7.0.1/24) and v1 (there, 10.7.0.2/24). Needs the rights
// to make namespaces and links (the tests run as root in a namespace of
// their own).
class PeerNamespace {
public:
    PeerNamespace() {
        // A busy machine may be slow to make the child's namespace; a failed
        // set-up is undone and tried again.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            if (attempt > 0)
                TearDown();
            ready_ = SetUp();
        }
    }
    ~PeerNamespace() { TearDown(); }
    bool SetUp() {
        child_.start(QStringLiteral("unshare"), {"-n", "--", "sleep", "600"});
        if (!child_.waitForStarted(10000))
            return false;
        pid_ = child_.processId();
        // unshare has made the namespace once the child's differs from ours.
        const QByteArray own = NamespaceOf(QCoreApplication::applicationPid());
        QElapsedTimer waited;
        waited.start();
        QByteArray theirs = NamespaceOf(pid_);
        while ((theirs.isEmpty() || theirs == own) && waited.elapsed() < 10000) {
            QTest::qWait(10);
            theirs = NamespaceOf(pid_);
        }
        if (theirs.isEmpty() || theirs == own)
            return false;
        const QString pid = QString::number(pid_);
        Run({"ip", "link", "del", "v0"}); // left over from an earlier attempt
        return Run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns",
                    pid}) &&
               Run({"ip", "addr", "add", "10.7.0.1/24", "dev", "v0"}) &&
               Run({"ip", "link", "set", "v0", "up"}) &&
               Inside({"ip", "link", "set", "lo", "up"}) &&
               Inside({"ip", "addr", "add", "10.7.0.2/24", "dev", "v1"}) &&
               Inside({"ip", "link", "set", "v1", "up"});
    }
    void TearDown() {
        Run({"ip", "link", "del", "v0"});
        child_.kill();
        child_.waitForFinished(5000);
    }
    bool Ready() const { return ready_; }
    bool Inside(QStringList command) {
        command.prepend("-n");
        command.prepend(QString::number(pid_));
        command.prepend("-t");
        command.prepend("nsenter");
        return Run(command);
    }
    // The link goes down on the peer's side: whatever is sent to it is lost.
    bool CutLink() { return Inside({"ip", "link", "set", "v1", "down"}); }

    // A socket of the type made inside the peer's namespace (the calling thread
    // enters it for the socket call only); -1 on failure.
    int Socket(int type = SOCK_STREAM) {
        const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int theirs = ::open(QStringLiteral("/proc/%1/ns/net").arg(pid_).toUtf8().constData(),
                                  O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (own >= 0 && theirs >= 0 && ::setns(theirs, CLONE_NEWNET) == 0) {
            fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            if (::setns(own, CLONE_NEWNET) != 0)
                qFatal("cannot return to the test's own namespace");
        }
        if (own >= 0)
            ::close(own);
        if (theirs >= 0)
            ::close(theirs);
        return fd;
    }

private:
    QProcess child_;
    qint64 pid_ = 0;
    bool ready_ = false;
};
