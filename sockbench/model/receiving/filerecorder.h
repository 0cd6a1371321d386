#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>

class FileWriter;
class QTimer;

// Writes a stream of bytes to a file on a thread of its own (FileWriter), so
// that a slow, full or stuck file never holds up the window that produces
// them. Write only hands the bytes over; what was handed over is in the file
// within a second. The file is made anew (an existing one is replaced); a
// pipe (FIFO) without a reader is written once a program reads it.
//
// A failure (full disk, the file or its directory removed, the file moved or
// replaced, the file system gone read-only) ends the writing for good: Failed
// is raised once, and later writes are dropped. Data that the file cannot
// keep up with is held up to 64 MB, counting what the thread is writing;
// past that the writing ends the same way, so a stalled disk or pipe cannot
// eat the program's memory.
//
// Use from one thread (the owner's). Nothing here waits for the file: Stop
// and the destructor let the writing thread finish on its own.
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
    // Returns at once: the writing thread writes what was handed over and
    // closes the file by itself (a file that takes nothing is left to it).
    void Stop();
    bool Running() const { return writer_ != nullptr; }
    QString Path() const { return path_; }

    // Queues the bytes for the file; does nothing when not running.
    void Write(QByteArrayView bytes);

signals:
    // Writing ended by a failure; reason is the system's text or says what
    // became of the file. Raised on the owner's thread, never from Write.
    void Failed(const QString& path, const QString& reason);

private:
    // Reports the writing's end, if it ended by itself.
    void Check();

    QString path_;
    std::shared_ptr<FileWriter> writer_;
    // Looks at how the writing goes while it runs.
    QTimer* check_;
};
