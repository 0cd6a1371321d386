/*
 * Shows a label and a bar for progress that the caller reports through ShowProgress. Cancelling
 * only raises a signal: the dialog neither stops the work nor closes itself, so the owner has to
 * do both.
 */
#include "dialogs/workspaceprogress.h"

#include "platform/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Text(int made, int total) {
    // The product is taken in 64 bits, since 88888888 * 100 exceeds an int. The division rounds
    // down, so 1 of 3 shows 33%, and a total of 0 shows 100% instead of dividing by zero.
    return QStringLiteral("正在打开会话：%1/%2个端点（%3%）")
        .arg(made)
        .arg(total)
        .arg(total > 0 ? static_cast<int>(qint64(made) * 100 / total) : 100);
}

} // namespace

WorkspaceProgress::WorkspaceProgress(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("WorkspaceProgress"));
    setWindowTitle(QStringLiteral("打开会话"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* column = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Wide enough for the longest text, so the dialog keeps its size.
    Label1->setMinimumWidth(Label1->fontMetrics().horizontalAdvance(Text(88888888, 88888888)));
    column->addWidget(Label1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    column->addWidget(ProgressBar1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    Button1 = new platform::SkinButton(QStringLiteral("取消"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(75, 25);
    row->addWidget(Button1);
    column->addLayout(row);
    column->setSizeConstraint(QLayout::SetFixedSize);
    connect(Button1, &QPushButton::clicked, this, &WorkspaceProgress::Cancelled);
}

void WorkspaceProgress::ShowProgress(int made, int total) {
    // A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1.
    // The range comes first because setValue ignores values outside it.
    ProgressBar1->setRange(0, std::max(total, 1));
    ProgressBar1->setValue(made);
    Label1->setText(Text(made, total));
}

void WorkspaceProgress::reject() {
    // QDialog::reject is not called, so Escape and the close box leave the dialog visible.
    emit Cancelled();
}
