#include "datawindow/logfindbar.h"

#include "platform/logmemo.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

LogFindBar::LogFindBar(platform::LogMemo* log, QWidget* parent) : QFrame(parent), log_(log) {
    setObjectName(QStringLiteral("FindBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("查找(&F):"), this);
    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("FindEdit"));
    label->setBuddy(Edit);
    Previous = new QPushButton(QStringLiteral("上一个(&P)"), this);
    Previous->setObjectName(QStringLiteral("FindPrevious"));
    Next = new QPushButton(QStringLiteral("下一个(&N)"), this);
    Next->setObjectName(QStringLiteral("FindNext"));
    MatchCase = new QCheckBox(QStringLiteral("区分大小写(&U)"), this);
    MatchCase->setObjectName(QStringLiteral("FindMatchCase"));
    Note = new QLabel(this);
    Note->setObjectName(QStringLiteral("FindNote"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("FindClose"));
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("关闭查找 (Esc)"));
    close->setAutoRaise(true);
    row->addWidget(label);
    row->addWidget(Edit, 2);
    row->addWidget(Previous);
    row->addWidget(Next);
    row->addWidget(MatchCase);
    row->addWidget(Note, 1);
    row->addWidget(close);
    Edit->installEventFilter(this);
    connect(Previous, &QPushButton::clicked, this, &LogFindBar::FindPrevious);
    connect(Next, &QPushButton::clicked, this, &LogFindBar::FindNext);
    connect(close, &QToolButton::clicked, this, &LogFindBar::Close);
    connect(Edit, &QLineEdit::textChanged, this, [this] {
        Note->clear();
        Mark();
    });
    connect(MatchCase, &QCheckBox::toggled, this, &LogFindBar::Mark);
    hide();
}

void LogFindBar::Open() {
    show();
    Mark();
    Edit->setFocus(Qt::ShortcutFocusReason);
    Edit->selectAll();
}

void LogFindBar::Close() {
    hide();
    Note->clear();
    log_->SetMarked(QString(), Qt::CaseInsensitive);
    log_->setFocus(Qt::OtherFocusReason);
}

void LogFindBar::FindNext() {
    Find(false);
}

void LogFindBar::FindPrevious() {
    Find(true);
}

void LogFindBar::Find(bool backwards) {
    if (isHidden() || Edit->text().isEmpty()) {
        Open();
        if (Edit->text().isEmpty())
            return;
    }
    const Qt::CaseSensitivity sensitivity =
        MatchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    bool wrapped = false;
    if (!log_->Find(Edit->text(), backwards, sensitivity, &wrapped))
        Note->setText(QStringLiteral("找不到“%1”").arg(Edit->text()));
    else if (wrapped)
        Note->setText(backwards ? QStringLiteral("已到开头，从末尾继续查找")
                                : QStringLiteral("已到末尾，从开头继续查找"));
    else
        Note->clear();
}

void LogFindBar::Mark() {
    log_->SetMarked(isHidden() ? QString() : Edit->text(),
                    MatchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool LogFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Find(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
