#pragma once

#include "encoding/textencoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QRandomGenerator;

// The send box's text with fields that change from one send to the next:
//   {counter}  {counter:start=1,step=1,width=4,hex}  (also dec, le, be)
//   {time}  {time:yyyy-MM-dd hh:mm:ss.zzz}  (QDateTime's format; default
//   hh:mm:ss.zzz)
//   {random:N}  N random bytes     {digits:N}  N random decimal digits
//   {{  a "{" of its own
// A text field's result is encoded in the window's encoding; in hex mode a
// counter is width bytes (big-endian unless le), the others as in text.
// Fields are found first; the text between them goes through the literal
// conversion (the hex digits, or the escapes). Anything that is not a whole
// field is literal text, as typed: a malformed field is never swallowed.
class SendTemplate {
public:
    enum class Mode { Text, Hex };
    // The bytes a run of literal text stands for in the mode.
    using Literal = std::function<QByteArray(const QString&)>;
    // Each counter's next value, by the counter field's spelling; a window
    // keeps one across sends so that its counters advance.
    using Counters = QHash<QString, std::uint64_t>;

    SendTemplate(const QString& text, Mode mode, TextEncoding encoding, const Literal& literal);

    bool HasFields() const { return fields_ > 0; }
    bool IsHex() const { return mode_ == Mode::Hex; }
    bool HasTime() const { return hasTime_; }
    // The counters' spellings, to drop those of texts no longer sent.
    QStringList CounterKeys() const;

    // The bytes of one send; every counter in counters advances by its step.
    QByteArray Next(Counters& counters, const QDateTime& now, QRandomGenerator& random) const;

private:
    enum class Kind { Literal, Counter, Time, RandomBytes, Digits };
    struct Piece {
        Kind kind = Kind::Literal;
        QByteArray bytes; // Literal
        QString key;      // Counter: its spelling; Time: the format
        std::uint64_t start = 0;
        std::uint64_t step = 0; // modulo the wrap
        unsigned __int128 modulus = 0;
        int width = 0; // digits (text), bytes (hex); 0: no padding
        bool hex = false;
        bool little = false;
        int count = 0; // random bytes or digits
        // Time: the last millisecond formatted, as sends come faster.
        mutable qint64 shownAt = -1;
        mutable QByteArray shown;
    };
    bool ParseField(const QString& body, Piece& piece) const;
    bool ParseCounter(const QString& options, Piece& piece) const;
    void Put(QByteArray& out, const Piece& piece, Counters& counters, const QDateTime& now,
             QRandomGenerator& random) const;

    Mode mode_;
    TextEncoding encoding_;
    std::vector<Piece> pieces_;
    int fields_ = 0;
    bool hasTime_ = false;
    // Each counter's first piece, advanced once per send.
    std::vector<std::size_t> counterPieces_;
};
