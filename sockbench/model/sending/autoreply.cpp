/*
 * Checks a table of reply rules, prepares the enabled ones and picks the reply to a received
 * chunk. AutoReplyRules::Set runs RuleProblem on each rule before it parses hex or compiles an
 * expression, so ReplyTo works only with values that have passed. Until a Set has succeeded
 * nothing is prepared and ReplyTo gives no reply. The check and the preparation share
 * ParseHexBytes, so both agree on what valid hex is.
 */
#include "sending/autoreply.h"

QStringList MatchKindNames() {
    return {QStringLiteral("文本包含"), QStringLiteral("文本等于"), QStringLiteral("正则表达式"),
            QStringLiteral("十六进制字节")};
}

QStringList ReplyFormNames() {
    return {QStringLiteral("文本"), QStringLiteral("十六进制")};
}

std::optional<QByteArray> ParseHexBytes(const QString& text) {
    QByteArray bytes;
    // The first digit of a pair, or -1 between pairs. For "4F" it becomes 4, then 4 * 16 + 15
    // gives 0x4F and it returns to -1.
    int high = -1;
    for (QChar c : text) {
        if (c == u' ' || c == u'\t') {
            if (high >= 0)
                return std::nullopt; // a pair split by a space
            continue;
        }
        const char16_t u = c.unicode();
        int value = -1;
        if (u >= u'0' && u <= u'9')
            value = u - u'0';
        else if (u >= u'a' && u <= u'f')
            value = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            value = u - u'A' + 10;
        if (value < 0)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    if (high >= 0 || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QString RuleProblem(const ReplyRule& rule) {
    if (rule.pattern.isEmpty())
        return QStringLiteral("匹配内容不能为空");
    switch (rule.kind) {
    case MatchKind::Contains:
    case MatchKind::Equals:
        break;
    case MatchKind::Expression: {
        const QRegularExpression expression(rule.pattern);
        if (!expression.isValid())
            return QStringLiteral("正则表达式有误(位置%1): %2")
                .arg(expression.patternErrorOffset())
                .arg(expression.errorString());
        break;
    }
    case MatchKind::HexBytes:
        if (!ParseHexBytes(rule.pattern))
            return QStringLiteral("匹配内容不是有效的十六进制字节: %1").arg(rule.pattern);
        break;
    }
    if (rule.reply.isEmpty())
        return QStringLiteral("应答内容不能为空");
    if (rule.replyHex && !ParseHexBytes(rule.reply))
        return QStringLiteral("应答内容不是有效的十六进制字节: %1").arg(rule.reply);
    return {};
}

QString AutoReplyRules::Set(const QList<ReplyRule>& rules) {
    QList<Prepared> prepared;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const ReplyRule& rule = rules[i];
        // A rule that is switched off is still checked: switching it on later
        // must not bring a broken rule to life.
        if (const QString problem = RuleProblem(rule); !problem.isEmpty())
            return QStringLiteral("第%1条规则: %2").arg(i + 1).arg(problem);
        if (!rule.enabled)
            continue;
        Prepared p{rule.kind, rule.pattern, {}, {}, {}, {}};
        // Taken without a test, since RuleProblem has just parsed the same text.
        if (rule.kind == MatchKind::HexBytes)
            p.bytes = *ParseHexBytes(rule.pattern);
        if (rule.kind == MatchKind::Expression) {
            p.expression = QRegularExpression(rule.pattern);
            p.expression.optimize();
        }
        // Exactly one of the two is filled. A text reply is never empty here, so a null replyText
        // tells ReplyTo that the reply is hex.
        if (rule.replyHex)
            p.replyBytes = *ParseHexBytes(rule.reply);
        else
            p.replyText = rule.reply;
        prepared.append(std::move(p));
    }
    // Both tables change only once the last rule has passed, so an early return leaves the old
    // pair whole.
    rules_ = rules;
    prepared_ = std::move(prepared);
    return {};
}

std::optional<QByteArray> AutoReplyRules::ReplyTo(const QByteArray& received,
                                                  TextEncoding encoding) const {
    if (prepared_.isEmpty())
        return std::nullopt;
    // Decoded once, and only if a text rule is there to look at it.
    std::optional<QString> text;
    auto decoded = [&]() -> const QString& {
        if (!text)
            text = DecodeText(received, encoding);
        return *text;
    };
    for (const Prepared& rule : prepared_) {
        bool matched = false;
        switch (rule.kind) {
        case MatchKind::Contains:
            matched = decoded().contains(rule.text);
            break;
        case MatchKind::Equals:
            matched = decoded() == rule.text;
            break;
        case MatchKind::Expression:
            // A match anywhere in the chunk is enough; a pattern meant for the whole chunk needs
            // its own anchors.
            matched = rule.expression.match(decoded()).hasMatch();
            break;
        case MatchKind::HexBytes:
            matched = received.contains(rule.bytes);
            break;
        }
        // Text is encoded at each reply with the encoding of this call, so a change of encoding
        // needs no new Set.
        if (matched)
            return rule.replyText.isNull() ? rule.replyBytes : EncodeText(rule.replyText, encoding);
    }
    return std::nullopt;
}
