#include "dialogs/autoreplydialog.h"

#include "dialogs/dialogparts.h"
#include "platform/controls.h"
#include "platform/seams.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QComboBox* ChoiceBox(const QStringList& items, int current) {
    auto* box = new QComboBox;
    box->addItems(items);
    box->setCurrentIndex(current);
    return box;
}

platform::SkinButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new platform::SkinButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(80, 27);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmAutoReply::TfrmAutoReply(AutoReplyRules& target, QWidget* parent)
    : platform::TModalForm(parent), target_(target) {
    setObjectName(QStringLiteral("frmAutoReply"));
    dialogparts::SetUpDialog(this, QStringLiteral("自动应答"));

    auto* column = new QVBoxLayout(this);
    auto* hint = new QLabel(
        QStringLiteral("收到的数据按顺序逐条比较，第一条匹配的规则发出应答；文本按窗口的编码比较，"
                       "十六进制按原始字节比较。"),
        this);
    hint->setWordWrap(true);
    column->addWidget(hint);

    RuleTable = new QTableWidget(0, ColumnCount, this);
    RuleTable->setObjectName(QStringLiteral("RuleTable"));
    RuleTable->setHorizontalHeaderLabels({QStringLiteral("启用"), QStringLiteral("匹配方式"),
                                          QStringLiteral("匹配内容"), QStringLiteral("应答方式"),
                                          QStringLiteral("应答内容")});
    RuleTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    RuleTable->setSelectionMode(QAbstractItemView::SingleSelection);
    RuleTable->horizontalHeader()->setSectionResizeMode(ColPattern, QHeaderView::Stretch);
    RuleTable->horizontalHeader()->setSectionResizeMode(ColReply, QHeaderView::Stretch);
    RuleTable->setMinimumSize(560, 200);
    column->addWidget(RuleTable, 1);

    auto* edits = new QHBoxLayout;
    ButtonAdd = Button(this, "ButtonAdd", QStringLiteral("添加(&N)"));
    ButtonRemove = Button(this, "ButtonRemove", QStringLiteral("删除(&D)"));
    ButtonUp = Button(this, "ButtonUp", QStringLiteral("上移(&U)"));
    ButtonDown = Button(this, "ButtonDown", QStringLiteral("下移(&W)"));
    for (auto* button : {ButtonAdd, ButtonRemove, ButtonUp, ButtonDown})
        edits->addWidget(button);
    edits->addStretch(1);
    column->addLayout(edits);

    auto* ends = new QHBoxLayout;
    ends->addStretch(1);
    Button1 = Button(this, "Button1", QStringLiteral("确定"));
    Button1->setDefault(true);
    Button2 = Button(this, "Button2", QStringLiteral("取消"));
    ends->addWidget(Button1);
    ends->addWidget(Button2);
    column->addLayout(ends);

    for (const ReplyRule& rule : target_.Rules())
        AddRow(rule);

    const auto wire = [this](platform::SkinButton* button, auto action) {
        connect(button, &QPushButton::clicked, this,
                [action] { platform::HandleEvent([action] { action(); }); });
    };
    wire(ButtonAdd, [this] { AddRow(ReplyRule{}); });
    wire(ButtonRemove, [this] {
        if (const int row = RuleTable->currentRow(); row >= 0)
            RuleTable->removeRow(row);
    });
    wire(ButtonUp, [this] { MoveCurrent(-1); });
    wire(ButtonDown, [this] { MoveCurrent(1); });
    wire(Button1, [this] { Button1Click(); });
    wire(Button2, [this] { Button2Click(); });
}

void TfrmAutoReply::SetRow(int row, const ReplyRule& rule) {
    auto* enabled = new QTableWidgetItem;
    enabled->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    enabled->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
    RuleTable->setItem(row, ColEnabled, enabled);
    RuleTable->setCellWidget(row, ColKind,
                             ChoiceBox(MatchKindNames(), static_cast<int>(rule.kind)));
    RuleTable->setItem(row, ColPattern, new QTableWidgetItem(rule.pattern));
    RuleTable->setCellWidget(row, ColForm, ChoiceBox(ReplyFormNames(), rule.replyHex ? 1 : 0));
    RuleTable->setItem(row, ColReply, new QTableWidgetItem(rule.reply));
}

void TfrmAutoReply::AddRow(const ReplyRule& rule) {
    const int row = RuleTable->rowCount();
    RuleTable->insertRow(row);
    SetRow(row, rule);
    RuleTable->setCurrentCell(row, ColPattern);
}

QList<ReplyRule> TfrmAutoReply::TableRules() const {
    QList<ReplyRule> rules;
    for (int row = 0; row < RuleTable->rowCount(); ++row) {
        ReplyRule rule;
        rule.enabled = RuleTable->item(row, ColEnabled)->checkState() == Qt::Checked;
        rule.kind = static_cast<MatchKind>(
            qobject_cast<QComboBox*>(RuleTable->cellWidget(row, ColKind))->currentIndex());
        rule.pattern = RuleTable->item(row, ColPattern)->text();
        rule.replyHex =
            qobject_cast<QComboBox*>(RuleTable->cellWidget(row, ColForm))->currentIndex() == 1;
        rule.reply = RuleTable->item(row, ColReply)->text();
        rules.append(rule);
    }
    return rules;
}

void TfrmAutoReply::MoveCurrent(int by) {
    const int row = RuleTable->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= RuleTable->rowCount())
        return;
    QList<ReplyRule> rules = TableRules();
    rules.swapItemsAt(row, to);
    SetRow(row, rules[row]);
    SetRow(to, rules[to]);
    RuleTable->setCurrentCell(to, RuleTable->currentColumn());
}

void TfrmAutoReply::Button1Click() {
    // An edit still open in the table is taken as typed.
    if (QWidget* editor = RuleTable->focusWidget(); editor && editor != RuleTable)
        RuleTable->setFocus();
    if (const QString problem = target_.Set(TableRules()); !problem.isEmpty()) {
        platform::ShowMessage(problem);
        return;
    }
    SetModalResult(platform::mrOk);
}

void TfrmAutoReply::Button2Click() {
    SetModalResult(platform::mrCancel);
}
