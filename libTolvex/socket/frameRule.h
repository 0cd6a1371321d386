// How a byte stream is cut into messages: up to a delimiter, a fixed length,
// or a length field in the message; and where the first message in some bytes
// ends. No kernel call: the bytes come from wherever the caller read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace stcp {

enum class FrameMode : std::uint8_t {
    Delimiter = 1,   // up to and including 1 to 4 delimiter bytes
    FixedLength = 2, // exactly `fixedLength` bytes
    LengthField = 3, // a length in the message says where it ends
};

// What one framed receive asks for. A message is never longer than `limit`.
struct FrameRule {
    FrameMode mode = FrameMode::Delimiter;
    std::array<unsigned char, 4> delimiter{};
    std::uint32_t delimiterLength = 0; // 1 to 4
    std::uint32_t fixedLength = 0;
    // The length field: `lengthSize` (1, 2 or 4) bytes at `lengthOffset`, most
    // significant byte first unless `lengthLittleEndian`. The message's whole
    // length is lengthOffset + lengthSize + value + lengthAdjust: with 0 the
    // value counts the bytes after the field.
    std::uint32_t lengthOffset = 0;
    std::uint32_t lengthSize = 0;
    bool lengthLittleEndian = false;
    std::int32_t lengthAdjust = 0;
    std::uint32_t limit = 0;

    bool operator==(const FrameRule&) const = default;
};

// Whether `rule` can frame a message at all: a known mode, a delimiter of 1 to
// 4 bytes, a fixed length of 1 or more, a length field of 1, 2 or 4 bytes, and
// its fixed parts (delimiter, fixed length, bytes up to the end of the length
// field) within the limit.
bool isValid(const FrameRule& rule) noexcept;

// What the bytes at the start of a stream hold under a rule.
struct FrameScan {
    enum class Kind : std::uint8_t {
        Incomplete, // not enough bytes yet to tell
        Message,    // a whole message of `length` bytes
        TooLong,    // the message is longer than the limit: `length` bytes when the
                    // rule tells (fixed length, length field), 0 for a delimiter
                    // not found within the limit
        BadLength,  // the length field gives less than the bytes up to its own end;
                    // `length` is that many bytes
    };
    Kind kind = Kind::Incomplete;
    std::uint64_t length = 0;
};

// Looks for the end of the first message in `data[0, size)`. A valid rule is
// assumed. `searched` carries a delimiter search over calls on the same
// growing bytes: the positions before it are known to start no delimiter.
// Start it at 0 for new bytes; each call moves it on.
FrameScan scanFrame(const FrameRule& rule, const unsigned char* data, std::size_t size,
                    std::size_t* searched) noexcept;

// Where `delimiter` (1 to 4 bytes) first starts in `data[from, size)`, or
// `size` when nowhere.
std::size_t findDelimiter(const unsigned char* data, std::size_t size, std::size_t from,
                          const unsigned char* delimiter, std::size_t length) noexcept;

} // namespace stcp
