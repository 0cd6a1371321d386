#include "encoding/textencoding.h"

#include "platform/sysutils.h"

#include <QStringDecoder>
#include <QStringEncoder>

QStringList TextEncodingNames() {
    return {QStringLiteral("GBK"), QStringLiteral("UTF-8")};
}

QString DecodeText(const QByteArray& bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Gbk)
        return platform::FromCodePage(bytes);
    // A one-shot decoder turns an unfinished sequence at the end into U+FFFD
    // instead of keeping it back.
    return QString::fromUtf8(bytes);
}

QByteArray EncodeText(const QString& text, TextEncoding encoding) {
    if (encoding == TextEncoding::Gbk)
        return platform::ToCodePage(text);
    return text.toUtf8();
}
