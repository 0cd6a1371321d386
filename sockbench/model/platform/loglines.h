#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringEncoder>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform {

// Memory for log text taken from the system in whole pages and given back to
// it when freed. Blocks from the allocator stayed with the process after a
// log went: it serves them from its heap once large temporary strings have
// raised its threshold for mapping pages, and keeps the heap's freed memory
// for later use. Move-only.
class TextBlock {
public:
    TextBlock() = default;
    // Throws std::bad_alloc when the system has no memory for it.
    explicit TextBlock(std::size_t size);
    ~TextBlock();
    TextBlock(TextBlock&& other) noexcept;
    TextBlock& operator=(TextBlock&& other) noexcept;
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    char* Data() const { return data_; }
    // Gives the memory back now.
    void Free();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The text of a log, kept compactly and bounded: every line as UTF-8 in large
// shared blocks plus a small index entry, so that adding a line costs the same
// however many lines there are, and a line takes little more memory than its
// text.
//
// It keeps at most MaxLines() lines and MaxBytes() bytes of text (counted as
// UTF-8) and drops the oldest lines to stay within both. A line that alone
// holds more text than MaxBytes() keeps its last part, cut where a character
// starts. Once anything was dropped, a note line leads the lines:
// "日志已满，丢弃了最早的N行（M字节）" (N lines dropped whole, M bytes of
// their text and of cut lines' starts); it is no line of its own count.
// Not thread safe.
class LogLines {
public:
    static constexpr qsizetype kDefaultMaxLines = 100000;
    static constexpr qsizetype kDefaultMaxBytes = qsizetype(64) << 20;

    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Sets the bounds (at least one line and one character of four bytes) and
    // drops at once what no longer fits.
    void SetLimits(qsizetype maxLines, qsizetype maxBytes);
    qsizetype MaxLines() const { return maxLines_; }
    qsizetype MaxBytes() const { return maxBytes_; }

    // Adds one line; the text must hold no line break. Drops the oldest lines
    // that no longer fit.
    void Append(QStringView line);

    // The lines as shown: the note (once something was dropped), then the
    // lines kept, oldest first.
    qsizetype Count() const { return Kept() + (HasNote() ? 1 : 0); }
    // The line at index (0-based); empty when index is out of range.
    QString At(qsizetype index) const;
    // The text of the line at index as it is stored (UTF-8), without a
    // copy; valid until the lines change. Empty for the note and out of
    // range (At has their text).
    QByteArrayView Utf8At(qsizetype index) const;

    // The lines joined by LF as one text, addressed in UTF-16 code units:
    // where the line at index starts, its length, the length of the whole
    // text, and the line that holds an offset (clamped into the text).
    qsizetype Start(qsizetype index) const;
    qsizetype Length(qsizetype index) const;
    qsizetype Size() const;
    qsizetype IndexAt(qsizetype offset) const;

    bool HasNote() const { return droppedLines_ > 0 || droppedBytes_ > 0; }
    qint64 DroppedLines() const { return droppedLines_; }
    qint64 DroppedBytes() const { return droppedBytes_; }
    // Bytes of text (UTF-8) of the lines kept.
    qsizetype KeptBytes() const { return static_cast<qsizetype>(bytes_); }
    // Lines added since the last Clear: a line's number in that count (its
    // index + DroppedLines(), less one with the note) stays the same while
    // older lines are dropped.
    qint64 Added() const { return droppedLines_ + Kept(); }

    // Removes every line and the note and gives the memory back; the bounds
    // stay.
    void Clear();

private:
    struct Entry {
        // Where the line starts in the text of every line added since the
        // last Clear, joined by LF, in UTF-16 code units.
        std::uint64_t start;
        // Blocks are numbered from the first one since the last Clear;
        // the count may wrap around, only differences are used.
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Block {
        TextBlock memory;
        // Lines kept in this block.
        std::uint32_t lines = 0;
    };
    // The entries of the lines kept, oldest first: a ring in pages from the
    // system, which grows and shrinks by halves, so that its memory too goes
    // back with the lines.
    class Index {
    public:
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Entry& operator[](std::size_t i) { return At(i); }
        const Entry& operator[](std::size_t i) const { return At(i); }
        Entry& front() { return At(0); }
        const Entry& front() const { return At(0); }
        void push_back(const Entry& entry);
        void pop_front();
        void clear();
        // The first entry whose line starts after start.
        std::size_t UpperBound(std::uint64_t start) const;

    private:
        // A page at least.
        static constexpr std::size_t kMinEntries = 4096 / sizeof(Entry);
        Entry& At(std::size_t i) const;
        void Resize(std::size_t capacity);

        TextBlock pages_;
        std::size_t capacity_ = 0;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

    qsizetype Kept() const { return static_cast<qsizetype>(index_.size()); }
    const QString& Note() const;
    // The kept line at i (0-based, without the note).
    QString KeptLine(qsizetype i) const;
    // Where the kept lines start in Start's text: after the note and its LF.
    qsizetype NoteSpan() const { return HasNote() ? Note().size() + 1 : 0; }
    // Room for size more bytes in the shared block, starting a new one if
    // needed; where they go.
    char* MakeRoom(std::size_t size);
    // Copies the bytes into the shared block or, when larger than a block, a
    // block of their own.
    Entry Store(const char* bytes, std::size_t size);
    // Indexes a line whose bytes were stored; it holds length UTF-16 code
    // units.
    void Add(const Entry& entry, std::uint64_t length);
    Block& BlockOf(const Entry& entry);
    const Block& BlockOf(const Entry& entry) const;
    // One line fewer in the entry's block; frees blocks that hold none.
    void Release(const Entry& entry);
    // Takes the blocks that hold no line off the front.
    void Prune();
    void DropOldest();
    // Drops, and cuts the one line left, until the bounds hold.
    void Fit();

    qsizetype maxLines_ = kDefaultMaxLines;
    qsizetype maxBytes_ = kDefaultMaxBytes;

    std::deque<Block> blocks_;
    std::uint32_t firstBlock_ = 0;
    // The block that small lines are being added to.
    bool hasSharedBlock_ = false;
    std::uint32_t sharedBlock_ = 0;
    std::size_t sharedUsed_ = 0;

    Index index_;
    std::size_t bytes_ = 0;
    // Where the next line starts (see Entry::start).
    std::uint64_t end_ = 0;
    qint64 droppedLines_ = 0;
    qint64 droppedBytes_ = 0;
    // The note's text, made again when it is asked for after a drop.
    mutable QString note_;
    mutable bool noteStale_ = true;
    QStringEncoder utf8_{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

} // namespace platform
