#include "datawindow/sendoptionspanel.h"

#include "platform/controls.h"
#include "sending/checksum.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

namespace {

QLabel* AddLabel(QWidget* parent, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    label->setBuddy(buddy);
    return label;
}

platform::SkinButton* AddButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new platform::SkinButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(80, 25);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setAutoDefault(false);
    return button;
}

} // namespace

SendOptionsPanel::SendOptionsPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("SendOptions"));
    setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    // No validator: what is typed stays as typed, and a bad interval is
    // explained when sending starts.
    IntervalEdit = new QLineEdit(this);
    IntervalEdit->setObjectName(QStringLiteral("IntervalEdit"));
    IntervalEdit->setPlaceholderText(QStringLiteral("不定时"));
    IntervalEdit->setToolTip(
        QStringLiteral("每次发送之间的毫秒数（1以上的整数）；空或0：按重复次数连续发送"));
    IntervalEdit->setMaximumWidth(90);
    TimerButton = AddButton(this, "TimerButton", QString());
    ShowTimerRunning(false);
    auto* timing = new QHBoxLayout;
    timing->addWidget(IntervalEdit);
    timing->addWidget(new QLabel(QStringLiteral("毫秒"), this));
    timing->addWidget(TimerButton);
    timing->addStretch(1);
    grid->addWidget(AddLabel(this, QStringLiteral("发送间隔(&I)"), IntervalEdit), 0, 0);
    grid->addLayout(timing, 0, 1);

    ChecksumBox = new QComboBox(this);
    ChecksumBox->setObjectName(QStringLiteral("ChecksumBox"));
    ChecksumBox->addItems(ChecksumCaptions());
    EscapesBox = new QCheckBox(QStringLiteral("转义字符(&E)"), this);
    EscapesBox->setObjectName(QStringLiteral("EscapesBox"));
    auto* coding = new QHBoxLayout;
    coding->addWidget(ChecksumBox);
    coding->addSpacing(12);
    coding->addWidget(EscapesBox);
    // After the specified ones, so that it moves none of them.
    TemplateBox = new QCheckBox(QStringLiteral("发送模板(&M)"), this);
    TemplateBox->setObjectName(QStringLiteral("TemplateBox"));
    TemplateBox->setToolTip(QStringLiteral(
        "每次发送时替换发送框中的字段：{counter:start=1,step=1,width=4,hex} 计数器，"
        "{time:hh:mm:ss.zzz} 时间，{random:4} 随机字节，{digits:6} 随机数字，{{ 表示 {"));
    coding->addSpacing(12);
    coding->addWidget(TemplateBox);
    coding->addStretch(1);
    grid->addWidget(AddLabel(this, QStringLiteral("校验(&K)"), ChecksumBox), 1, 0);
    grid->addLayout(coding, 1, 1);

    HistoryBox = new QComboBox(this);
    HistoryBox->setObjectName(QStringLiteral("HistoryBox"));
    HistoryBox->setToolTip(QStringLiteral("最近发送的内容；在发送框中也可用Ctrl+↑/Ctrl+↓调出"));
    HistoryBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    HistoryBox->setMinimumContentsLength(16);
    grid->addWidget(AddLabel(this, QStringLiteral("发送记录(&H)"), HistoryBox), 2, 0);
    grid->addWidget(HistoryBox, 2, 1);

    SnippetBox = new QComboBox(this);
    SnippetBox->setObjectName(QStringLiteral("SnippetBox"));
    SnippetBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SnippetBox->setMinimumContentsLength(8);
    SnippetName = new QLineEdit(this);
    SnippetName->setObjectName(QStringLiteral("SnippetName"));
    SnippetName->setPlaceholderText(QStringLiteral("片段名"));
    SnippetName->setMaximumWidth(110);
    SaveSnippet = AddButton(this, "SaveSnippet", QStringLiteral("保存片段(&S)"));
    DeleteSnippet = AddButton(this, "DeleteSnippet", QStringLiteral("删除片段(&D)"));
    auto* snippets = new QHBoxLayout;
    snippets->addWidget(SnippetBox, 1);
    snippets->addWidget(SnippetName);
    snippets->addWidget(SaveSnippet);
    snippets->addWidget(DeleteSnippet);
    grid->addWidget(AddLabel(this, QStringLiteral("片段(&N)"), SnippetBox), 3, 0);
    grid->addLayout(snippets, 3, 1);
    grid->setColumnStretch(1, 1);
    ShowMode(false);
}

void SendOptionsPanel::ShowTimerRunning(bool running) {
    TimerButton->setText(running ? QStringLiteral("停止定时(&T)") : QStringLiteral("定时发送(&T)"));
}

void SendOptionsPanel::ShowMode(bool hex) {
    ChecksumBox->setEnabled(hex);
    ChecksumBox->setToolTip(hex ? QStringLiteral("附加在每次发送的数据之后")
                                : QStringLiteral("校验只用于HEX模式（勾选\"显示十六进制值\"）"));
    EscapesBox->setEnabled(!hex);
    EscapesBox->setToolTip(hex ? QStringLiteral("转义字符只用于文本模式")
                               : QStringLiteral("把\\r \\n \\t \\\\ \\xHH作为对应的字节发送"));
}
