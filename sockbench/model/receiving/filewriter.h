#pragma once

#include "platform/threadsafety.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <memory>

// One file written by a thread of its own: the bytes handed over for it, the
// descriptor and the thread. The thread holds the writer until it ends, so
// the side that hands the bytes over lets go whenever it likes and never
// waits: a write that the system holds up (a pipe whose reader stalls, a
// network file system that hangs) holds up only this thread, which ends by
// itself once the system lets it go, closes the file and frees what it held.
//
// A pipe (FIFO) that no program reads yet is opened by the thread as soon as
// a reader comes; what is handed over meanwhile waits.
//
// The thread also looks at the file's place about four times a second: a file
// removed (or its directory), moved away or replaced by another ends the
// writing, since what it got would go where nobody finds it.
//
// Hand, Finish and the readings may be called from any one thread (the
// owner's); they never wait for the file.
class FileWriter {
public:
    // How far the file may fall behind: bytes handed over and not yet taken
    // by the system, wherever they are (waiting, or in the write under way).
    static constexpr qsizetype kMaxBehind = qsizetype(64) << 20;

    enum class Outcome {
        Writing,  // still at it, or finishing what it was given
        Done,     // finished: everything handed over was written
        Failed,   // the system refused a write (Error() tells why)
        Behind,   // more than kMaxBehind was waiting
        Removed,  // the file was deleted (or its directory)
        Moved,    // the file is no longer at its path, but exists elsewhere
        Replaced, // the path names another file now
    };

    // Opens the file (made, or emptied), then starts the thread. Null, with
    // errno's value in *error, when the path cannot be opened for writing.
    // The path is opened without waiting: a pipe without a reader is left to
    // the thread.
    static std::shared_ptr<FileWriter> Start(const QByteArray& path, int* error);

    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Queues the bytes. False when the writing has ended, or when these bytes
    // would put it more than kMaxBehind behind: it then ends as Behind.
    bool Hand(QByteArrayView bytes) EXCLUDES(mutex_);
    // Nothing more comes: the thread writes what it was given and closes the
    // file (a pipe that never got a reader drops it).
    void Finish() EXCLUDES(mutex_);

    Outcome Result() const EXCLUDES(mutex_);
    // errno's value of a Failed write.
    int Error() const EXCLUDES(mutex_);

    // For the end of the program (called at exit): gives the files that are
    // still being finished the time they need while they take data, and
    // leaves any that has taken nothing for a second (a stalled pipe, a hung
    // file system) behind. Returns when every file is done or left.
    static void FinishAll();

private:
    FileWriter(const QByteArray& path, int fd, int wake);

    static void Run(const std::shared_ptr<FileWriter>& self);
    // Opens a pipe once it has a reader; false when the writing ended first.
    bool OpenWhenRead() EXCLUDES(mutex_);
    void Loop() EXCLUDES(mutex_);
    // Writes the batch through; false when the writing ended meanwhile.
    bool WriteAll(const QByteArray& batch) EXCLUDES(mutex_);
    // Sleeps until woken or the time is up.
    void Sleep(int milliseconds);
    // Ends the writing as `outcome` unless it has ended already.
    void End(Outcome outcome, int error = 0) EXCLUDES(mutex_);
    bool Ended() const EXCLUDES(mutex_);
    // False (and the writing ended) when the file is no longer at its path.
    bool StillInPlace();
    void Wake();
    void Progressed();

    const QByteArray path_;
    // The file: the thread's alone once it runs; it closes it when it ends.
    int fd_;
    // Wakes the thread; closed with the writer.
    const int wake_;
    qint64 lastPlaceCheck_ = 0;

    mutable platform::Mutex mutex_;
    QByteArray pending_ GUARDED_BY(mutex_);
    // Bytes handed over and not yet taken by the system.
    qint64 behind_ GUARDED_BY(mutex_) = 0;
    bool finishing_ GUARDED_BY(mutex_) = false;
    Outcome outcome_ GUARDED_BY(mutex_) = Outcome::Writing;
    int error_ GUARDED_BY(mutex_) = 0;

    // Read by FinishAll without the lock: whether Finish was called, and
    // when the system last took bytes.
    std::atomic<bool> draining_{false};
    std::atomic<qint64> lastProgressMs_{0};
};
