#pragma once

#include <QFileIconProvider>
#include <QMimeDatabase>

class QFileDialog;

namespace platform {

// Icons and type names for the program's file dialogs, told from the names
// alone. Qt's own provider reads the start of every file the dialog lists to
// guess its type, so a file whose read waits (a pipe, a device, a file on a
// network file system that hangs) froze the dialog and the program with it;
// this one opens no file. Folders keep their usual icon.
class NameOnlyFileIcons : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeType TypeByName(const QFileInfo& info) const;

    QMimeDatabase types_;
};

// Makes a file dialog of the program look into no file: the icons above
// (which must outlive the dialog), and no custom folder icons (which are read
// from a file in each folder).
void PrepareFileDialog(QFileDialog& dialog, NameOnlyFileIcons& icons);

} // namespace platform
