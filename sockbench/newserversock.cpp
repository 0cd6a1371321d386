#include "newserversock.h"

#include "dialogs/dialogparts.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include <QLabel>
#include <QLineEdit>

int ServerPort = 0;
QPointer<TfrmNewServerSock> frmNewServerSock;

TfrmNewServerSock::TfrmNewServerSock(QWidget* parent) : platform::TModalForm(parent) {
    setObjectName(QStringLiteral("frmNewServerSock"));
    dialogparts::SetUpDialog(this, QStringLiteral("创建Socket服务器"));
    Label1 = dialogparts::AddLabel(this, "Label1", QStringLiteral("监听端口:  "), 40, 31);
    Edit1 = dialogparts::AddEdit(this, "Edit1", QStringLiteral("60000"), 120, 28, 121);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 40, 80);
    // Enter in the edit then confirms. SkinButton leaves Enter to Qt for a default button, so the
    // two do not collide.
    Button1->setDefault(true);
    Button2 = dialogparts::AddButton(this, "Button2", QStringLiteral("取消"), 160, 80);

    dialogparts::Arrange(this);
    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmNewServerSock::Button1Click() {
    ServerPort = platform::StrToInt(Edit1->text());
    // Returning without a modal result keeps the dialog open for another try.
    if (!dialogparts::PortInRange(Edit1, ServerPort))
        return;
    SetModalResult(platform::mrOk);
}

void TfrmNewServerSock::Button2Click() {
    SetModalResult(platform::mrCancel);
}
