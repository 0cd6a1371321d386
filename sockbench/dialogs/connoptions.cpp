#include "dialogs/connoptions.h"

#include "dialogs/dialogparts.h"
#include "platform/controls.h"
#include "platform/seams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TfrmConnOptions::TfrmConnOptions(const Options& current, bool withReconnect, QWidget* parent)
    : platform::TModalForm(parent), result_(current) {
    setObjectName(QStringLiteral("frmConnOptions"));
    dialogparts::SetUpDialog(this, QStringLiteral("连接选项"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(10);

    CheckReconnect = new QCheckBox(QStringLiteral("断线后自动重连(&R)"), this);
    CheckReconnect->setObjectName(QStringLiteral("CheckReconnect"));
    CheckReconnect->setChecked(current.reconnect);
    column->addWidget(CheckReconnect);
    auto* intervalRow = new QHBoxLayout;
    LabelInterval = new QLabel(QStringLiteral("重连间隔(&I):"), this);
    LabelInterval->setObjectName(QStringLiteral("LabelInterval"));
    EditInterval = new QLineEdit(this);
    EditInterval->setObjectName(QStringLiteral("EditInterval"));
    EditInterval->setFixedWidth(80);
    LabelInterval->setBuddy(EditInterval);
    ComboUnit = new QComboBox(this);
    ComboUnit->setObjectName(QStringLiteral("ComboUnit"));
    ComboUnit->addItems({QStringLiteral("秒"), QStringLiteral("毫秒")});
    ComboUnit->setCurrentIndex(current.unit == IntervalUnit::Seconds ? 0 : 1);
    EditInterval->setText(QString::number(
        current.unit == IntervalUnit::Seconds ? current.intervalMs / 1000 : current.intervalMs));
    intervalRow->addSpacing(20);
    intervalRow->addWidget(LabelInterval);
    intervalRow->addWidget(EditInterval);
    intervalRow->addWidget(ComboUnit);
    intervalRow->addStretch(1);
    column->addLayout(intervalRow);
    for (QWidget* control :
         {static_cast<QWidget*>(CheckReconnect), static_cast<QWidget*>(LabelInterval),
          static_cast<QWidget*>(EditInterval), static_cast<QWidget*>(ComboUnit)})
        control->setVisible(withReconnect);

    CheckKeepAlive = new QCheckBox(
        QStringLiteral("保活检测(&K)：空闲10秒后探测，每5秒一次，3次无应答即断开"), this);
    CheckKeepAlive->setObjectName(QStringLiteral("CheckKeepAlive"));
    CheckKeepAlive->setChecked(current.keepAlive);
    column->addWidget(CheckKeepAlive);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 0, 0);
    Button1->setDefault(true);
    Button2 = dialogparts::AddButton(this, "Button2", QStringLiteral("取消"), 0, 0);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    column->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmConnOptions::Button1Click() {
    Options chosen = result_;
    chosen.reconnect = CheckReconnect->isChecked();
    chosen.unit =
        ComboUnit->currentIndex() == 0 ? IntervalUnit::Seconds : IntervalUnit::Milliseconds;
    chosen.keepAlive = CheckKeepAlive->isChecked();
    // The interval counts only when reconnecting is on.
    if (chosen.reconnect) {
        const std::optional<int> interval = ParseInterval(EditInterval->text(), chosen.unit);
        if (!interval) {
            platform::ShowMessage(
                QStringLiteral("重连间隔须为不小于1的整数(最长一天)，请重新输入"));
            EditInterval->setFocus();
            EditInterval->selectAll();
            return;
        }
        chosen.intervalMs = *interval;
    }
    result_ = chosen;
    SetModalResult(platform::mrOk);
}

void TfrmConnOptions::Button2Click() {
    SetModalResult(platform::mrCancel);
}
