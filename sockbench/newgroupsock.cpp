#include "newgroupsock.h"

#include "dialogparts.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include <QLabel>
#include <QLineEdit>

QString GroupIPText;
int GroupPortValue = 0;
QPointer<TfrmNewGroupSock> frmNewGroupSock;

TfrmNewGroupSock::TfrmNewGroupSock(QWidget* parent) : platform::TModalForm(parent) {
    setObjectName(QStringLiteral("frmNewGroupSock"));
    dialogparts::SetUpDialog(this, QStringLiteral("创建UDP组播"));
    Label1 = dialogparts::AddLabel(this, "Label1", QStringLiteral("组播地址:  "), 24, 31);
    Edit1 = dialogparts::AddEdit(this, "Edit1", QStringLiteral("224.1.1.1"), 104, 28, 113);
    Label2 = dialogparts::AddLabel(this, "Label2", QStringLiteral("组播端口: "), 24, 71);
    Edit2 = dialogparts::AddEdit(this, "Edit2", QStringLiteral("65000"), 104, 68, 113);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 24, 120);
    Button1->setDefault(true);
    Button2 = dialogparts::AddButton(this, "Button2", QStringLiteral("取消"), 136, 120);

    dialogparts::Arrange(this);
    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmNewGroupSock::Button1Click() {
    GroupIPText = Edit1->text();
    GroupPortValue = platform::StrToInt(Edit2->text());
    if (!dialogparts::PortInRange(Edit2, GroupPortValue))
        return;
    SetModalResult(platform::mrOk);
}

void TfrmNewGroupSock::Button2Click() {
    SetModalResult(platform::mrCancel);
}
