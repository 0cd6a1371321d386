/*
 * Prepares the process before QApplication exists, then builds and shows the main form, which is
 * destroyed before app because it is declared later.
 */
#include "Unit1.h"
#include "mainwindow/program.h"
#include "platform/desktop.h"

#include <QApplication>

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    platform::SetUpDesktop();

    const auto form = CreateProgramForms();
    form->show();
    return QApplication::exec();
}
