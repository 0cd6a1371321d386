// Shows the five creation dialogs side by side with their proposed values,
// for the screenshot in docs/. Each dialog is shown (not modally) and
// activated as the program shows it, so the address edits that follow the
// adapter show what this machine proposes.
//   demo_dialogs

#include "Unit1.h"
#include "demoscript.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"

#include <QApplication>
#include <QPoint>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();
    form->hide();

    const struct {
        platform::TModalForm* dialog;
        QPoint at;
    } shown[] = {
        {frmNewServerSock, {10, 10}}, {frmNewClientSock, {330, 10}}, {frmNewUdpSock, {630, 10}},
        {frmNewGroupSock, {10, 300}}, {frmNewUDPServer, {330, 300}},
    };
    for (const auto& [dialog, at] : shown) {
        dialog->move(at);
        dialog->show();
        dialog->Activate();
    }
    return QApplication::exec();
}
