#include "receiving/filerecorder.h"

#include "receiving/filewriter.h"

#include <QFile>
#include <QTimer>

#include <cstring>

static_assert(FileRecorder::kMaxPending == FileWriter::kMaxBehind);

namespace {

// The writer looks at its file about four times a second; this tells the
// window soon after.
constexpr int kCheckEveryMs = 250;

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString EndReason(FileWriter::Outcome outcome, int error) {
    switch (outcome) {
    case FileWriter::Outcome::Writing:
    case FileWriter::Outcome::Done:
        break;
    case FileWriter::Outcome::Failed:
        return SystemReason(error);
    case FileWriter::Outcome::Behind:
        return QStringLiteral("磁盘写入速度跟不上接收速度");
    case FileWriter::Outcome::Removed:
        return QStringLiteral("文件已被删除");
    case FileWriter::Outcome::Moved:
        return QStringLiteral("文件已被移走");
    case FileWriter::Outcome::Replaced:
        return QStringLiteral("文件已被另一个文件替换");
    }
    return {};
}

} // namespace

FileRecorder::FileRecorder(QObject* parent) : QObject(parent), check_(new QTimer(this)) {
    check_->setInterval(kCheckEveryMs);
    connect(check_, &QTimer::timeout, this, &FileRecorder::Check);
}

FileRecorder::~FileRecorder() {
    Stop();
}

bool FileRecorder::Start(const QString& path, QString* reason) {
    // Opened here, not on the thread, so an unwritable path is refused
    // before anything changes.
    int error = 0;
    std::shared_ptr<FileWriter> writer = FileWriter::Start(QFile::encodeName(path), &error);
    if (!writer) {
        if (reason)
            *reason = SystemReason(error);
        return false;
    }
    Stop();
    writer_ = std::move(writer);
    path_ = path;
    check_->start();
    return true;
}

void FileRecorder::Stop() {
    check_->stop();
    if (!writer_)
        return;
    writer_->Finish();
    writer_.reset();
}

void FileRecorder::Write(QByteArrayView bytes) {
    if (!writer_ || bytes.isEmpty())
        return;
    // Told on the owner's thread later (a box shown from inside Write would
    // run an event loop in the middle of logging a line).
    if (!writer_->Hand(bytes))
        QTimer::singleShot(0, this, &FileRecorder::Check);
}

void FileRecorder::Check() {
    if (!writer_)
        return;
    const FileWriter::Outcome outcome = writer_->Result();
    if (outcome == FileWriter::Outcome::Writing || outcome == FileWriter::Outcome::Done)
        return;
    const QString reason = EndReason(outcome, writer_->Error());
    check_->stop();
    writer_.reset();
    emit Failed(path_, reason);
}
