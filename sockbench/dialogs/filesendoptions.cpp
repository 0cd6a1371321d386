/*
 * Asks for a datagram size and a delay, and hands them over only when both are valid. The
 * constructor builds the form from the shared dialog parts and routes the buttons through
 * platform::HandleEvent to the click methods. Button1Click parses both edits with WholeNumberIn
 * before it stores anything, so the caller should read the two fields only after an mrOk result.
 */
#include "dialogs/filesendoptions.h"

#include "dialogs/dialogparts.h"
#include "platform/controls.h"
#include "platform/seams.h"
#include "sending/filesend.h"

#include <QLabel>
#include <QLineEdit>

std::optional<int> WholeNumberIn(const QString& text, int lo, int hi) {
    const QString digits = text.trimmed();
    // Nine digits reach at most 999999999, which fits an int, so toInt below cannot overflow.
    // Leading zeros count too: "0000000005" is refused.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    for (QChar c : digits) {
        // Only ASCII digits pass; toInt alone would also take a sign, as in "+5".
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int value = digits.toInt();
    if (value < lo || value > hi)
        return std::nullopt;
    return value;
}

TfrmFileSendOptions::TfrmFileSendOptions(int datagramSize, int delayMs, QWidget* parent)
    : platform::TModalForm(parent) {
    setObjectName(QStringLiteral("frmFileSendOptions"));
    dialogparts::SetUpDialog(this, QStringLiteral("发送文件"));
    Label1 = dialogparts::AddLabel(this, "Label1", QStringLiteral("数据包大小(字节)(&S):"), 16, 31);
    Edit1 = dialogparts::AddEdit(this, "Edit1", QString::number(datagramSize), 150, 28, 97);
    Label1->setBuddy(Edit1);
    Label2 = dialogparts::AddLabel(this, "Label2", QStringLiteral("发送间隔(毫秒)(&D):"), 16, 71);
    Edit2 = dialogparts::AddEdit(this, "Edit2", QString::number(delayMs), 150, 68, 97);
    Label2->setBuddy(Edit2);
    Button1 = dialogparts::AddButton(this, "Button1", QStringLiteral("确定"), 40, 116);
    Button1->setDefault(true);
    Button2 = dialogparts::AddButton(this, "Button2", QStringLiteral("取消"), 150, 116);

    // Has to follow the last AddButton, because it lays out just the controls that exist by now.
    dialogparts::Arrange(this);
    connect(Button1, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { platform::HandleEvent([this] { Button2Click(); }); });
}

void TfrmFileSendOptions::Button1Click() {
    const std::optional<int> size = WholeNumberIn(Edit1->text(), 1, FileSend::kMaxDatagram);
    if (!size) {
        platform::ShowMessage(
            QStringLiteral("数据包大小应为1到%1之间的整数(字节)").arg(FileSend::kMaxDatagram));
        Edit1->setFocus();
        Edit1->selectAll();
        return;
    }
    const std::optional<int> delay = WholeNumberIn(Edit2->text(), 0, FileSend::kMaxDelayMs);
    if (!delay) {
        platform::ShowMessage(
            QStringLiteral("发送间隔应为0到%1之间的整数(毫秒)").arg(FileSend::kMaxDelayMs));
        Edit2->setFocus();
        Edit2->selectAll();
        return;
    }
    // Reached only when both values passed; a good size with a bad delay leaves both fields
    // unchanged.
    DatagramSize = *size;
    DelayMs = *delay;
    SetModalResult(platform::mrOk);
}

void TfrmFileSendOptions::Button2Click() {
    SetModalResult(platform::mrCancel);
}
