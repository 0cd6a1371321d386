#include "sending/sendescapes.h"

#include "platform/sysutils.h"

QByteArray EscapedTextToBytes(const QString& text, TextEncoding encoding) {
    QByteArray bytes;
    QString plain;
    const auto flush = [&] {
        if (!plain.isEmpty())
            bytes += EncodeText(plain, encoding);
        plain.clear();
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 >= n) {
            plain += c;
            continue;
        }
        const QChar next = text[i + 1];
        char byte = 0;
        qsizetype used = 2;
        if (next == u'r') {
            byte = '\r';
        } else if (next == u'n') {
            byte = '\n';
        } else if (next == u't') {
            byte = '\t';
        } else if (next == u'\\') {
            byte = '\\';
        } else if (next == u'x' && i + 3 < n && platform::HexDigitValue(text[i + 2]) >= 0 &&
                   platform::HexDigitValue(text[i + 3]) >= 0) {
            byte = static_cast<char>(platform::HexDigitValue(text[i + 2]) * 16 +
                                     platform::HexDigitValue(text[i + 3]));
            used = 4;
        } else {
            plain += c;
            continue;
        }
        flush();
        bytes += byte;
        i += used - 1;
    }
    flush();
    return bytes;
}
