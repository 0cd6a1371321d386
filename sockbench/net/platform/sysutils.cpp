#include "platform/sysutils.h"

#include "platform/exceptions.h"

#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>

#include <QTime>

#include <cstdint>
#include <limits>

namespace platform {

namespace {

[[noreturn]] void ThrowNotAnInteger(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// Removes the time-zone sections ("t", "tt", ...) from a QLocale format,
// leaving quoted literal text alone, and trims what is left.
QString WithoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        out += c;
    }
    return out.simplified();
}

} // namespace

int HexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

int StrToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        ThrowNotAnInteger(text);

    // Decimal values must fit the signed range; hexadecimal ones may use all
    // 32 bits and are taken as the bit pattern of the integer.
    const std::uint64_t limit =
        base == 16
            ? 0xFFFFFFFFull
            : static_cast<std::uint64_t>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0 || digit >= base)
            ThrowNotAnInteger(text);
        value = value * base + digit;
        if (value > limit)
            ThrowNotAnInteger(text);
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<int>(bits);
}

QString DateTimeToStr(const QDateTime& when) {
    const QLocale locale = QLocale::system();
    const QString format = locale.dateFormat(QLocale::ShortFormat) + u' ' +
                           WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    return locale.toString(when, format);
}

QString TimeToStr(const QTime& when) {
    const QLocale locale = QLocale::system();
    return locale.toString(when, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString CurrentTimeText() {
    // The second and its text come from one reading of the clock: time()
    // reads a coarser clock that may still be in the previous second when
    // the precise one has moved on, which would keep an old text.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 nowSecond = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (nowSecond != second) {
        text = TimeToStr(QDateTime::fromMSecsSinceEpoch(now).time());
        second = nowSecond;
    }
    return text;
}

// The converters are made once per thread: opening one by name is far dearer
// than a short conversion.
QByteArray ToCodePage(const QString& text) {
    thread_local QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    encoder.resetState();
    return encoder.encode(text);
}

QString FromCodePage(const QByteArray& bytes) {
    // The decoder keeps an unfinished two-byte sequence at the end of its
    // input back, waiting for more. A NUL is never the second byte of a pair,
    // so one appended NUL completes (or rejects) such a byte and is then
    // taken off again.
    thread_local QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    decoder.resetState();
    QString text = decoder.decode(bytes + QByteArray(1, '\0'));
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

void Sleep(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace platform
