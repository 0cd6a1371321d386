/*
 * Finds where the first message in a run of bytes ends, keeping no state of its own. isValid() has
 * to pass first, since scanFrame() relies on its bounds when it subtracts lengths and reads the
 * length field. scanFrame() then works by mode, with findDelimiter() or lengthValue(), and returns
 * a kind and a length; dropping and reading bytes is left to the caller.
 */
#include "socket/frameRule.h"

#include <algorithm>
#include <cstring>

namespace stcp {

bool isValid(const FrameRule& rule) noexcept {
    if (rule.limit == 0) {
        return false;
    }
    switch (rule.mode) {
    case FrameMode::Delimiter:
        return rule.delimiterLength >= 1 && rule.delimiterLength <= rule.delimiter.size() &&
               rule.delimiterLength <= rule.limit;
    // As the fixed length is within the limit, scanFrame() has no TooLong case for this mode.
    case FrameMode::FixedLength:
        return rule.fixedLength >= 1 && rule.fixedLength <= rule.limit;
    case FrameMode::LengthField:
        return (rule.lengthSize == 1 || rule.lengthSize == 2 || rule.lengthSize == 4) &&
               std::uint64_t{rule.lengthOffset} + rule.lengthSize <= rule.limit;
    }
    return false;
}

std::size_t findDelimiter(const unsigned char* data, std::size_t size, std::size_t from,
                          const unsigned char* delimiter, std::size_t length) noexcept {
    if (length == 0 || size < length) {
        return size;
    }
    // The check above keeps this from wrapping, and looking for the first byte no further than
    // lastStart keeps the memcmp inside the data. In the bytes A CR CR LF, a CR LF fails at 1 and
    // is found at 2.
    const std::size_t lastStart = size - length;
    for (std::size_t at = from; at <= lastStart;) {
        const void* first = std::memchr(data + at, delimiter[0], lastStart - at + 1);
        if (first == nullptr) {
            return size;
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - data);
        if (std::memcmp(data + at + 1, delimiter + 1, length - 1) == 0) {
            return at;
        }
        ++at;
    }
    return size;
}

namespace {

std::uint32_t lengthValue(const FrameRule& rule, const unsigned char* field) noexcept {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < rule.lengthSize; ++i) {
        // The bytes 01 02 give 258, or 513 when little-endian order takes the last one first.
        const std::uint32_t byte = field[rule.lengthLittleEndian ? rule.lengthSize - 1 - i : i];
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

FrameScan scanFrame(const FrameRule& rule, const unsigned char* data, std::size_t size,
                    std::size_t* searched) noexcept {
    using Kind = FrameScan::Kind;
    switch (rule.mode) {
    case FrameMode::Delimiter: {
        // The delimiter ends the message, so it must end within the limit.
        const std::size_t length = rule.delimiterLength;
        // With a limit of 10 and a 2-byte delimiter, 8 is the last start that counts; a miss in 10
        // bytes moves the search position to 9.
        const std::size_t window = std::min<std::size_t>(size, rule.limit);
        if (window >= length) {
            const std::size_t at =
                findDelimiter(data, window, *searched, rule.delimiter.data(), length);
            if (at < window) {
                return {Kind::Message, at + length};
            }
            // A delimiter may still start in the last length-1 bytes.
            *searched = std::max(*searched, window - length + 1);
        }
        if (size >= rule.limit) {
            return {Kind::TooLong, 0};
        }
        return {};
    }
    case FrameMode::FixedLength:
        if (size >= rule.fixedLength) {
            return {Kind::Message, rule.fixedLength};
        }
        return {};
    case FrameMode::LengthField: {
        const std::uint64_t header = std::uint64_t{rule.lengthOffset} + rule.lengthSize;
        if (size < header) {
            return {};
        }
        // Signed 64-bit sums neither wrap nor hide a negative result. With offset 2, size 2 and
        // adjust -4, a value of 20 gives 4 + 20 - 4 = 20; a value of 3 gives 3, less than the
        // 4-byte header, hence BadLength.
        const std::int64_t whole = static_cast<std::int64_t>(header) +
                                   lengthValue(rule, data + rule.lengthOffset) + rule.lengthAdjust;
        if (whole < static_cast<std::int64_t>(header)) {
            return {Kind::BadLength, header};
        }
        const auto length = static_cast<std::uint64_t>(whole);
        // Tested before the size, so an oversized message is known from its header, before its
        // body arrives.
        if (length > rule.limit) {
            return {Kind::TooLong, length};
        }
        if (size >= length) {
            return {Kind::Message, length};
        }
        return {};
    }
    }
    return {};
}

} // namespace stcp
