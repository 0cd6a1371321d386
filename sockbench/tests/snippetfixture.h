#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// The files of a snippets test in a fresh directory: a plain file "blocker",
// so that "blocker/<name>" names a file whose directory cannot be made (not
// even by root), and the content at fileName unless it is null. The path of
// fileName, or an empty text when the files could not be written.
inline QString PlaceSnippetFile(const QTemporaryDir& dir, const QString& fileName,
                                const QByteArray& content) {
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    if (!blocker.open(QIODevice::WriteOnly))
        return {};
    blocker.close();
    const QString path = dir.filePath(fileName);
    if (!content.isNull()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
    }
    return path;
}
