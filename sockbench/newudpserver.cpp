#include "newudpserver.h"

#include "dialogs/dialogparts.h"
#include "endpoint/localport.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include <QLabel>
#include <QLineEdit>

int UdpServerPort = 0;
QPointer<TfrmNewUDPServer> frmNewUDPServer;

TfrmNewUDPServer::TfrmNewUDPServer(QWidget* parent) : platform::TModalForm(parent) {
    setObjectName(QStringLiteral("frmNewUDPServer"));
    dialogparts::SetUpDialog(this, QStringLiteral("创建UDP Server"));
    Label3 = dialogparts::AddLabel(this, "Label3", QStringLiteral("本地端口    "), 16, 31);
    Edit3 = dialogparts::AddEdit(this, "Edit3", QStringLiteral("60000"), 96, 28, 113);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 24, 76);
    Button1->setDefault(true);
    Button2 = dialogparts::AddButton(this, "Button2", QStringLiteral("取消"), 128, 76);

    dialogparts::Arrange(this);
    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmNewUDPServer::Button1Click() {
    UdpServerPort = platform::StrToInt(Edit3->text());
    if (!dialogparts::PortInRange(Edit3, UdpServerPort))
        return;
    // Comes after the range check, so the lookup only gets a port that passed it. A port in use is
    // a matter of choosing another one, so the message is shown and the dialog stays open with the
    // typed text.
    if (LocalPortInUse(UdpServerPort)) {
        platform::ShowMessage(QStringLiteral("本地端口已被占用，请重新选择本地端口号"));
        return;
    }
    SetModalResult(platform::mrOk);
}

void TfrmNewUDPServer::Button2Click() {
    SetModalResult(platform::mrCancel);
}
