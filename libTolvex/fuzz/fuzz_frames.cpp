// The framing of a received byte stream into messages (FrameReader), with a
// rule and a stream from the input: the stream handed out whole, and cut into
// pieces at points the input chooses, with time-outs and deadlines already
// passed between them, must give the same messages, skips and errors in the
// same order, and leave the same bytes held. Every message must be one the
// rule allows.
#include "fuzzInput.h"
#include "socket/byteSource.h"
#include "socket/frameReader.h"
#include "socket/frameRule.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using stcp::DataStatus;
using stcp::FrameMode;
using stcp::FrameRule;
using stcp::FrameStatus;

using fuzz::Input;

// Small values most of the time, so that rules frame messages; any otherwise.
std::uint32_t SmallOrAny(Input& in, std::uint32_t small) {
    const std::uint8_t how = in.Byte();
    return how < 224 ? how % small : in.Word();
}

FrameRule RuleFrom(Input& in) {
    FrameRule rule;
    rule.mode = static_cast<FrameMode>(in.Byte() % 4); // 0 frames nothing
    for (auto& b : rule.delimiter)
        b = in.Byte();
    rule.delimiterLength = in.Byte() % 6;
    rule.fixedLength = SmallOrAny(in, 24);
    rule.lengthOffset = SmallOrAny(in, 8);
    rule.lengthSize = in.Byte() % 6;
    rule.lengthLittleEndian = in.Byte() % 2 != 0;
    rule.lengthAdjust = static_cast<std::int32_t>(in.Byte() < 224 ? in.Byte() % 16 - 8 : in.Word());
    rule.limit = SmallOrAny(in, 48);
    return rule;
}

// Hands out a stream in pieces: each piece's size, whether a time-out follows
// it, come from a list that repeats.
class Pieces : public stcp::ByteSource {
public:
    struct Cut {
        std::size_t size;
        bool timeoutAfter;
    };
    Pieces(std::string stream, std::vector<Cut> cuts)
        : stream_(std::move(stream)), cuts_(std::move(cuts)) {}

    bool done() const { return at_ >= stream_.size() && !timeoutDue_; }

    DataStatus readSome(unsigned char* into, std::size_t room, unsigned int,
                        std::size_t* got) override {
        *got = 0;
        FUZZ_CHECK(room >= 1);
        if (timeoutDue_) {
            timeoutDue_ = false;
            return DataStatus::Timeout;
        }
        if (at_ >= stream_.size())
            return DataStatus::Timeout;
        const Cut cut = cuts_.empty() ? Cut{stream_.size(), false} : cuts_[next_++ % cuts_.size()];
        *got = std::min({room, std::max<std::size_t>(cut.size, 1), stream_.size() - at_});
        std::memcpy(into, stream_.data() + at_, *got);
        at_ += *got;
        timeoutDue_ = cut.timeoutAfter;
        return DataStatus::Ok;
    }

private:
    std::string stream_;
    std::vector<Cut> cuts_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
    bool timeoutDue_ = false;
};

std::uint64_t LengthValue(const FrameRule& rule, const std::string& message) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < rule.lengthSize; ++i) {
        const std::size_t at =
            rule.lengthOffset + (rule.lengthLittleEndian ? rule.lengthSize - 1 - i : i);
        value = value << 8 | static_cast<std::uint8_t>(message[at]);
    }
    return value;
}

// The message is one the rule allows, checked without the code under test.
void CheckMessage(const FrameRule& rule, const std::string& message) {
    FUZZ_CHECK(!message.empty() && message.size() <= rule.limit);
    switch (rule.mode) {
    case FrameMode::Delimiter: {
        const std::string delimiter(reinterpret_cast<const char*>(rule.delimiter.data()),
                                    rule.delimiterLength);
        FUZZ_CHECK(message.find(delimiter) == message.size() - delimiter.size());
        break;
    }
    case FrameMode::FixedLength:
        FUZZ_CHECK(message.size() == rule.fixedLength);
        break;
    case FrameMode::LengthField: {
        const std::uint64_t header = std::uint64_t{rule.lengthOffset} + rule.lengthSize;
        FUZZ_CHECK(message.size() >= header);
        FUZZ_CHECK(static_cast<std::int64_t>(header + LengthValue(rule, message)) +
                       rule.lengthAdjust ==
                   static_cast<std::int64_t>(message.size()));
        break;
    }
    }
}

// What the receives made of the stream, time-outs left out, and what was held.
std::vector<std::string> Receive(const FrameRule& rule, Pieces& source,
                                 const std::vector<bool>& pastDeadline, std::string* held) {
    stcp::FrameReader reader;
    std::vector<std::string> seen;
    for (std::size_t call = 0; call < 100000; ++call) {
        const bool past = !pastDeadline.empty() && pastDeadline[call % pastDeadline.size()];
        const auto deadline =
            past ? Clock::now() - std::chrono::seconds(1) : Clock::now() + std::chrono::hours(1);
        std::vector<unsigned char> message;
        const FrameStatus status = reader.next(rule, source, deadline, &message);
        FUZZ_CHECK(status == FrameStatus::Ok || message.empty());
        switch (status) {
        case FrameStatus::Ok: {
            const std::string text(message.begin(), message.end());
            CheckMessage(rule, text);
            seen.push_back("m" + text);
            break;
        }
        case FrameStatus::TooLong:
            seen.push_back("too long");
            break;
        case FrameStatus::BadLength:
            FUZZ_CHECK(rule.mode == FrameMode::LengthField && rule.lengthAdjust < 0);
            seen.push_back("bad length");
            break;
        case FrameStatus::Invalid:
            FUZZ_CHECK(!stcp::isValid(rule));
            seen.push_back("invalid");
            *held = "";
            return seen;
        case FrameStatus::Error:
            FUZZ_CHECK(false); // the source never ends
            break;
        case FrameStatus::Timeout:
            if (source.done()) {
                const auto rest = reader.takeHeld(SIZE_MAX);
                *held = std::string(rest.begin(), rest.end());
                return seen;
            }
            break;
        }
    }
    FUZZ_CHECK(false); // the receives never got through the stream
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const FrameRule rule = RuleFrom(in);
    std::vector<Pieces::Cut> cuts(in.Byte() % 16);
    for (auto& cut : cuts) {
        const std::uint8_t b = in.Byte();
        cut = {static_cast<std::size_t>(b % 32), (b & 0x80) != 0};
    }
    std::vector<bool> pastDeadline(in.Byte() % 8);
    for (std::size_t i = 0; i < pastDeadline.size(); ++i)
        pastDeadline[i] = in.Byte() % 2 != 0;
    // Long runs of filler make streams past the reader's read size.
    std::string stream = in.Rest();
    if (!stream.empty() && static_cast<std::uint8_t>(stream[0]) == 0xFF)
        stream.insert(1, std::string(17000, stream.size() > 1 ? stream[1] : 'x'));

    Pieces whole(stream, {});
    std::string heldWhole;
    const auto expected = Receive(rule, whole, {}, &heldWhole);

    // Pieces of a long stream are long too, or one input would take seconds.
    if (stream.size() > 4096)
        for (auto& c : cuts)
            c.size *= 1024;
    Pieces cut(stream, cuts);
    std::string heldCut;
    const auto got = Receive(rule, cut, pastDeadline, &heldCut);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(heldCut == heldWhole);
    return 0;
}
