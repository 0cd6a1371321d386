#include "sending/filesend.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <exception>

namespace {

// One step sends for at most this long before the event loop gets a turn.
constexpr qint64 kStepBudgetNs = 5'000'000;
constexpr qint64 kProgressEveryMs = 100;
// A sink that is full is asked again after 1 ms, then less and less often
// (up to 50 ms), so a peer that never reads costs next to nothing.
constexpr int kLongestBusyWaitMs = 50;

} // namespace

FileSend::FileSend(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FileSend::RunStep);
    progressTimer_.setSingleShot(true);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (running_)
            Guarded([this] { ReportProgress(true); });
    });
}

FileSend::~FileSend() = default;

bool FileSend::Open(const QString& path) {
    path_ = path;
    const QFileInfo info(path);
    if (!info.exists()) {
        error_ = QStringLiteral("文件不存在");
        return false;
    }
    // Only a regular file: opening a pipe or a device for reading may wait
    // for ever, or never end.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error_ = QStringLiteral("不是普通文件");
        return false;
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly)) {
        error_ = file_.errorString();
        return false;
    }
    size_ = file_.size();
    return true;
}

void FileSend::Start(const Options& options, Sink sink, Guard guard) {
    options_ = options;
    sink_ = std::move(sink);
    guard_ = std::move(guard);
    running_ = true;
    sinceProgress_.start();
    timer_.start(0);
}

void FileSend::Cancel() {
    if (running_)
        Finish(Outcome::Cancelled, {});
}

void FileSend::RunStep() {
    if (running_)
        Guarded([this] { Step(); });
}

void FileSend::Guarded(const std::function<void()>& step) {
    if (guard_)
        guard_(step);
    else
        step();
}

void FileSend::Step() {
    // A sink that processes pending messages may let this timer fire again.
    if (stepping_ || !running_)
        return;
    stepping_ = true;
    struct Unmark {
        bool& flag;
        ~Unmark() { flag = false; }
    } unmark{stepping_};

    QElapsedTimer budget;
    budget.start();
    const bool datagrams = options_.datagramSize > 0;
    const qint64 pieceSize = datagrams ? options_.datagramSize : kStreamPiece;
    for (;;) {
        if (piece_.isEmpty()) {
            if (sent_ >= size_) {
                Finish(Outcome::Done, {});
                return;
            }
            piece_ = file_.read(std::min(pieceSize, size_ - sent_));
            if (piece_.isEmpty()) {
                Finish(Outcome::Failed, file_.error() != QFileDevice::NoError
                                            ? QStringLiteral("读取文件出错: ") + file_.errorString()
                                            : QStringLiteral("文件在发送过程中变短了"));
                return;
            }
        }
        QString why;
        Put put = Put::Gone;
        try {
            put = sink_(piece_, why);
        } catch (const std::exception& e) {
            // Shown by the window's handler guard as well; the sending ends here.
            if (running_)
                Finish(Outcome::Failed, QString::fromLocal8Bit(e.what()));
            throw;
        } catch (...) {
            if (running_)
                Finish(Outcome::Failed, QStringLiteral("发送出错"));
            throw;
        }
        if (!running_)
            return; // cancelled meanwhile
        switch (put) {
        case Put::Gone:
            Finish(Outcome::Failed, why);
            return;
        case Put::Busy:
            timer_.start(busyWaitMs_);
            busyWaitMs_ = std::min(busyWaitMs_ * 2, kLongestBusyWaitMs);
            return;
        case Put::Taken:
            break;
        }
        busyWaitMs_ = 1;
        sent_ += piece_.size();
        piece_.clear();
        ReportProgress(false);
        if (datagrams && options_.delayMs > 0 && sent_ < size_) {
            timer_.start(options_.delayMs);
            return;
        }
        if (budget.nsecsElapsed() >= kStepBudgetNs && sent_ < size_) {
            timer_.start(0);
            return;
        }
    }
}

void FileSend::ReportProgress(bool now) {
    const qint64 since = sinceProgress_.elapsed();
    if (!now && since < kProgressEveryMs) {
        // Reported when the tenth is over: a connection that fills up takes
        // its last pieces in a few milliseconds and then nothing for as long
        // as the peer does not read.
        if (!progressTimer_.isActive())
            progressTimer_.start(static_cast<int>(kProgressEveryMs - since));
        return;
    }
    progressTimer_.stop();
    sinceProgress_.restart();
    emit Progress(sent_, size_);
}

void FileSend::Finish(Outcome outcome, const QString& why) {
    running_ = false;
    timer_.stop();
    file_.close();
    piece_.clear();
    ReportProgress(true);
    emit Ended(outcome, why);
}
