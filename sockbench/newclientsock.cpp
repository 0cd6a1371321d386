#include "newclientsock.h"

#include "dialogs/dialogparts.h"
#include "netcardinfo.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include <QLabel>
#include <QLineEdit>

QString ClientIP;
int ClientPort = 0;
QPointer<TfrmNewClientSock> frmNewClientSock;

TfrmNewClientSock::TfrmNewClientSock(QWidget* parent) : platform::TModalForm(parent) {
    setObjectName(QStringLiteral("frmNewClientSock"));
    dialogparts::SetUpDialog(this, QStringLiteral("创建Socket客户端"));
    Label1 = dialogparts::AddLabel(this, "Label1", QStringLiteral("对方IP:    "), 24, 31);
    Edit1 = dialogparts::AddEdit(this, "Edit1", QStringLiteral("127.0.0.1"), 104, 28, 121);
    Label2 = dialogparts::AddLabel(this, "Label2", QStringLiteral("对方端口:  "), 24, 71);
    Edit2 = dialogparts::AddEdit(this, "Edit2", QStringLiteral("60000"), 104, 68, 121);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 24, 124);
    Button1->setDefault(true);
    Button2 = dialogparts::AddButton(this, "Button2", QStringLiteral("取消"), 144, 124);

    dialogparts::Arrange(this);
    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmNewClientSock::Button1Click() {
    ClientIP = Edit1->text();
    ClientPort = platform::StrToInt(Edit2->text());
    // ClientPort is already stored here, so mrOk, not a changed global, marks the input as
    // accepted.
    if (!dialogparts::PortInRange(Edit2, ClientPort))
        return;
    SetModalResult(platform::mrOk);
}

void TfrmNewClientSock::Button2Click() {
    SetModalResult(platform::mrCancel);
}

void TfrmNewClientSock::FormActivate() {
    Edit1->setText(GetLocalIP());
}
