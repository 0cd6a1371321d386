#include "filerecorder.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {
constexpr qsizetype kHandOver = qsizetype(1) << 20;
constexpr auto kFlushEvery = std::chrono::milliseconds(250);

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

FileRecorder::FileRecorder(QObject* parent) : QObject(parent) {}

FileRecorder::~FileRecorder() {
    Stop();
}

bool FileRecorder::Start(const QString& path, QString* reason) {
    // Opened here, not on the thread, so an unwritable path is refused
    // before anything changes.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (reason)
            *reason = SystemReason(errno);
        return false;
    }
    Stop();
    fd_ = fd;
    path_ = path;
    queued_ = 0;
    pending_.clear();
    stopping_ = false;
    failed_ = false;
    written_ = 0;
    ++generation_;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void FileRecorder::Stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    running_ = false;
}

void FileRecorder::Write(QByteArrayView bytes) {
    if (!running_ || bytes.isEmpty())
        return;
    queued_ += bytes.size();
    bool overflow = false;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (failed_)
            return;
        if (pending_.size() + bytes.size() > kMaxPending) {
            overflow = true;
        } else {
            pending_.append(bytes);
            wake = pending_.size() >= kHandOver;
        }
    }
    if (overflow)
        Fail(QStringLiteral("磁盘写入速度跟不上接收速度"));
    else if (wake)
        wake_.notify_one();
}

qint64 FileRecorder::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void FileRecorder::Run() {
    // A pipe chosen as the file whose reader went fails the write with
    // EPIPE instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    QByteArray batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kFlushEvery,
                           [this] { return stopping_ || failed_ || pending_.size() >= kHandOver; });
            if (failed_)
                return;
            batch.swap(pending_);
            pending_.clear();
        }
        const char* data = batch.constData();
        qsizetype left = batch.size();
        while (left > 0) {
            const ssize_t done = ::write(fd_, data, static_cast<size_t>(left));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                Fail(SystemReason(done < 0 ? errno : ENOSPC));
                return;
            }
            data += done;
            left -= done;
            std::lock_guard lock(mutex_);
            written_ += done;
        }
        batch.resize(0);
        std::lock_guard lock(mutex_);
        if (stopping_ && pending_.isEmpty())
            return;
    }
}

void FileRecorder::Fail(const QString& reason) {
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
        pending_.clear();
    }
    wake_.notify_one();
    // Told on the owner's thread (a box shown from inside Write would run an
    // event loop in the middle of logging a line); a recorder deleted
    // meanwhile takes the call with it, and a later Start makes it stale.
    QMetaObject::invokeMethod(
        this,
        [this, reason, generation = generation_] {
            if (!running_ || generation != generation_)
                return;
            running_ = false;
            emit Failed(path_, reason);
        },
        Qt::QueuedConnection);
}
