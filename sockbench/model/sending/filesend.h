#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Sends one file's bytes through a sink, a piece at a time, from the event
// loop: the file is never read whole, and the user interface keeps running
// between pieces. It knows nothing of sockets: the sink hands a piece on (or
// says the connection is full for now, or gone). Use on the user-interface
// thread only.
class FileSend : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Done, Cancelled, Failed };
    // What the sink did with a piece.
    enum class Put { Taken, Busy, Gone };
    // The sink: hands the piece on whole. On Gone it says why in `why`.
    using Sink = std::function<Put(const QByteArray& piece, QString& why)>;
    // Runs each step of the sending; the window runs it as one of its
    // handlers, so that an endpoint ended during a step is freed only after.
    using Guard = std::function<void(const std::function<void()>& step)>;

    // A stream goes in pieces of this size, each as soon as the sink takes it.
    static constexpr int kStreamPiece = 64 * 1024;
    // The largest datagram, and the delay allowed between two.
    static constexpr int kMaxDatagram = 65507;
    static constexpr int kMaxDelayMs = 60000;
    static constexpr int kDefaultDatagram = 1024;

    struct Options {
        // 0: a stream; otherwise every piece is one datagram of at most this
        // many bytes.
        int datagramSize = 0;
        // Between two datagrams.
        int delayMs = 0;
    };

    explicit FileSend(QObject* parent = nullptr);
    ~FileSend() override;

    // Opens the file for reading. On failure returns false and Error()
    // says why in the user's words; nothing is sent.
    bool Open(const QString& path);
    QString Error() const { return error_; }
    QString Path() const { return path_; }
    qint64 Size() const { return size_; }
    qint64 Sent() const { return sent_; }
    bool Running() const { return running_; }

    // Starts sending from the event loop; Ended comes once, at the end.
    void Start(const Options& options, Sink sink, Guard guard);
    // Ends the sending at once with Cancelled (nothing if it has ended).
    void Cancel();

signals:
    // At most every tenth of a second, never longer than that behind what
    // the sink has taken (also when it takes nothing more for a while), and
    // once at the end.
    void Progress(qint64 sent, qint64 size);
    void Ended(FileSend::Outcome outcome, const QString& why);

private:
    void Step();
    void RunStep();
    // Runs a step of the sending through the guard.
    void Guarded(const std::function<void()>& step);
    void Finish(Outcome outcome, const QString& why);
    void ReportProgress(bool now);

    QFile file_;
    QString path_;
    QString error_;
    qint64 size_ = 0;
    qint64 sent_ = 0;
    Options options_;
    Sink sink_;
    Guard guard_;
    QTimer timer_;
    QElapsedTimer sinceProgress_;
    // Reports what was taken since the last report once its tenth is over.
    QTimer progressTimer_;
    // The piece read and not yet taken by the sink.
    QByteArray piece_;
    int busyWaitMs_ = 1;
    bool running_ = false;
    bool stepping_ = false;
};
