#include "platform/logfile.h"

#include "platform/loglines.h"

#include <QSaveFile>

namespace platform {

namespace {
// Lines are handed to the file in pieces of about this size, so a log of a
// million lines never needs its whole text in memory at once.
constexpr qsizetype kChunk = qsizetype(1) << 20;
} // namespace

bool WriteLogFile(const QString& path, const LogLines& lines, QString* reason) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    QByteArray chunk;
    chunk.reserve(kChunk + 4096);
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        chunk += lines.At(i).toUtf8();
        chunk += '\n';
        if (chunk.size() >= kChunk || i + 1 == lines.Count()) {
            if (file.write(chunk) != chunk.size())
                break;
            chunk.clear();
        }
    }
    if (file.error() == QFileDevice::NoError && file.commit())
        return true;
    if (reason)
        *reason = file.errorString();
    file.cancelWriting();
    return false;
}

} // namespace platform
