#include "platform/fileicons.h"

#include <QFileDialog>
#include <QFileInfo>

namespace platform {

QMimeType NameOnlyFileIcons::TypeByName(const QFileInfo& info) const {
    const QList<QMimeType> byName = types_.mimeTypesForFileName(info.fileName());
    return byName.isEmpty() ? types_.mimeTypeForName(QStringLiteral("application/octet-stream"))
                            : byName.first();
}

QIcon NameOnlyFileIcons::icon(const QFileInfo& info) const {
    if (info.isDir() || info.isRoot())
        return QFileIconProvider::icon(info);
    const QMimeType mime = TypeByName(info);
    const QIcon fallback = QFileIconProvider::icon(QAbstractFileIconProvider::File);
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
}

QString NameOnlyFileIcons::type(const QFileInfo& info) const {
    // Only a file's type is guessed from what it holds; the others (folders,
    // links, pipes, devices) are told by what the system says they are.
    if (!info.isFile())
        return QFileIconProvider::type(info);
    const QMimeType mime = TypeByName(info);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

void PrepareFileDialog(QFileDialog& dialog, NameOnlyFileIcons& icons) {
    dialog.setIconProvider(&icons);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
}

} // namespace platform
