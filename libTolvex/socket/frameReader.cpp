/*
 * Cuts whole messages out of a byte stream and keeps what a read brought in beyond them. next()
 * loops over three steps: finish the skip of an oversized message, scan the held bytes with
 * scanFrame(), and read more when the scan can't decide yet. The held bytes lie in storage_ from
 * begin_ to end_: room() makes space behind them, readMore() moves end_ on and drop() moves begin_
 * on. The skip fields and the search position outlive a call, so work cut off by a time-out goes
 * on in the next one.
 */
#include "socket/frameReader.h"

#include "socket/byteSource.h"

#include <algorithm>
#include <cstring>

namespace stcp {

namespace {

using Clock = std::chrono::steady_clock;

// A read asks for at least this much, so that small messages that arrive
// back to back come in with one read; and for at most the other.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kLargestRead = 256 * 1024;
// Storage beyond this is given back once nothing is held.
constexpr std::size_t kKeptCapacity = 64 * 1024;

// With nothing known to be missing (0) a read still asks for 16 KiB; 100000 missing bytes ask for
// just that, and 1 MiB for 256 KiB at a time.
std::size_t readSize(std::uint64_t needed) noexcept {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(needed, kReadChunk, kLargestRead));
}

} // namespace

// The size of storage_ serves as the capacity. Space behind the held bytes is used first, then
// they are moved to the front, and a larger buffer is made only when both fall short. Moving or
// growing makes earlier heldData() pointers stale.
unsigned char* FrameReader::room(std::size_t count) {
    if (storage_.size() - end_ >= count) {
        return storage_.data() + end_;
    }
    const std::size_t held = heldBytes();
    if (storage_.size() - held >= count) {
        std::memmove(storage_.data(), storage_.data() + begin_, held);
    } else {
        // The new buffer is filled before the swap, so the held bytes are untouched if the
        // allocation throws.
        std::vector<unsigned char> larger(std::max(held + count, 2 * storage_.size()));
        if (held > 0) { // with nothing held there may be no storage yet
            std::memcpy(larger.data(), storage_.data() + begin_, held);
        }
        storage_.swap(larger);
    }
    begin_ = 0;
    end_ = held;
    return storage_.data() + end_;
}

// `count` must not exceed heldBytes(), or begin_ would pass end_ and the held count would wrap.
void FrameReader::drop(std::size_t count) noexcept {
    begin_ += count;
    searched_ = 0; // positions count from the first held byte
    if (begin_ == end_) {
        begin_ = end_ = 0;
        if (storage_.size() > kKeptCapacity) {
            std::vector<unsigned char>().swap(storage_);
        }
    }
}

bool FrameReader::skipHeld() noexcept {
    if (skipLeft_ > 0) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(skipLeft_, heldBytes()));
        drop(count);
        skipLeft_ -= count;
        return skipLeft_ == 0;
    }
    // If 10 held bytes lack a 4-byte delimiter, 7 are dropped and 3 kept, so one split between two
    // reads is still found.
    if (skipDelimiterLength_ > 0) {
        const std::size_t held = heldBytes();
        const std::size_t at =
            findDelimiter(heldData(), held, 0, skipDelimiter_, skipDelimiterLength_);
        if (at < held) {
            drop(at + skipDelimiterLength_);
            skipDelimiterLength_ = 0;
            return true;
        }
        // The delimiter may start in the last bytes and end in the next read.
        drop(held - std::min<std::size_t>(held, skipDelimiterLength_ - 1));
        return false;
    }
    return true;
}

std::size_t FrameReader::wantedFor(const FrameRule& rule) const noexcept {
    const std::uint64_t held = heldBytes();
    std::uint64_t needed = 0;
    switch (rule.mode) {
    case FrameMode::Delimiter:
        break;
    case FrameMode::FixedLength:
        needed = rule.fixedLength - std::min<std::uint64_t>(held, rule.fixedLength);
        break;
    case FrameMode::LengthField: {
        const std::uint64_t header = std::uint64_t{rule.lengthOffset} + rule.lengthSize;
        std::size_t searched = 0;
        // Until the header is complete there is no length to read, so the read aims at the
        // header's end. With a 4-byte header, 10 bytes held and a length of 100000, 99990 are
        // wanted.
        const FrameScan scan =
            held >= header ? scanFrame(rule, heldData(), heldBytes(), &searched) : FrameScan{};
        const std::uint64_t length = held < header ? header : scan.length;
        needed = length > held ? length - held : 0;
        break;
    }
    }
    return readSize(needed);
}

DataStatus FrameReader::readMore(ByteSource& source, Clock::time_point deadline, std::size_t wanted,
                                 bool skipping) {
    const auto now = Clock::now();
    unsigned int waitMs = 0;
    if (now < deadline) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of not at all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        waitMs = static_cast<unsigned int>(std::min<long long>(left, 0xFFFFFFFFll));
    } else if (reads_ > 0 && skipping) {
        // A long skip may not hold the receive past its time-out; a message
        // that has arrived whole is still taken.
        return DataStatus::Timeout;
    }
    unsigned char* into = room(wanted);
    std::size_t got = 0;
    const DataStatus status = source.readSome(into, wanted, waitMs, &got);
    ++reads_;
    if (status != DataStatus::Ok) {
        return status;
    }
    if (got == 0) {
        return DataStatus::Timeout; // a source that gave nothing, though it said Ok
    }
    // The min keeps end_ inside the room made above, whatever count the source reports.
    end_ += std::min(got, wanted);
    return DataStatus::Ok;
}

FrameStatus FrameReader::next(const FrameRule& rule, ByteSource& source, Clock::time_point deadline,
                              std::vector<unsigned char>* message) {
    message->clear();
    if (!isValid(rule)) {
        return FrameStatus::Invalid;
    }
    // A search position holds only for the delimiter and limit it was made with; under another
    // rule the held bytes are searched from their start.
    if (!(rule == searchedWith_)) {
        searched_ = 0;
        searchedWith_ = rule;
    }
    reads_ = 0;
    bool tooLong = false; // met by this call; reported once its bytes are gone
    for (;;) {
        // This comes before the scan because the held bytes still belong to the oversized message
        // and would be taken for a new one.
        if (!skipHeld()) {
            const DataStatus got = readMore(source, deadline, readSize(skipLeft_), true);
            if (got == DataStatus::Ok) {
                continue;
            }
            if (got == DataStatus::Error) {
                return FrameStatus::Error;
            }
            // The skip fields keep their values, so the next call drops the rest.
            return tooLong ? FrameStatus::TooLong : FrameStatus::Timeout;
        }
        if (tooLong) {
            return FrameStatus::TooLong;
        }
        const FrameScan scan = scanFrame(rule, heldData(), heldBytes(), &searched_);
        switch (scan.kind) {
        case FrameScan::Kind::Message: {
            const auto length = static_cast<std::size_t>(scan.length);
            // Copied before drop(), which may free the storage.
            message->assign(heldData(), heldData() + length);
            drop(length);
            return FrameStatus::Ok;
        }
        case FrameScan::Kind::TooLong:
            tooLong = true;
            if (scan.length > 0) {
                skipLeft_ = scan.length;
            } else {
                // The reader keeps its own copy of the delimiter, as the skip may run on into a
                // call with another rule.
                skipDelimiterLength_ = rule.delimiterLength;
                std::memcpy(skipDelimiter_, rule.delimiter.data(), sizeof skipDelimiter_);
            }
            continue;
        case FrameScan::Kind::BadLength:
            // The length is the header's size here; the next call scans the bytes after it as a
            // new message.
            drop(static_cast<std::size_t>(scan.length));
            return FrameStatus::BadLength;
        case FrameScan::Kind::Incomplete:
            break;
        }
        const DataStatus got = readMore(source, deadline, wantedFor(rule), false);
        if (got == DataStatus::Error) {
            return FrameStatus::Error;
        }
        if (got != DataStatus::Ok) {
            return FrameStatus::Timeout;
        }
    }
}

std::vector<unsigned char> FrameReader::takeHeld(std::size_t count) {
    const std::size_t taken = std::min(count, heldBytes());
    std::vector<unsigned char> bytes(heldData(), heldData() + taken);
    drop(taken);
    endFraming();
    return bytes;
}

void FrameReader::endFraming() noexcept {
    skipLeft_ = 0;
    skipDelimiterLength_ = 0;
    searched_ = 0;
}

} // namespace stcp
