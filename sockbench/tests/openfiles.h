#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

// Whether this process has a file under the directory open, apart from the
// descriptor `except`. A log file's writing thread closes its file when it
// ends, so this tells when the writing is over.
inline bool HoldsFileUnder(const QString& directory, int except = -1) {
    const QByteArray prefix = QFile::encodeName(directory) + '/';
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry == QString::number(except))
            continue;
        char target[4096];
        const QByteArray link = QFile::encodeName(fds.filePath(entry));
        const ssize_t size = ::readlink(link.constData(), target, sizeof target);
        if (size > 0 && QByteArray(target, size).startsWith(prefix))
            return true;
    }
    return false;
}
