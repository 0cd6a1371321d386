#include "newgroupsock.h"

#include "dialogs/dialogparts.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include "netcardinfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

QString GroupIPText;
int GroupPortValue = 0;
QString GroupInterfaceIP;
int GroupTTL = 1;
bool GroupLoop = true;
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

    // A column of its own right of the designed rows, as high as they are,
    // so that none of them moves.
    GroupOptions = new QGroupBox(QStringLiteral("组播选项"), this);
    GroupOptions->setObjectName(QStringLiteral("GroupOptions"));
    auto* options = new QGridLayout(GroupOptions);
    options->setContentsMargins(8, 4, 8, 4);
    options->setVerticalSpacing(4);
    ComboInterface = new QComboBox(GroupOptions);
    ComboInterface->setObjectName(QStringLiteral("ComboInterface"));
    auto* interfaceLabel = new QLabel(QStringLiteral("网卡(&I):"), GroupOptions);
    // The buddy makes the label's mnemonic, Alt+I, move the focus to the box; the label could not
    // take it itself.
    interfaceLabel->setBuddy(ComboInterface);
    // 1 to 255: the system would take 0 (nothing leaves the machine) and cut
    // larger values; the box takes nothing else.
    EditTTL = new QSpinBox(GroupOptions);
    EditTTL->setObjectName(QStringLiteral("EditTTL"));
    EditTTL->setRange(1, 255);
    EditTTL->setValue(1);
    auto* ttlLabel = new QLabel(QStringLiteral("生存时间(&T):"), GroupOptions);
    ttlLabel->setBuddy(EditTTL);
    CheckLoop = new QCheckBox(QStringLiteral("接收本机发出的数据(&L)"), GroupOptions);
    CheckLoop->setObjectName(QStringLiteral("CheckLoop"));
    CheckLoop->setChecked(true);
    options->addWidget(interfaceLabel, 0, 0);
    options->addWidget(ComboInterface, 0, 1);
    options->addWidget(ttlLabel, 1, 0);
    options->addWidget(EditTTL, 1, 1, Qt::AlignLeft);
    options->addWidget(CheckLoop, 2, 0, 1, 2);
    // The cast relies on Arrange having given the dialog a QGridLayout, so this must come after
    // that call. The box goes into column 2 and spans the rows that exist by now.
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->addWidget(GroupOptions, 0, 2, grid->rowCount(), 1, Qt::AlignTop);
    grid->setColumnMinimumWidth(2, 0);
    // First among the dialog's children, so that the designed controls keep
    // their places in its list of children (and the last edit stays Edit2).
    GroupOptions->lower();
    // The chain goes on from the cancel button through the options in the order they are seen.
    QWidget::setTabOrder(Button2, ComboInterface);
    QWidget::setTabOrder(ComboInterface, EditTTL);
    QWidget::setTabOrder(EditTTL, CheckLoop);
    FillInterfaces();

    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmNewGroupSock::Button1Click() {
    GroupIPText = Edit1->text();
    GroupPortValue = platform::StrToInt(Edit2->text());
    // A refused port returns before the options are read, so GroupTTL, GroupInterfaceIP and
    // GroupLoop then keep their earlier values.
    if (!dialogparts::PortInRange(Edit2, GroupPortValue))
        return;
    const int ttl = EditTTL->value();
    GroupTTL = ttl;
    // The item's data is the bare address; its visible text also carries the adapter's name and
    // would not do here.
    GroupInterfaceIP = ComboInterface->currentData().toString();
    GroupLoop = CheckLoop->isChecked();
    SetModalResult(platform::mrOk);
}

void TfrmNewGroupSock::FillInterfaces() {
    // Must be read before clear(), which drops the items together with their data.
    const QString chosen = ComboInterface->currentData().toString();
    ComboInterface->clear();
    ComboInterface->addItem(QStringLiteral("系统默认"), QString());
    for (const Ipv4Adapter& adapter : Ipv4Adapters())
        ComboInterface->addItem(adapter.name + QStringLiteral(" ") + adapter.address,
                                adapter.address);
    // The match is by address, not by position: a card that moved from index 3 to index 2 stays
    // chosen. If it has gone, findData returns -1 and max makes that 0, the system default entry.
    ComboInterface->setCurrentIndex(std::max(0, ComboInterface->findData(chosen)));
}

void TfrmNewGroupSock::Button2Click() {
    SetModalResult(platform::mrCancel);
}
