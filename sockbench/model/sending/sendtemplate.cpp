// Fields are parsed once per click or timed send; each send only walks the
// pieces, so a template costs little more per send than a fixed text.
#include "sending/sendtemplate.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

constexpr int kMaxCount = 4096; // random bytes or digits in one field

// A decimal or 0x-prefixed number with an optional sign; nothing else.
bool ParseNumber(const QString& text, __int128& value) {
    QStringView rest(text);
    bool negative = false;
    if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    int base = 10;
    if (rest.startsWith(u"0x") || rest.startsWith(u"0X")) {
        base = 16;
        rest = rest.mid(2);
    }
    if (rest.isEmpty() || rest.size() > 20)
        return false;
    unsigned __int128 magnitude = 0;
    for (const QChar c : rest) {
        const int digit = c.isDigit()                            ? c.unicode() - '0'
                          : base == 16 && c >= u'a' && c <= u'f' ? c.unicode() - 'a' + 10
                          : base == 16 && c >= u'A' && c <= u'F' ? c.unicode() - 'A' + 10
                                                                 : -1;
        if (digit < 0 || digit >= base || c.unicode() > 127)
            return false;
        magnitude = magnitude * base + digit;
    }
    if (magnitude > (unsigned __int128)UINT64_MAX)
        return false;
    value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    return true;
}

// value modulo m, as a non-negative number below m.
std::uint64_t Wrap(__int128 value, unsigned __int128 m) {
    const __int128 mod = static_cast<__int128>(m);
    __int128 r = value % mod;
    if (r < 0)
        r += mod;
    return static_cast<std::uint64_t>(r);
}

unsigned __int128 Power(unsigned base, int exponent) {
    unsigned __int128 p = 1;
    for (int i = 0; i < exponent; ++i)
        p *= base;
    return p;
}

// A count of 1 to kMaxCount; an empty text is 1.
bool ParseCount(const QString& text, int& count) {
    if (text.isNull()) {
        count = 1;
        return true;
    }
    bool ok = false;
    count = text.toInt(&ok);
    return ok && !text.startsWith(u'+') && count >= 1 && count <= kMaxCount;
}

} // namespace

SendTemplate::SendTemplate(const QString& text, Mode mode, TextEncoding encoding,
                           const Literal& literal)
    : mode_(mode), encoding_(encoding) {
    QString run; // literal text since the last field
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        Piece piece;
        piece.bytes = literal(run);
        pieces_.push_back(std::move(piece));
        run.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'{') {
            run += c;
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == u'{') {
            // "{{" is one "{" of the literal text; in hex mode a brace is no
            // digit, so it stays what it was.
            run += u'{';
            i += 2;
            continue;
        }
        // The field's body runs to the first brace; a "{" before the "}"
        // makes this "{" literal and starts again there.
        qsizetype end = i + 1;
        while (end < text.size() && text[end] != u'}' && text[end] != u'{')
            ++end;
        Piece piece;
        if (end < text.size() && text[end] == u'}' &&
            ParseField(text.mid(i + 1, end - i - 1), piece)) {
            flush();
            if (piece.kind == Kind::Time)
                hasTime_ = true;
            if (piece.kind == Kind::Counter &&
                std::none_of(counterPieces_.begin(), counterPieces_.end(),
                             [&](std::size_t at) { return pieces_[at].key == piece.key; }))
                counterPieces_.push_back(pieces_.size());
            pieces_.push_back(std::move(piece));
            ++fields_;
            i = end + 1;
            continue;
        }
        run += c;
        ++i;
    }
    flush();
}

bool SendTemplate::ParseField(const QString& body, Piece& piece) const {
    const qsizetype colon = body.indexOf(u':');
    const QString name = colon < 0 ? body : body.left(colon);
    const QString options = colon < 0 ? QString() : body.mid(colon + 1);
    if (colon >= 0 && options.isEmpty())
        return false;
    if (name == u"counter") {
        piece.kind = Kind::Counter;
        piece.key = body;
        return ParseCounter(options, piece);
    }
    if (name == u"time") {
        piece.kind = Kind::Time;
        piece.key = colon < 0 ? QStringLiteral("hh:mm:ss.zzz") : options;
        return true;
    }
    if (name == u"random" || name == u"digits") {
        piece.kind = name == u"random" ? Kind::RandomBytes : Kind::Digits;
        return ParseCount(options, piece.count);
    }
    return false;
}

bool SendTemplate::ParseCounter(const QString& options, Piece& piece) const {
    __int128 start = 0;
    __int128 step = 1;
    bool hasWidth = false;
    bool seenBase = false;
    bool seenOrder = false;
    if (!options.isNull()) {
        for (const QString& option : options.split(u',')) {
            const qsizetype eq = option.indexOf(u'=');
            const QString key = eq < 0 ? option : option.left(eq);
            const QString value = eq < 0 ? QString() : option.mid(eq + 1);
            if (eq >= 0 && (key == u"start" || key == u"step")) {
                if (!ParseNumber(value, key == u"start" ? start : step))
                    return false;
            } else if (eq >= 0 && key == u"width") {
                bool ok = false;
                piece.width = value.toInt(&ok);
                if (!ok || value.startsWith(u'+') || piece.width < 1)
                    return false;
                hasWidth = true;
            } else if (eq < 0 && (key == u"hex" || key == u"dec") && !seenBase) {
                piece.hex = key == u"hex";
                seenBase = true;
            } else if (eq < 0 && (key == u"le" || key == u"be") && !seenOrder) {
                piece.little = key == u"le";
                seenOrder = true;
            } else {
                return false;
            }
        }
    }
    if (mode_ == Mode::Hex) {
        // Bytes: a base has no meaning there.
        if (seenBase)
            return false;
        if (!hasWidth)
            piece.width = 1;
        if (piece.width > 8)
            return false;
        piece.modulus = Power(256, piece.width);
    } else {
        if (seenOrder)
            return false;
        if (piece.width > (piece.hex ? 16 : 19))
            return false;
        piece.modulus = hasWidth ? Power(piece.hex ? 16 : 10, piece.width)
                                 : static_cast<unsigned __int128>(UINT64_MAX) + 1;
    }
    piece.start = Wrap(start, piece.modulus);
    piece.step = Wrap(step, piece.modulus);
    return true;
}

QStringList SendTemplate::CounterKeys() const {
    QStringList keys;
    for (const std::size_t at : counterPieces_)
        keys << pieces_[at].key;
    return keys;
}

QByteArray SendTemplate::Next(Counters& counters, const QDateTime& now,
                              QRandomGenerator& random) const {
    QByteArray out;
    out.reserve(64);
    for (const Piece& piece : pieces_)
        Put(out, piece, counters, now, random);
    // Counters that appear twice show one value per send, then advance once.
    for (const std::size_t at : counterPieces_) {
        const Piece& piece = pieces_[at];
        const std::uint64_t value = counters.value(piece.key, piece.start);
        counters.insert(piece.key,
                        static_cast<std::uint64_t>(
                            (static_cast<unsigned __int128>(value) + piece.step) % piece.modulus));
    }
    return out;
}

void SendTemplate::Put(QByteArray& out, const Piece& piece, Counters& counters,
                       const QDateTime& now, QRandomGenerator& random) const {
    switch (piece.kind) {
    case Kind::Literal:
        out += piece.bytes;
        return;
    case Kind::Counter: {
        const std::uint64_t value = counters.value(piece.key, piece.start);
        if (mode_ == Mode::Hex) {
            for (int i = 0; i < piece.width; ++i) {
                const int shift = 8 * (piece.little ? i : piece.width - 1 - i);
                out += static_cast<char>((value >> shift) & 0xFF);
            }
            return;
        }
        QByteArray digits = QByteArray::number(static_cast<qulonglong>(value), piece.hex ? 16 : 10);
        if (piece.hex)
            digits = digits.toUpper();
        if (digits.size() < piece.width)
            out += QByteArray(piece.width - digits.size(), '0');
        out += digits;
        return;
    }
    case Kind::Time: {
        const qint64 at = now.toMSecsSinceEpoch();
        if (at != piece.shownAt) {
            piece.shown = EncodeText(now.toString(piece.key), encoding_);
            piece.shownAt = at;
        }
        out += piece.shown;
        return;
    }
    case Kind::RandomBytes:
        for (int i = 0; i < piece.count; i += 4) {
            const quint32 word = random.generate();
            for (int k = 0; k < 4 && i + k < piece.count; ++k)
                out += static_cast<char>((word >> (8 * k)) & 0xFF);
        }
        return;
    case Kind::Digits:
        for (int i = 0; i < piece.count; ++i)
            out += static_cast<char>('0' + random.bounded(10));
        return;
    }
}
