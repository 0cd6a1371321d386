#pragma once

#include "encoding/textencoding.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// Automatic replies of one endpoint: an ordered table of rules, each matching
// a received chunk and giving the bytes to send back. The first enabled rule
// that matches answers; the others are not looked at.
//
// The text kinds look at the chunk as the window shows it: decoded with the
// window's encoding (GBK or UTF-8), before control bytes become pictures. The
// hex kind looks at the raw bytes, so it finds any byte value whatever the
// encoding says. A chunk is what one read handed on: a TCP peer's message
// may come in pieces, and a rule sees each piece on its own.
enum class MatchKind {
    Contains,   // 文本包含
    Equals,     // 文本等于
    Expression, // 正则表达式
    HexBytes,   // 十六进制字节 (the bytes appear anywhere in the chunk)
};

// The choices' texts, in the order of MatchKind.
QStringList MatchKindNames();
// The reply's two forms: text (encoded as the window says) or hex digits.
QStringList ReplyFormNames();

struct ReplyRule {
    bool enabled = true;
    MatchKind kind = MatchKind::Contains;
    QString pattern;
    bool replyHex = false;
    QString reply;

    bool operator==(const ReplyRule&) const = default;
};

// Hex digits to bytes, strictly: pairs of digits, optionally separated by
// spaces or tabs (within a pair too is refused). Anything else, an odd number
// of digits or no digits at all gives nothing.
std::optional<QByteArray> ParseHexBytes(const QString& text);

// Why the rule cannot be used (the message shown to the user), or an empty
// text when it can.
QString RuleProblem(const ReplyRule& rule);

// The rules of one endpoint, checked and prepared for matching.
class AutoReplyRules {
public:
    // Replaces the table. Returns the problem of the first unusable rule
    // (see RuleProblem, prefixed with its row number) and keeps the old table
    // then; an empty text means the new table is in place.
    QString Set(const QList<ReplyRule>& rules);
    const QList<ReplyRule>& Rules() const { return rules_; }
    bool IsEmpty() const { return prepared_.isEmpty(); }

    // The reply to a received chunk, or nothing when no enabled rule matches.
    std::optional<QByteArray> ReplyTo(const QByteArray& received, TextEncoding encoding) const;

private:
    struct Prepared {
        MatchKind kind;
        QString text;
        QByteArray bytes;
        QRegularExpression expression;
        QByteArray replyBytes; // hex replies, decoded once
        QString replyText;     // text replies, encoded per window encoding
    };
    QList<ReplyRule> rules_;
    QList<Prepared> prepared_; // the enabled rules only
};
