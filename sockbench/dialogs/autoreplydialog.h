#pragma once

#include "platform/modalform.h"
#include "sending/autoreply.h"

class QTableWidget;
namespace platform {
class SkinButton;
}

// The rule table of one endpoint's automatic replies: one row per rule
// (switch, match kind, what to match, reply form, reply), in the order they
// are tried. "确定" takes the table only when every rule can be used;
// otherwise it says what is wrong and stays open with the rules as typed.
class TfrmAutoReply : public platform::TModalForm {
    Q_OBJECT
public:
    // Edits the rules of target, which must outlive the dialog's showing.
    explicit TfrmAutoReply(AutoReplyRules& target, QWidget* parent = nullptr);

    QTableWidget* RuleTable;
    platform::SkinButton* ButtonAdd;
    platform::SkinButton* ButtonRemove;
    platform::SkinButton* ButtonUp;
    platform::SkinButton* ButtonDown;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    enum Column { ColEnabled, ColKind, ColPattern, ColForm, ColReply, ColumnCount };

    // Appends a row showing the rule and makes it the current one.
    void AddRow(const ReplyRule& rule);
    // The rules as the table shows them.
    QList<ReplyRule> TableRules() const;

    void Button1Click();
    void Button2Click();

private:
    void MoveCurrent(int by);
    void SetRow(int row, const ReplyRule& rule);

    AutoReplyRules& target_;
};
