// Received bytes to what the log shows (ShownText in GBK and in UTF-8) and to
// their hex display (HexDisplayText). The input is the received bytes as they
// came off a socket.
#include "datapanel.h"
#include "encoding/textencoding.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

bool IsControlPicture(char16_t c) {
    return (c >= 0x2400 && c <= 0x241F) || c == 0x2421;
}

// A run of U+FFFD counts as one: how many an invalid sequence gives depends
// on what follows it, which a split changes.
QString FoldReplacements(const QString& text) {
    QString folded;
    folded.reserve(text.size());
    for (QChar c : text) {
        if (c == QChar::ReplacementCharacter && folded.endsWith(QChar::ReplacementCharacter))
            continue;
        folded += c;
    }
    return folded;
}

void CheckShown(const QByteArray& bytes, TextEncoding encoding) {
    const QString shown = ShownText(bytes, encoding);

    // Only tab, CR and LF stay controls; no private-use character is left.
    qsizetype pictures = 0;
    std::array<qsizetype, 3> breaks{}; // tab, LF, CR
    for (QChar c : shown) {
        const char16_t u = c.unicode();
        FUZZ_CHECK(u >= 0x20 || u == u'\t' || u == u'\n' || u == u'\r');
        FUZZ_CHECK(u != 0x7F);
        FUZZ_CHECK(u < 0xE000 || u > 0xF8FF);
        if (IsControlPicture(u))
            ++pictures;
        if (u == u'\t')
            ++breaks[0];
        if (u == u'\n')
            ++breaks[1];
        if (u == u'\r')
            ++breaks[2];
    }

    // No byte below 0x20 or DEL is ever part of a character in either
    // encoding, so each one is shown: tab, CR and LF as themselves, the
    // others as a picture.
    qsizetype controls = 0;
    std::array<qsizetype, 3> received{};
    for (char b : bytes) {
        const auto u = static_cast<std::uint8_t>(b);
        if (u == '\t')
            ++received[0];
        else if (u == '\n')
            ++received[1];
        else if (u == '\r')
            ++received[2];
        else if (u < 0x20 || u == 0x7F)
            ++controls;
    }
    FUZZ_CHECK(breaks == received);
    FUZZ_CHECK(pictures >= controls);

    // An odd byte spoils nothing after a line break: the bytes shown line by
    // line give what they give together.
    const qsizetype lf = bytes.indexOf('\n');
    if (lf >= 0) {
        const QString apart = ShownText(bytes.first(lf), encoding) + u'\n' +
                              ShownText(bytes.sliced(lf + 1), encoding);
        FUZZ_CHECK(FoldReplacements(apart) == FoldReplacements(shown));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckShown(bytes, TextEncoding::Gbk);
    CheckShown(bytes, TextEncoding::Utf8);

    // The hex display: "{", two upper-case digits and a space per byte, "}";
    // read back, it is the bytes received.
    const QString hex = HexDisplayText(bytes);
    FUZZ_CHECK(hex.size() == 2 + 3 * bytes.size());
    FUZZ_CHECK(hex.startsWith(u'{') && hex.endsWith(u'}'));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const QString pair = hex.sliced(1 + 3 * i, 2);
        FUZZ_CHECK(pair == ByteToHex(static_cast<std::uint8_t>(bytes[i])));
        FUZZ_CHECK(pair == pair.toUpper() && hex[3 + 3 * i] == u' ');
        bool ok = false;
        FUZZ_CHECK(pair.toUInt(&ok, 16) == static_cast<std::uint8_t>(bytes[i]) && ok);
    }
    return 0;
}
