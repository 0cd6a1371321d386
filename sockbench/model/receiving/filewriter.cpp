#include "receiving/filewriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The thread hands the bytes to the system whenever 1 MB waits, and at least
// every 250 ms.
constexpr qsizetype kHandOver = qsizetype(1) << 20;
constexpr int kFlushEveryMs = 250;
// How often the file's place is looked at, and a pipe tried for a reader.
constexpr qint64 kPlaceCheckMs = 250;
constexpr int kReaderRetryMs = 100;
// At the end of the program a file that took nothing for this long is left.
constexpr qint64 kGiveUpAfterMs = 1000;

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every writer whose thread still runs. Never destroyed: a thread left
// behind at the end of the program still finds it after the statics are gone.
struct Registry {
    platform::Mutex mutex;
    std::condition_variable changed;
    std::vector<const FileWriter*> live GUARDED_BY(mutex);
};

Registry& Writers() {
    static auto* registry = new Registry;
    return *registry;
}

void Forget(const FileWriter* writer) {
    Registry& registry = Writers();
    {
        platform::MutexLock lock(registry.mutex);
        registry.live.erase(std::remove(registry.live.begin(), registry.live.end(), writer),
                            registry.live.end());
    }
    registry.changed.notify_all();
}

} // namespace

FileWriter::FileWriter(const QByteArray& path, int fd, int wake)
    : path_(path), fd_(fd), wake_(wake) {}

FileWriter::~FileWriter() {
    // Only a writer whose thread never started still holds the file.
    if (fd_ >= 0)
        ::close(fd_);
    ::close(wake_);
}

std::shared_ptr<FileWriter> FileWriter::Start(const QByteArray& path, int* error) {
    // Non-blocking, so a pipe without a reader does not hold up the caller
    // (a regular file ignores the flag).
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int reason = errno;
        struct stat info {};
        const bool pipeWithoutReader =
            reason == ENXIO && ::stat(path.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
        if (!pipeWithoutReader) {
            *error = reason;
            return {};
        }
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        *error = errno;
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    std::shared_ptr<FileWriter> writer(new FileWriter(path, fd, wake));
    static const bool finishedAtExit = [] {
        std::atexit([] { FileWriter::FinishAll(); });
        return true;
    }();
    (void)finishedAtExit;
    Registry& registry = Writers();
    {
        platform::MutexLock lock(registry.mutex);
        registry.live.push_back(writer.get());
    }
    try {
        std::thread([writer] { Run(writer); }).detach();
    } catch (const std::system_error& failure) {
        Forget(writer.get());
        *error = failure.code().value();
        return {};
    }
    return writer;
}

bool FileWriter::Hand(QByteArrayView bytes) {
    bool wake = false;
    bool taken = true;
    {
        platform::MutexLock lock(mutex_);
        if (outcome_ != Outcome::Writing || finishing_)
            return false;
        if (behind_ + bytes.size() > kMaxBehind) {
            outcome_ = Outcome::Behind;
            pending_.clear();
            behind_ = 0;
            wake = true;
            taken = false;
        } else {
            const bool below = pending_.size() < kHandOver;
            pending_.append(bytes);
            behind_ += bytes.size();
            wake = below && pending_.size() >= kHandOver;
        }
    }
    if (wake)
        Wake();
    return taken;
}

void FileWriter::Finish() {
    {
        platform::MutexLock lock(mutex_);
        finishing_ = true;
    }
    lastProgressMs_.store(NowMs(), std::memory_order_relaxed);
    draining_.store(true, std::memory_order_release);
    Wake();
}

FileWriter::Outcome FileWriter::Result() const {
    platform::MutexLock lock(mutex_);
    return outcome_;
}

int FileWriter::Error() const {
    platform::MutexLock lock(mutex_);
    return error_;
}

void FileWriter::FinishAll() {
    Registry& registry = Writers();
    platform::MutexLock lock(registry.mutex);
    for (;;) {
        qint64 latest = -1;
        for (const FileWriter* writer : registry.live) {
            if (writer->draining_.load(std::memory_order_acquire))
                latest = std::max(latest, writer->lastProgressMs_.load(std::memory_order_relaxed));
        }
        if (latest < 0)
            return;
        const qint64 left = latest + kGiveUpAfterMs - NowMs();
        if (left <= 0)
            return;
        // A writer that ends wakes this early; one that only gets on is seen
        // at the deadline.
        registry.changed.wait_for(lock.Waitable(), std::chrono::milliseconds(left));
    }
}

void FileWriter::Run(const std::shared_ptr<FileWriter>& self) {
    // A pipe whose reader went fails the write with EPIPE instead of ending
    // the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    self->Loop();
    if (self->fd_ >= 0) {
        ::close(self->fd_);
        self->fd_ = -1;
    }
    Forget(self.get());
}

bool FileWriter::OpenWhenRead() {
    for (;;) {
        {
            platform::MutexLock lock(mutex_);
            if (outcome_ != Outcome::Writing)
                return false;
            if (finishing_) {
                // Nobody ever read: what waited has nowhere to go.
                outcome_ = Outcome::Done;
                return false;
            }
        }
        const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fd_ = fd;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != ENXIO) {
            End(errno == ENOENT ? Outcome::Removed : Outcome::Failed, errno);
            return false;
        }
        // A reader that opens the pipe waits in the system for a writer, so
        // nothing tells this thread that one came: it tries again shortly.
        Sleep(kReaderRetryMs);
    }
}

void FileWriter::Loop() {
    if (fd_ < 0 && !OpenWhenRead())
        return;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        // Writes to a regular file are plain blocking writes.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    lastPlaceCheck_ = NowMs();
    QByteArray batch;
    for (;;) {
        bool wait = false;
        {
            platform::MutexLock lock(mutex_);
            if (outcome_ != Outcome::Writing)
                return;
            wait = pending_.size() < kHandOver && !finishing_;
        }
        if (wait)
            Sleep(kFlushEveryMs);
        {
            platform::MutexLock lock(mutex_);
            if (outcome_ != Outcome::Writing)
                return;
            // The emptied buffer of the last batch takes the next bytes.
            batch.swap(pending_);
        }
        if (!WriteAll(batch))
            return;
        batch.resize(0);
        if (!StillInPlace())
            return;
        platform::MutexLock lock(mutex_);
        if (finishing_ && pending_.isEmpty()) {
            if (outcome_ == Outcome::Writing)
                outcome_ = Outcome::Done;
            return;
        }
    }
}

bool FileWriter::WriteAll(const QByteArray& batch) {
    const char* data = batch.constData();
    qsizetype left = batch.size();
    while (left > 0) {
        const ssize_t done = ::write(fd_, data, static_cast<size_t>(left));
        if (done > 0) {
            data += done;
            left -= done;
            {
                platform::MutexLock lock(mutex_);
                if (outcome_ == Outcome::Writing)
                    behind_ -= done;
            }
            Progressed();
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A pipe (or another file that is not a regular one) that has no
            // room: wait for room, or for the writing to end.
            pollfd waits[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
            if (::poll(waits, 2, static_cast<int>(kPlaceCheckMs)) > 0 &&
                (waits[1].revents & POLLIN)) {
                std::uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
            }
            if (Ended() || !StillInPlace())
                return false;
            continue;
        }
        End(Outcome::Failed, done < 0 ? errno : ENOSPC);
        return false;
    }
    return true;
}

void FileWriter::Sleep(int milliseconds) {
    pollfd wait{wake_, POLLIN, 0};
    if (::poll(&wait, 1, milliseconds) > 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
    }
}

void FileWriter::End(Outcome outcome, int error) {
    platform::MutexLock lock(mutex_);
    if (outcome_ != Outcome::Writing)
        return;
    outcome_ = outcome;
    error_ = error;
    pending_.clear();
    behind_ = 0;
}

bool FileWriter::Ended() const {
    platform::MutexLock lock(mutex_);
    return outcome_ != Outcome::Writing;
}

bool FileWriter::StillInPlace() {
    const qint64 now = NowMs();
    if (now - lastPlaceCheck_ < kPlaceCheckMs)
        return true;
    lastPlaceCheck_ = now;
    struct stat own {};
    if (::fstat(fd_, &own) != 0)
        return true;
    struct stat named {};
    if (::stat(path_.constData(), &named) != 0) {
        // Another failure (no permission to look, an I/O error) says nothing
        // about where the file is.
        if (errno != ENOENT && errno != ENOTDIR)
            return true;
        End(own.st_nlink == 0 ? Outcome::Removed : Outcome::Moved);
        return false;
    }
    if (named.st_dev != own.st_dev || named.st_ino != own.st_ino) {
        End(Outcome::Replaced);
        return false;
    }
    return true;
}

void FileWriter::Wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void FileWriter::Progressed() {
    lastProgressMs_.store(NowMs(), std::memory_order_relaxed);
}
