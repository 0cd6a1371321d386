/*
 * Stores log lines as UTF-8 in page-mapped blocks and keeps a ring of entries saying where each
 * line lies and where it starts in the joined text. Append encodes a line into the shared block,
 * or through Store when it may not fit, then Add indexes it and Fit drops the oldest lines until
 * the bounds hold. Each block counts its lines, so Release and Prune can give memory back as lines
 * go. Starts keep growing across drops; the position queries subtract the first kept line's start
 * and add the note's span.
 */
#include "platform/loglines.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace platform {

namespace {

// Small lines share blocks of this size; a longer line gets a block of its own.
constexpr std::size_t kBlockSize = std::size_t(1) << 20;

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The first character start in the UTF-8 text at or after at.
std::size_t CharacterStart(const char* text, std::size_t size, std::size_t at) {
    while (at < size && IsContinuation(text[at]))
        ++at;
    return at;
}

// UTF-16 code units of well-formed UTF-8 text: one per character, two for a
// character beyond the basic plane (a four-byte sequence).
std::uint64_t Utf16Length(const char* text, std::size_t size) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Counting the bytes that are not continuations counts characters; a lead byte from 0xF0
        // up adds the second unit of a surrogate pair. C3 A9 gives 1, F0 9F 98 80 gives 2.
        length += (byte & 0xC0) != 0x80;
        length += byte >= 0xF0;
    }
    return length;
}

} // namespace

// mmap refuses a length of zero, so at least one byte is asked for.
TextBlock::TextBlock(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    void* pages =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char*>(pages);
}

TextBlock::~TextBlock() {
    Free();
}

// The source is left null and empty, so its destructor does not unmap the pages handed over.
TextBlock::TextBlock(TextBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TextBlock& TextBlock::operator=(TextBlock&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void TextBlock::Free() {
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

// Maps a position counted from the oldest entry to its slot in the ring. It needs a nonzero
// capacity, so callers ask only after a first push_back.
LogLines::Entry& LogLines::Index::At(std::size_t i) const {
    return reinterpret_cast<Entry*>(pages_.Data())[(head_ + i) % capacity_];
}

void LogLines::Index::push_back(const Entry& entry) {
    if (size_ == capacity_)
        Resize(std::max(2 * capacity_, kMinEntries));
    // Writes one past the last entry; the growth above guarantees that this slot is free.
    At(size_) = entry;
    ++size_;
}

void LogLines::Index::pop_front() {
    head_ = (head_ + 1) % capacity_;
    --size_;
    // Shrinking to half only below a quarter full leaves the ring under half full, so alternate
    // adds and drops do not resize it each time. At capacity 680, falling to 169 entries shrinks
    // it to 340.
    if (capacity_ > kMinEntries && size_ < capacity_ / 4)
        Resize(capacity_ / 2);
}

void LogLines::Index::clear() {
    pages_.Free();
    capacity_ = head_ = size_ = 0;
}

// Binary search that relies on starts strictly increasing, which holds because even an empty line
// advances by one for its LF. Returns the entry count when no line starts later.
std::size_t LogLines::Index::UpperBound(std::uint64_t start) const {
    std::size_t low = 0;
    std::size_t high = size_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (At(middle).start <= start)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void LogLines::Index::Resize(std::size_t capacity) {
    TextBlock pages(capacity * sizeof(Entry));
    auto* entries = reinterpret_cast<Entry*>(pages.Data());
    // At still reads through the old pages, capacity and head, so these change only after the
    // copy, which lays the entries out from slot 0.
    for (std::size_t i = 0; i < size_; ++i)
        entries[i] = At(i);
    pages_ = std::move(pages);
    capacity_ = capacity;
    head_ = 0;
}

LogLines::LogLines() = default;
LogLines::~LogLines() = default;

void LogLines::SetLimits(qsizetype maxLines, qsizetype maxBytes) {
    maxLines_ = std::max<qsizetype>(maxLines, 1);
    // A line's size is held in 32 bits; four bytes hold any character.
    maxBytes_ = std::clamp<qsizetype>(maxBytes, 4, std::numeric_limits<std::uint32_t>::max());
    Fit();
}

void LogLines::Append(QStringView line) {
    const auto length = static_cast<std::uint64_t>(line.size());
    // An upper bound for the encoded size, known before encoding; the true size is known only
    // afterwards.
    const auto most = static_cast<std::size_t>(utf8_.requiredSpace(line.size()));
    // Encoded straight into the shared block when it surely fits there and
    // within the bound.
    const bool fits = hasSharedBlock_ ? sharedUsed_ + most <= kBlockSize : most <= kBlockSize;
    if (fits && most <= static_cast<std::size_t>(maxBytes_)) {
        // MakeRoom may start a new shared block, so it must run before sharedBlock_ and
        // sharedUsed_ are read for the entry.
        char* out = MakeRoom(most);
        const auto size = static_cast<std::size_t>(utf8_.appendToBuffer(out, line) - out);
        ++blocks_[sharedBlock_ - firstBlock_].lines;
        Add({0, sharedBlock_, static_cast<std::uint32_t>(sharedUsed_),
             static_cast<std::uint32_t>(size)},
            length);
        sharedUsed_ += size;
        Fit();
        return;
    }
    // The exact size decides here, so a line whose upper bound was too large may still go into the
    // shared block.
    const QByteArray utf8 = line.toUtf8();
    const auto size = static_cast<std::size_t>(utf8.size());
    if (size <= static_cast<std::size_t>(maxBytes_)) {
        Add(Store(utf8.constData(), size), length);
    } else {
        // Its last part, from the first whole character that fits.
        const std::size_t from =
            CharacterStart(utf8.constData(), size, size - static_cast<std::size_t>(maxBytes_));
        droppedBytes_ += static_cast<qint64>(from);
        noteStale_ = true;
        Add(Store(utf8.constData() + from, size - from),
            Utf16Length(utf8.constData() + from, size - from));
    }
    Fit();
}

// Gives the line its start, replacing the placeholder 0 in stored. After Clear, "ab" and "c" get
// starts 0 and 3 and leave end_ at 5, the extra one per line being its LF.
void LogLines::Add(const Entry& stored, std::uint64_t length) {
    Entry entry = stored;
    entry.start = end_;
    end_ += length + 1;
    bytes_ += entry.size;
    index_.push_back(entry);
}

// Only reserves: the caller must advance sharedUsed_ and count the line in the block. The size
// must not exceed kBlockSize.
char* LogLines::MakeRoom(std::size_t size) {
    if (!hasSharedBlock_ || sharedUsed_ + size > kBlockSize) {
        if (hasSharedBlock_) {
            // The full block takes no more lines; it goes with its last one.
            hasSharedBlock_ = false;
            Block& full = blocks_[sharedBlock_ - firstBlock_];
            // All its lines may have been dropped while it was still being filled, when Release
            // keeps the memory; no later Release would free it.
            if (full.lines == 0)
                full.memory.Free();
            Prune();
        }
        blocks_.push_back({TextBlock(kBlockSize), 0});
        sharedBlock_ = firstBlock_ + static_cast<std::uint32_t>(blocks_.size() - 1);
        sharedUsed_ = 0;
        hasSharedBlock_ = true;
    }
    return blocks_[sharedBlock_ - firstBlock_].memory.Data() + sharedUsed_;
}

LogLines::Entry LogLines::Store(const char* bytes, std::size_t size) {
    if (size > kBlockSize) {
        // A block of its own; the shared block goes on being filled.
        blocks_.push_back({TextBlock(size), 1});
        std::memcpy(blocks_.back().memory.Data(), bytes, size);
        return {0, firstBlock_ + static_cast<std::uint32_t>(blocks_.size() - 1), 0,
                static_cast<std::uint32_t>(size)};
    }
    char* out = MakeRoom(size);
    if (size > 0)
        std::memcpy(out, bytes, size);
    ++blocks_[sharedBlock_ - firstBlock_].lines;
    const Entry entry{0, sharedBlock_, static_cast<std::uint32_t>(sharedUsed_),
                      static_cast<std::uint32_t>(size)};
    sharedUsed_ += size;
    return entry;
}

LogLines::Block& LogLines::BlockOf(const Entry& entry) {
    // Unsigned subtraction stays right when block numbers wrap: block 0 with firstBlock_ at
    // 4294967295 gives position 1.
    return blocks_[entry.block - firstBlock_];
}

const LogLines::Block& LogLines::BlockOf(const Entry& entry) const {
    return blocks_[entry.block - firstBlock_];
}

void LogLines::Release(const Entry& entry) {
    Block& block = BlockOf(entry);
    --block.lines;
    // The shared block keeps its memory even without lines, since the next line is written there.
    // Other emptied blocks free theirs at once, even behind a block still in use.
    if (block.lines == 0 && !(hasSharedBlock_ && entry.block == sharedBlock_))
        block.memory.Free();
    Prune();
}

// Raising firstBlock_ with each removal keeps the numbers in the entries valid. Emptied blocks
// further back stay as placeholders until they reach the front.
void LogLines::Prune() {
    while (!blocks_.empty() && blocks_.front().lines == 0 &&
           !(hasSharedBlock_ && firstBlock_ == sharedBlock_)) {
        blocks_.pop_front();
        ++firstBlock_;
    }
}

void LogLines::DropOldest() {
    // A copy, because pop_front may move the ring to new pages and Release needs the entry
    // afterwards.
    const Entry oldest = index_.front();
    index_.pop_front();
    bytes_ -= oldest.size;
    ++droppedLines_;
    droppedBytes_ += oldest.size;
    noteStale_ = true;
    Release(oldest);
}

void LogLines::Fit() {
    // The newest line is never dropped here, so once a line was added at least one stays.
    while (Kept() > 1 && (Kept() > maxLines_ || bytes_ > static_cast<std::size_t>(maxBytes_)))
        DropOldest();
    if (Kept() != 1 || bytes_ <= static_cast<std::size_t>(maxBytes_))
        return;
    // One line left that the bound, lowered, no longer holds: its last part
    // stays, from the first whole character that fits.
    const Entry line = index_.front();
    const char* text = BlockOf(line).memory.Data() + line.offset;
    const std::size_t from =
        CharacterStart(text, line.size, line.size - static_cast<std::size_t>(maxBytes_));
    // The old line stays counted in its block until Release below, so its text remains mapped
    // while Store copies from it.
    Entry rest = Store(text + from, line.size - from);
    // Moving the start past the cut part keeps the line's end, and so end_, unchanged. A line of
    // six ASCII characters starting at 10, cut to 4 bytes, now starts at 12.
    rest.start = line.start + Utf16Length(text, from);
    index_.front() = rest;
    bytes_ = rest.size;
    droppedBytes_ += static_cast<qint64>(from);
    noteStale_ = true;
    Release(line);
}

const QString& LogLines::Note() const {
    if (noteStale_) {
        note_ = QStringLiteral("日志已满，丢弃了最早的%1行（%2字节）")
                    .arg(droppedLines_)
                    .arg(droppedBytes_);
        noteStale_ = false;
    }
    return note_;
}

QString LogLines::KeptLine(qsizetype i) const {
    const Entry& entry = index_[static_cast<std::size_t>(i)];
    return QString::fromUtf8(BlockOf(entry).memory.Data() + entry.offset,
                             static_cast<qsizetype>(entry.size));
}

QString LogLines::At(qsizetype index) const {
    if (HasNote()) {
        if (index == 0)
            return Note();
        --index;
    }
    if (index < 0 || index >= Kept())
        return {};
    return KeptLine(index);
}

QByteArrayView LogLines::Utf8At(qsizetype index) const {
    if (HasNote())
        --index;
    if (index < 0 || index >= Kept())
        return {};
    const Entry& entry = index_[static_cast<std::size_t>(index)];
    return {BlockOf(entry).memory.Data() + entry.offset, static_cast<qsizetype>(entry.size)};
}

qsizetype LogLines::Start(qsizetype index) const {
    if (index <= 0 || Kept() == 0)
        return 0;
    const qsizetype i = index - (HasNote() ? 1 : 0);
    const std::uint64_t start = i < Kept() ? index_[static_cast<std::size_t>(i)].start : end_;
    // With a note span of 21, a first kept start of 100 and this line's at 130, the result is 51.
    // An index past the last line gives the text's size plus one.
    return NoteSpan() + static_cast<qsizetype>(start - index_.front().start);
}

qsizetype LogLines::Length(qsizetype index) const {
    const qsizetype note = HasNote() ? 1 : 0;
    if (note && index == 0)
        return Note().size();
    const qsizetype i = index - note;
    if (i < 0 || i >= Kept())
        return 0;
    const auto at = static_cast<std::size_t>(i);
    // The next line's start, or end_ for the last line, lies one past this line's LF, hence the 1
    // taken off.
    const std::uint64_t end = i + 1 < Kept() ? index_[at + 1].start : end_;
    return static_cast<qsizetype>(end - index_[at].start - 1);
}

qsizetype LogLines::Size() const {
    const qsizetype count = Count();
    return count == 0 ? 0 : Start(count - 1) + Length(count - 1);
}

qsizetype LogLines::IndexAt(qsizetype offset) const {
    if (Count() == 0 || offset <= 0)
        return 0;
    offset = std::min(offset, Size());
    if (HasNote() && offset < NoteSpan())
        return 0;
    // The front entry exists here, because Fit leaves a line whenever there is a note.
    const std::uint64_t at = index_.front().start + static_cast<std::uint64_t>(offset - NoteSpan());
    return static_cast<qsizetype>(index_.UpperBound(at)) - 1 + (HasNote() ? 1 : 0);
}

void LogLines::Clear() {
    index_.clear();
    blocks_.clear();
    blocks_.shrink_to_fit();
    // Block numbers and starts can begin at zero again because no entry that refers to the old
    // ones is left.
    firstBlock_ = 0;
    hasSharedBlock_ = false;
    sharedBlock_ = 0;
    sharedUsed_ = 0;
    bytes_ = 0;
    end_ = 0;
    droppedLines_ = 0;
    droppedBytes_ = 0;
    noteStale_ = true;
}

} // namespace platform
