// Received bytes into the receive log as the data window puts them there:
// shown as text (ShownText, in GBK or UTF-8) and added with LogMemo::AppendLine,
// which starts a new line at every CR LF, LF and CR. Then the offsets the
// accessibility interface works with (UTF-16 code units, lines joined by LF)
// and the selection made through them. The log is a widget: the target runs
// on the offscreen platform, without showing it.
#include "datapanel.h"
#include "encoding/textencoding.h"
#include "fuzzcheck.h"
#include "platform/logmemo.h"

#include <QApplication>
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    QByteArray Bytes(std::size_t count) {
        const std::size_t n = std::min(count, size_ - std::min(at_, size_));
        QByteArray bytes(reinterpret_cast<const char*>(data_ + at_), static_cast<qsizetype>(n));
        at_ += n;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The lines a text makes in a memo.
QStringList LinesOf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text.split(u'\n');
}

// An offset the input chooses, a little beyond the text at both ends too.
qsizetype OffsetFrom(Input& in, qsizetype size) {
    return static_cast<qsizetype>((in.Byte() << 8 | in.Byte()) % (size + 7)) - 3;
}

void Check(const platform::LogMemo& log, QStringList& fed, Input& in) {
    const qsizetype count = log.LineCount();
    FUZZ_CHECK(count <= log.MaxLines() + 1);
    // Lines kept are the last ones fed, each whole or cut to its end; once
    // anything was dropped, the note is line 0.
    static const QRegularExpression note(
        QStringLiteral("^日志已满，丢弃了最早的\\d+行（\\d+字节）$"));
    const qsizetype first = count > 0 && note.match(log.Line(0)).hasMatch() ? 1 : 0;
    const qsizetype kept = count - first;
    FUZZ_CHECK(kept <= fed.size());
    fed = fed.mid(fed.size() - kept);
    QString whole;
    for (qsizetype i = 0; i < count; ++i) {
        const QString line = log.Line(i);
        if (i >= first) {
            QString& expected = fed[i - first];
            FUZZ_CHECK(expected.endsWith(line));
            expected = line;
        }
        if (i > 0)
            whole += u'\n';
        whole += line;
    }
    FUZZ_CHECK(log.CharacterCount() == whole.size());
    FUZZ_CHECK(log.TextRange(-5, whole.size() + 5) == whole);

    for (int probe = 0; probe < 4; ++probe) {
        const qsizetype a = OffsetFrom(in, whole.size());
        const qsizetype b = OffsetFrom(in, whole.size());
        const qsizetype ca = std::clamp<qsizetype>(a, 0, whole.size());
        const qsizetype cb = std::clamp<qsizetype>(b, 0, whole.size());
        const auto [line, column] = log.LineColumn(a);
        FUZZ_CHECK(log.Offset(line, column) == ca);
        if (count > 0)
            FUZZ_CHECK(column <= log.Line(line).size());
        FUZZ_CHECK(log.TextRange(a, b) == (ca < cb ? whole.sliced(ca, cb - ca) : QString()));
    }

    const qsizetype anchor = OffsetFrom(in, whole.size());
    const qsizetype cursor = OffsetFrom(in, whole.size());
    const qsizetype ca = std::clamp<qsizetype>(anchor, 0, whole.size());
    const qsizetype cc = std::clamp<qsizetype>(cursor, 0, whole.size());
    const_cast<platform::LogMemo&>(log).Select(anchor, cursor);
    FUZZ_CHECK(log.SelectionOffsets() == std::make_pair(std::min(ca, cc), std::max(ca, cc)));
    FUZZ_CHECK(log.CursorOffset() == cc);
    FUZZ_CHECK(log.HasSelection() == (ca != cc));
    if (ca != cc)
        FUZZ_CHECK(log.SelectedText() == whole.sliced(std::min(ca, cc), std::abs(ca - cc)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: destroyed among the other statics, it
    // leaves Qt's font caches unreachable, which the leak check reports.
    static auto* app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    platform::LogMemo log;
    QStringList fed;
    while (!in.AtEnd()) {
        const std::uint8_t step = in.Byte();
        switch (step % 4) {
        case 2:
            log.SetLimits(1 + in.Byte() % 8, 4 + in.Byte());
            break;
        case 3:
            log.Clear();
            fed.clear();
            FUZZ_CHECK(log.LineCount() == 0 && log.CharacterCount() == 0);
            break;
        default: {
            // Received bytes as the window shows them.
            const auto encoding = step % 4 == 0 ? TextEncoding::Gbk : TextEncoding::Utf8;
            const QString shown = ShownText(in.Bytes(step >> 2), encoding);
            log.AppendLine(shown);
            fed += LinesOf(shown);
            break;
        }
        }
        Check(log, fed, in);
    }
    return 0;
}
