#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class FileRecorder;
class LogFindBar;
class QGroupBox;
class QMenu;
namespace platform {
class LogMemo;
}

// What a data window adds to its receive log: millisecond times, searching
// (Ctrl+F, F3, Shift+F3 and the find bar under the log) and writing the log
// as it grows to a file, with the received bytes alone to a second file if
// wanted. All of it is reached from the log's context menu; with nothing
// chosen the window looks and logs as without it.
class ReceiveLogTools : public QObject {
    Q_OBJECT
public:
    // Attaches to the window's receive area (the group with the log in its
    // layout); the window takes the keys.
    ReceiveLogTools(QWidget* window, QGroupBox* area, platform::LogMemo* log);
    ~ReceiveLogTools() override;

    // The time that starts a line of this window's log.
    QString TimeText() const;
    bool Milliseconds() const { return milliseconds_; }
    void SetMilliseconds(bool on) { milliseconds_ = on; }

    // Received bytes as they came, for the file of received bytes.
    void Received(QByteArrayView data);

    // Ask for a file through the save-file seam and start writing to it;
    // an unwritable file is reported and nothing changes. False when
    // nothing was started.
    bool StartLogFile();
    bool StartDataFile();
    void StopLogFile();
    void StopDataFile();

    // The log's lines as they are added, UTF-8, each ended by LF.
    FileRecorder* LogFile;
    // The received bytes alone, as they came.
    FileRecorder* DataFile;
    LogFindBar* FindBar;
    // What the window adds at the menu's end (after a separator), if set.
    std::function<void(QMenu&)> MoreEntries;

private:
    void AddMenuEntries(QMenu& menu);
    bool Start(FileRecorder* recorder, const QString& caption, const QString& proposed);
    void Stopped(const QString& path, const QString& reason);
    // The area's title names the file while the log goes to one.
    void ShowFiles();

    QGroupBox* area_;
    // The window deletes its log before this object (it was made first).
    QPointer<platform::LogMemo> log_;
    QString title_;
    bool milliseconds_ = false;
};
