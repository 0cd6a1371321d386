// The bytes a connection has read past the last message it handed out, and
// the framed receive that cuts whole messages from them.
#pragma once

#include "socket/frameRule.h"
#include "socket/tcpBase.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stcp {

class ByteSource;

// Owned by one connection and used by one receive at a time (the caller
// serialises); not thread-safe on its own.
//
// Bytes read past a message stay held for the next receive. A message longer
// than the rule's limit is skipped: up to its end when its length is known
// (fixed length, length field), else up to and including the next delimiter;
// the receive that meets it reports TooLong once those bytes are gone, or when
// its time-out ends first, in which case the next framed receive skips the
// rest before it looks for a message. A time-out mid-message keeps the bytes
// read so far: the next framed receive goes on with them.
class FrameReader {
public:
    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next whole message as `rule` frames it, in `*message`, reading from
    // `source` as needed until `deadline`. Ok, or Timeout (no whole message by
    // then), Error (the source ended or failed), TooLong, BadLength (the bytes
    // up to the end of the length field are dropped), Invalid (the rule frames
    // nothing; nothing is read). Once the deadline has passed it reads only
    // what has arrived already, and only while it looks for a message. Only
    // allocation may throw.
    FrameStatus next(const FrameRule& rule, ByteSource& source,
                     std::chrono::steady_clock::time_point deadline,
                     std::vector<unsigned char>* message);

    std::size_t heldBytes() const noexcept { return end_ - begin_; }
    // Up to `count` held bytes for a receive that knows no messages. It reads
    // past any message: a skip in progress ends, and the next framed receive
    // starts a new message with the byte after these.
    std::vector<unsigned char> takeHeld(std::size_t count);
    // The same for bytes such a receive read itself, with none held.
    void endFraming() noexcept;

private:
    const unsigned char* heldData() const noexcept { return storage_.data() + begin_; }
    // Room for at least `count` bytes after the held ones.
    unsigned char* room(std::size_t count);
    void drop(std::size_t count) noexcept;
    // Drops what a skip in progress still covers among the held bytes; true
    // once the skip is over.
    bool skipHeld() noexcept;
    DataStatus readMore(ByteSource& source, std::chrono::steady_clock::time_point deadline,
                        std::size_t wanted, bool skipping);
    // Bytes a read should ask for, to complete what the rule needs next.
    std::size_t wantedFor(const FrameRule& rule) const noexcept;

    std::vector<unsigned char> storage_;
    std::size_t begin_ = 0; // the held bytes are storage_[begin_, end_)
    std::size_t end_ = 0;
    // The delimiter search over the held bytes, for the rule it was made with.
    std::size_t searched_ = 0;
    FrameRule searchedWith_{};
    // A message too long for its rule, still being dropped: bytes left when its
    // length is known, else through the next of these delimiter bytes.
    std::uint64_t skipLeft_ = 0;
    std::uint32_t skipDelimiterLength_ = 0;
    unsigned char skipDelimiter_[4] = {};
    // Reads made by the current call of next().
    unsigned reads_ = 0;
};

} // namespace stcp
