// The send box's text in hex mode to the bytes sent (HexTextToBytes,
// HexToInt). The text comes from the keyboard, an input method or a paste, so
// any UTF-16 is possible: the first input byte chooses whether the rest is
// read as UTF-8 or as raw UTF-16 code units (lone surrogates included).
#include "datapanel.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// The value of what the send box counts as a digit: ASCII hex digits, and a
// space as 0; -1 for everything else, which is left out.
int Digit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return c == u' ' ? 0 : -1;
}

QString TextOf(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return {};
    const auto* rest = reinterpret_cast<const char*>(data + 1);
    const auto restSize = static_cast<qsizetype>(size - 1);
    if (data[0] & 1) {
        QString text(restSize / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(static_cast<char16_t>(static_cast<std::uint8_t>(rest[2 * i]) |
                                                  static_cast<std::uint8_t>(rest[2 * i + 1]) << 8));
        return text;
    }
    return QString::fromUtf8(rest, restSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = TextOf(data, size);

    QList<int> digits;
    for (QChar c : text) {
        if (const int digit = Digit(c.unicode()); digit >= 0)
            digits.append(digit);
    }

    // Every pair of what is left is one byte, a last odd digit is dropped,
    // and nothing else turns into a byte or shifts the pairing.
    const QByteArray bytes = HexTextToBytes(text);
    FUZZ_CHECK(bytes.size() == digits.size() / 2);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(static_cast<std::uint8_t>(bytes[i]) == digits[2 * i] * 16 + digits[2 * i + 1]);

    // The whole text as one number keeps the low 32 bits of its digits.
    std::uint32_t value = 0;
    for (int digit : digits)
        value = value * 16 + static_cast<std::uint32_t>(digit);
    FUZZ_CHECK(static_cast<std::uint32_t>(HexToInt(text)) == value);

    // What the hex display of those bytes shows sends them again once its
    // separators are taken out (spaces count as digits in the send box).
    QString shown = HexDisplayText(bytes);
    shown.remove(u' ');
    FUZZ_CHECK(HexTextToBytes(shown) == bytes);
    return 0;
}
