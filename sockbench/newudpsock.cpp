#include "newudpsock.h"

#include "dialogs/dialogparts.h"
#include "endpoint/localport.h"
#include "netcardinfo.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include <QLabel>
#include <QLineEdit>

QString UdpRemoteIP;
int UdpRemotePort = 0;
int UdpLocalPort = 0;
QPointer<TfrmNewUdpSock> frmNewUdpSock;

TfrmNewUdpSock::TfrmNewUdpSock(QWidget* parent) : platform::TModalForm(parent) {
    setObjectName(QStringLiteral("frmNewUdpSock"));
    dialogparts::SetUpDialog(this, QStringLiteral("创建UDP Client"));
    Label1 = dialogparts::AddLabel(this, "Label1", QStringLiteral("对方IP   "), 16, 23);
    Edit1 = dialogparts::AddEdit(this, "Edit1", QStringLiteral("127.0.0.1"), 96, 20, 121);
    Button3 = dialogparts::AddButton(this, "Button3", QStringLiteral("广播地址"), 96, 43, 105, 23);
    Label2 = dialogparts::AddLabel(this, "Label2", QStringLiteral("对方端口  "), 16, 83);
    Edit2 = dialogparts::AddEdit(this, "Edit2", QStringLiteral("60000"), 96, 80, 121);
    Label3 = dialogparts::AddLabel(this, "Label3", QStringLiteral("本地端口    "), 16, 119);
    Edit3 = dialogparts::AddEdit(this, "Edit3", QStringLiteral("10000"), 96, 116, 121);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 24, 164);
    Button1->setDefault(true);
    suiButton1 = dialogparts::AddButton(this, "suiButton1", QStringLiteral("取消"), 136, 164);

    dialogparts::Arrange(this);
    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    // The cancel button is suiButton1, but its handler is Button2Click; there is no Button2 in
    // this dialog.
    connect(suiButton1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button3Click(); }); });
}

void TfrmNewUdpSock::Button1Click() {
    UdpRemoteIP = Edit1->text();
    UdpRemotePort = platform::StrToInt(Edit2->text());
    // The ports are converted and checked one at a time, so a refused remote port returns before
    // the local text is looked at, and UdpLocalPort keeps its earlier value.
    if (!dialogparts::PortInRange(Edit2, UdpRemotePort))
        return;
    UdpLocalPort = platform::StrToInt(Edit3->text());
    if (!dialogparts::PortInRange(Edit3, UdpLocalPort))
        return;
    // Only the local port is tested for use, as the remote one belongs to the peer.
    if (LocalPortInUse(UdpLocalPort)) {
        platform::ShowMessage(QStringLiteral("本地端口已被占用，请重新选择本地端口号"));
        return;
    }
    SetModalResult(platform::mrOk);
}

void TfrmNewUdpSock::Button2Click() {
    SetModalResult(platform::mrCancel);
}

void TfrmNewUdpSock::Button3Click() {
    // Without an adapter no broadcast address exists; the message has been
    // shown and the edit keeps what it holds.
    const QString broadcast = GetBroadcastIP();
    if (!broadcast.isEmpty())
        Edit1->setText(broadcast);
}

void TfrmNewUdpSock::FormActivate() {
    // Also replaces a broadcast address that Button3Click put there before this activation.
    Edit1->setText(GetLocalIP());
}
