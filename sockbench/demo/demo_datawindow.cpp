// Shows the main window with a TCP server endpoint and one accepted
// connection whose data window holds received lines, first in text mode,
// then in hex mode. The endpoints are records filled by hand and the lines go
// through the real receive display; no network traffic is made.
//   demo_datawindow [--grab <file.png>]
// With --grab the main window is saved to the file and the program ends.

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "mainwindow/program.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>

#include <memory>

namespace {

TMySocket* AddEndpoint(TForm1& form, TTreeNode* parent, EndpointKind kind, const QString& label,
                       int stateIndex) {
    auto record = std::make_unique<TMySocket>(kind);
    record->CreateTime = QStringLiteral("2024-05-06 14:03:20");
    TTreeNode* node = form.TreeView1->AddChild(parent, label);
    parent->Expand();
    node->SetStateIndex(stateIndex);
    node->Data = record.get();
    record->Node = node;
    form.MakeDataWindow(record.get());
    form.TreeView1->SetSelected(node);
    return form.SocketList->Add(std::move(record));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = CreateProgramForms();
    form->resize(900, 600);
    form->move(0, 0);
    form->show();

    TMySocket* server = AddEndpoint(*form, form->KindNode(EndpointKind::TcpServer),
                                    EndpointKind::TcpServer, "127.0.0.1[60000]", 3);
    server->LocalPort = 60000;
    server->LocalIP = QStringLiteral("127.0.0.1");
    server->Active = 1;
    server->DataForm->ckwebsvr->show();
    form->RefreshStatus(server);

    TMySocket* peer =
        AddEndpoint(*form, server->Node, EndpointKind::TcpServerClient, "127.0.0.1[50412]", 1);
    peer->Active = 1;
    peer->RemoteIP = QStringLiteral("127.0.0.1");
    peer->RemotePort = 50412;
    peer->LocalPort = 60000;
    form->RefreshStatus(peer);
    form->Panel3->hide();

    const QList<QByteArray> batches{
        QByteArray("\xc9\xe8\xb1\xb8\xd7\xb4\xcc\xac: \xd5\xfd\xb3\xa3"), // GBK text
        QByteArray("\x02T=23.5;H=41\x03", 13),
        QByteArray("id\x00\x01\xff end\x1b", 10),
    };
    for (const QByteArray& data : batches)
        form->ShowReceived(peer, data);
    peer->DataForm->CheckBox2->setChecked(true);
    for (const QByteArray& data : batches)
        form->ShowReceived(peer, data);

    demoscript::GrabWhenAsked(*form, 1000);
    return QApplication::exec();
}
