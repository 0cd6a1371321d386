// The receive log's lines (LogLines): appending, the bounds that drop the
// oldest lines and cut a line too long on its own, the note, and the text
// offsets the accessibility interface reads. The input is a list of steps;
// after every step the log is compared with what was fed to it.
#include "fuzzcheck.h"
#include "platform/loglines.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

// Byte bounds a step may set: the edges of the clamp, a character's width,
// a text block (1 MiB) and around it, the default.
constexpr qsizetype kByteBounds[] = {-1,
                                     0,
                                     3,
                                     4,
                                     5,
                                     7,
                                     16,
                                     100,
                                     4096,
                                     (qsizetype(1) << 20) - 1,
                                     qsizetype(1) << 20,
                                     (qsizetype(1) << 20) + 3,
                                     qsizetype(3) << 20,
                                     platform::LogLines::kDefaultMaxBytes,
                                     qsizetype(1) << 33};

class Steps {
public:
    Steps(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // The next count bytes (fewer at the end) as UTF-8 text, as one line.
    QString Line(std::size_t count) {
        const std::size_t n = std::min(count, size_ - std::min(at_, size_));
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(data_ + at_),
                                         static_cast<qsizetype>(n));
        at_ += n;
        text.remove(u'\n');
        text.remove(u'\r');
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What was fed since the last Clear: the lines that may still be kept, how
// many lines and how many bytes of text (UTF-8) in all.
struct Fed {
    struct Line {
        QString text;
        qsizetype bytes; // as UTF-8
    };
    std::deque<Line> lines;
    qint64 added = 0;
    qint64 bytes = 0;
};

void Check(const platform::LogLines& log, Fed& fed) {
    const bool note = log.HasNote();
    const qsizetype kept = log.Count() - (note ? 1 : 0);
    FUZZ_CHECK(kept >= 0 && kept <= log.MaxLines());
    FUZZ_CHECK(log.KeptBytes() <= log.MaxBytes());
    FUZZ_CHECK(log.Added() == fed.added);
    FUZZ_CHECK(log.DroppedLines() == fed.added - kept);
    FUZZ_CHECK(note == (log.DroppedLines() > 0 || log.DroppedBytes() > 0));
    // Every byte fed is kept or counted as dropped.
    FUZZ_CHECK(log.KeptBytes() + log.DroppedBytes() == fed.bytes);

    FUZZ_CHECK(static_cast<qsizetype>(fed.lines.size()) >= kept);
    while (static_cast<qsizetype>(fed.lines.size()) > kept)
        fed.lines.pop_front();
    // A line is whole, or, when it alone held more than the byte bound (as
    // it was then), its last part from the first character that fits.
    std::vector<QString> shown;
    for (qsizetype i = 0; i < log.Count(); ++i)
        shown.push_back(log.At(i));
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < kept; ++i) {
        const QString& line = shown[static_cast<std::size_t>(i + (note ? 1 : 0))];
        auto& expected = fed.lines[static_cast<std::size_t>(i)];
        if (line != expected.text) {
            FUZZ_CHECK(expected.text.endsWith(line));
            expected = {line, line.toUtf8().size()};
            FUZZ_CHECK(expected.bytes > log.MaxBytes() - 4);
        }
        bytes += expected.bytes;
    }
    FUZZ_CHECK(bytes == log.KeptBytes());
    if (note)
        FUZZ_CHECK(shown.front() == QStringLiteral("日志已满，丢弃了最早的%1行（%2字节）")
                                        .arg(log.DroppedLines())
                                        .arg(log.DroppedBytes()));
    FUZZ_CHECK(log.At(log.Count()).isEmpty() && log.At(-1).isEmpty());

    // Offsets of the lines joined by LF.
    qsizetype offset = 0;
    for (qsizetype i = 0; i < log.Count(); ++i) {
        const qsizetype length = log.Length(i);
        FUZZ_CHECK(log.Start(i) == offset);
        FUZZ_CHECK(length == shown[static_cast<std::size_t>(i)].size());
        FUZZ_CHECK(log.IndexAt(offset) == i && log.IndexAt(offset + length) == i);
        offset += length + 1;
    }
    FUZZ_CHECK(log.Size() == (log.Count() > 0 ? offset - 1 : 0));
    if (log.Count() > 0) {
        FUZZ_CHECK(log.IndexAt(-1) == 0);
        FUZZ_CHECK(log.IndexAt(log.Size() + 1) == log.Count() - 1);
    }
}

void Append(platform::LogLines& log, Fed& fed, const QString& line) {
    log.Append(line);
    fed.lines.push_back({line, line.toUtf8().size()});
    ++fed.added;
    fed.bytes += fed.lines.back().bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Steps steps(data, size);
    platform::LogLines log;
    Fed fed;
    // Small line bounds keep a step's checks short; large byte bounds still
    // come up.
    log.SetLimits(1 + steps.Byte() % 64, kByteBounds[steps.Byte() % std::size(kByteBounds)]);
    qsizetype repeated = 0;
    while (!steps.AtEnd()) {
        const std::uint8_t step = steps.Byte();
        switch (step % 8) {
        case 5: {
            // A long line: a piece repeated, up to 1.5 Mi characters per input.
            const QString piece = steps.Line(1 + steps.Byte() % 8);
            const qsizetype times = (steps.Byte() << 8 | steps.Byte()) * 8;
            if (piece.isEmpty() || repeated + piece.size() * times > (qsizetype(3) << 19))
                break;
            repeated += piece.size() * times;
            Append(log, fed, piece.repeated(times));
            break;
        }
        case 6: {
            const auto lines = static_cast<std::int8_t>(steps.Byte());
            const qsizetype bytes = kByteBounds[steps.Byte() % std::size(kByteBounds)];
            log.SetLimits(lines, bytes);
            FUZZ_CHECK(log.MaxLines() == std::max<qsizetype>(lines, 1));
            FUZZ_CHECK(log.MaxBytes() == std::clamp<qsizetype>(bytes, 4, 0xFFFFFFFF));
            break;
        }
        case 7:
            log.Clear();
            fed = Fed{};
            FUZZ_CHECK(log.Count() == 0 && log.Size() == 0 && !log.HasNote());
            break;
        default:
            Append(log, fed, steps.Line(step >> 3));
            break;
        }
        Check(log, fed);
    }
    return 0;
}
