#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Writes a stream of bytes to a file on a thread of its own, so that a slow
// or full disk never holds up the window that produces them. Write only
// appends to a buffer; the thread hands the buffer to the system whenever it
// holds 1 MB and at least every 250 ms, so what was written is in the file
// within a second. The file is made anew (an existing one is replaced).
//
// A failure (full disk, the directory removed, the file system gone
// read-only) ends the writing for good: Failed is raised once, on the owner's
// thread, and later writes are dropped. Data that the thread cannot keep up
// with is held up to 64 MB; past that the writing ends the same way, so a
// stalled disk cannot eat the program's memory.
//
// Use from one thread (the owner's); the writing thread touches nothing else.
class FileRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPending = qsizetype(64) << 20;

    explicit FileRecorder(QObject* parent = nullptr);
    ~FileRecorder() override;

    // Opens (makes or empties) the file and starts the writing thread.
    // False, with the system's reason, when the file cannot be opened for
    // writing; nothing changes then. A recorder that is running is stopped
    // first.
    bool Start(const QString& path, QString* reason);
    // Hands what is pending to the file, closes it and ends the thread.
    // Waits for the last write.
    void Stop();
    bool Running() const { return running_; }
    QString Path() const { return path_; }

    // Queues the bytes for the file; does nothing when not running.
    void Write(QByteArrayView bytes);

    // Bytes handed to Write since Start, and bytes the system took.
    qint64 Queued() const { return queued_; }
    qint64 Written() const;

signals:
    // Writing ended by a failure; reason is the system's text.
    void Failed(const QString& path, const QString& reason);

private:
    void Run();
    // Ends the writing and tells the owner, later, on its own thread.
    void Fail(const QString& reason);

    // Which Start a late report of a failure belongs to.
    quint64 generation_ = 0;

    QString path_;
    bool running_ = false;
    qint64 queued_ = 0;

    int fd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    QByteArray pending_;
    bool stopping_ = false;
    bool failed_ = false;
    qint64 written_ = 0;
};
