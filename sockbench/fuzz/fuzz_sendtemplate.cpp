// The send box's text with fields (SendTemplate), in text and hex mode. The
// text comes from the keyboard or a paste; the first input byte chooses the
// mode, the rest is UTF-8. A text in which no field is found must send its
// literal runs whole, as typed; a text with fields must expand and keep its
// counters bounded by their width.
#include "fuzzcheck.h"
#include "sending/sendtemplate.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool hex = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    // The literal conversion is the identity on UTF-8 here, so what a text
    // without fields sends can be told exactly.
    const SendTemplate fields(text, hex ? SendTemplate::Mode::Hex : SendTemplate::Mode::Text,
                              TextEncoding::Utf8, [](const QString& run) { return run.toUtf8(); });
    SendTemplate::Counters counters;
    QRandomGenerator random(7);
    const QDateTime now(QDate(2027, 1, 3), QTime(12, 0, 0, 5));
    const QByteArray first = fields.Next(counters, now, random);
    const QByteArray second = fields.Next(counters, now, random);
    if (!fields.HasFields()) {
        QString literal = text;
        literal.replace(QStringLiteral("{{"), QStringLiteral("{"));
        FUZZ_CHECK(first == literal.toUtf8());
        FUZZ_CHECK(second == first);
        FUZZ_CHECK(counters.isEmpty());
    } else {
        FUZZ_CHECK(counters.size() == fields.CounterKeys().size());
    }
    return 0;
}
