// The framing of a byte stream into messages, on its own: FrameReader over a
// scripted source that hands out the stream whole, byte by byte, or with a
// time-out between every two bytes. However the stream is cut, the messages
// are the same.
#include "frameBytes.h"
#include "socket/byteSource.h"
#include "socket/frameReader.h"
#include "socket/frameRule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using stcp::DataStatus;
using stcp::FrameMode;
using stcp::FrameReader;
using stcp::FrameRule;
using stcp::FrameStatus;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A stream as a list of steps: bytes (handed out at most `perRead` at a time),
// a read that times out, the end of the stream.
class Script : public stcp::ByteSource {
public:
    // Without perRead, a single read may take as much of the text as the reader has room for.
    void bytes(const std::string& text, std::size_t perRead = SIZE_MAX) {
        steps_.push_back({Step::Bytes, text, perRead});
    }
    void timeout() { steps_.push_back({Step::Timeout, {}, 0}); }
    void end() { steps_.push_back({Step::End, {}, 0}); }
    bool done() const { return steps_.empty(); }

    // Serves the front step and removes it once used up. A script that has run out looks like a
    // quiet peer and times out at once, so no test really waits; more steps may be added
    // afterwards.
    DataStatus readSome(unsigned char* into, std::size_t room, unsigned int timeoutMs,
                        std::size_t* got) override {
        ++reads;
        waits.push_back(timeoutMs);
        *got = 0;
        // With no room the read would report Ok with zero bytes and leave the step in place, so a
        // reader could repeat it forever.
        if (room == 0) {
            ADD_FAILURE() << "a read asked for no bytes";
        }
        if (steps_.empty()) {
            return DataStatus::Timeout;
        }
        Step& step = steps_.front();
        if (step.kind == Step::Timeout) {
            steps_.pop_front();
            return DataStatus::Timeout;
        }
        if (step.kind == Step::End) {
            return DataStatus::Error; // stays ended
        }
        *got = std::min({room, step.perRead, step.text.size()});
        std::memcpy(into, step.text.data(), *got);
        step.text.erase(0, *got);
        // Dropping the emptied step at once lets done() turn true together with the last byte.
        if (step.text.empty()) {
            steps_.pop_front();
        }
        return DataStatus::Ok;
    }

    int reads = 0;
    // The time-out asked for at each read, for checking what the reader does once its deadline has
    // passed.
    std::vector<unsigned int> waits;

private:
    struct Step {
        enum Kind { Bytes, Timeout, End } kind;
        std::string text;
        std::size_t perRead;
    };
    std::deque<Step> steps_;
};

// Copies at most four bytes but records the full size, so an empty delimiter gives a rule with
// length 0, which isValid must refuse.
FrameRule delimited(const std::string& delimiter, std::uint32_t limit = 64) {
    FrameRule rule;
    rule.mode = FrameMode::Delimiter;
    std::memcpy(rule.delimiter.data(), delimiter.data(),
                std::min<std::size_t>(4, delimiter.size()));
    rule.delimiterLength = static_cast<std::uint32_t>(delimiter.size());
    rule.limit = limit;
    return rule;
}

FrameRule fixed(std::uint32_t length, std::uint32_t limit = 64) {
    FrameRule rule;
    rule.mode = FrameMode::FixedLength;
    rule.fixedLength = length;
    rule.limit = limit;
    return rule;
}

// The whole message is offset + size + value + adjust bytes long. With offset 0, size 2 and adjust
// -2, a value of 5 means five bytes in all, the field included.
FrameRule lengthField(std::uint32_t offset, std::uint32_t size, bool littleEndian,
                      std::int32_t adjust, std::uint32_t limit = 64) {
    FrameRule rule;
    rule.mode = FrameMode::LengthField;
    rule.lengthOffset = offset;
    rule.lengthSize = size;
    rule.lengthLittleEndian = littleEndian;
    rule.lengthAdjust = adjust;
    rule.limit = limit;
    return rule;
}

using testutil::bytes;

std::string mbapRequest(int transaction, int start) {
    return testutil::modbusRequest(transaction, 3, start, 10);
}

// Three ways for the same bytes to arrive. The last one ends a receive after every byte, so a
// partial message has to survive from one call of next() to the following one.
enum class Cut { Whole, ByteByByte, TimeoutBetweenBytes };
const Cut kCuts[] = {Cut::Whole, Cut::ByteByByte, Cut::TimeoutBetweenBytes};
const char* name(Cut cut) {
    switch (cut) {
    case Cut::Whole:
        return "whole";
    case Cut::ByteByByte:
        return "byte by byte";
    case Cut::TimeoutBetweenBytes:
        return "a time-out between every two bytes";
    }
    return "?";
}

void feed(Script& script, const std::string& stream, Cut cut) {
    switch (cut) {
    case Cut::Whole:
        script.bytes(stream);
        break;
    case Cut::ByteByByte:
        script.bytes(stream, 1);
        break;
    case Cut::TimeoutBetweenBytes:
        for (char c : stream) {
            script.bytes(std::string(1, c));
            // A time-out follows the last byte too, so the script is done only after that step has
            // been read.
            script.timeout();
        }
        break;
    }
}

// What the receives made of a stream, time-outs left out: "msg:<bytes>",
// "too long", "bad length", "error".
std::vector<std::string> outcomes(FrameReader& reader, const FrameRule& rule, Script& script) {
    std::vector<std::string> seen;
    // Far above what the longest stream here needs: 20489 bytes with a time-out after each take
    // some 20500 calls. Reaching the cap means the reader makes no progress.
    for (int calls = 0; calls < 200000; ++calls) {
        // Starts non-empty, so that a receive which fails without clearing the message is caught
        // below.
        std::vector<unsigned char> message{'?'};
        // The deadline is an hour off, so the time-outs seen here come from the script and not
        // from the clock.
        const FrameStatus status = reader.next(rule, script, Clock::now() + 1h, &message);
        if (status != FrameStatus::Ok) {
            EXPECT_TRUE(message.empty()) << "a failed receive left a message";
        }
        switch (status) {
        case FrameStatus::Ok:
            seen.push_back("msg:" + std::string(message.begin(), message.end()));
            break;
        case FrameStatus::Timeout:
            // A time-out with steps left is a scripted one, and the receive is repeated. With none
            // left, the reader has also found no further complete message in what it holds, so the
            // outcomes are final.
            if (script.done()) {
                return seen;
            }
            break;
        case FrameStatus::TooLong:
            seen.push_back("too long");
            break;
        case FrameStatus::BadLength:
            seen.push_back("bad length");
            break;
        // The script's end step stays in place, so further calls would just repeat the error up to
        // the cap.
        case FrameStatus::Error:
            seen.push_back("error");
            return seen;
        case FrameStatus::Invalid:
            seen.push_back("invalid");
            return seen;
        }
    }
    ADD_FAILURE() << "the receives never ended";
    return seen;
}

std::vector<std::string> messages(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        out.push_back("msg:" + t);
    }
    return out;
}

// Empties the reader: the bytes taken are no longer there for a later receive.
std::string heldOf(FrameReader& reader) {
    const auto held = reader.takeHeld(SIZE_MAX);
    return {held.begin(), held.end()};
}

struct FramingCase {
    const char* name;
    FrameRule rule;
    std::string stream;
    std::vector<std::string> expected;
    std::string left; // held for the next receive at the end
};

// Each cut gets a fresh reader and script but the same expectations, both for the outcomes and for
// the bytes left over. This is what shows that the arrival pattern has no influence.
void checkEveryCut(const FramingCase& c) {
    for (Cut cut : kCuts) {
        SCOPED_TRACE(std::string(c.name) + ", stream cut " + name(cut));
        FrameReader reader;
        Script script;
        feed(script, c.stream, cut);
        EXPECT_EQ(outcomes(reader, c.rule, script), c.expected);
        EXPECT_EQ(heldOf(reader), c.left);
    }
}

} // namespace

TEST(FrameReader, CutsMessagesByEveryFramingHoweverTheStreamArrives) {
    // Each request is 12 bytes: the length at offset 4 is 6, and 4 + 2 + 6 = 12. The second one
    // starts at byte 12 of the stream.
    const std::string mbap = mbapRequest(0x0102, 0) + mbapRequest(0x0103, 0x0A0B);
    // The partial-match cases need a matcher that lets a mismatching byte begin a new match. In
    // "ENEEND" the third byte breaks the first attempt and the fourth breaks the second, yet that
    // fourth byte starts the match that succeeds. Likewise "\r\r\n\r\n" matches from its second
    // byte.
    const FramingCase cases[] = {
        {"ETX", delimited("\x03"),
         "ab\x03"
         "cd\x03"
         "ef",
         messages({"ab\x03", "cd\x03"}), "ef"},
        {"CR LF", delimited("\r\n"), "GET\r\n\r\nX\r\n", messages({"GET\r\n", "\r\n", "X\r\n"}),
         ""},
        {"three bytes with partial matches before", delimited("END"), "xENyENEENDzEN",
         messages({"xENyENEEND"}), "zEN"},
        {"four bytes holding the two-byte line end", delimited("\r\n\r\n"),
         "a\r\nb\r\n\r\n\r\r\n\r\n", messages({"a\r\nb\r\n\r\n", "\r\r\n\r\n"}), ""},
        {"zero bytes as the delimiter", delimited(std::string(2, '\0')), bytes({1, 0, 2, 0, 0, 3}),
         messages({bytes({1, 0, 2, 0, 0})}), bytes({3})},
        {"a delimiter ending at the limit", delimited("\n", 4), "abc\nd\n",
         messages({"abc\n", "d\n"}), ""},
        {"fixed length", fixed(3), "abcdefgh", messages({"abc", "def"}), "gh"},
        {"fixed length of the limit", fixed(4, 4), "abcdefgh", messages({"abcd", "efgh"}), ""},
        {"1-byte length", lengthField(0, 1, false, 0), bytes({2, 'a', 'b', 1, 'c', 5}),
         messages({bytes({2, 'a', 'b'}), bytes({1, 'c'})}), bytes({5})},
        {"2-byte length, big-endian", lengthField(0, 2, false, 0), bytes({0, 3, 'a', 'b', 'c'}),
         messages({bytes({0, 3, 'a', 'b', 'c'})}), ""},
        {"2-byte length, little-endian", lengthField(0, 2, true, 0), bytes({3, 0, 'a', 'b', 'c'}),
         messages({bytes({3, 0, 'a', 'b', 'c'})}), ""},
        {"4-byte length, big-endian", lengthField(0, 4, false, 0),
         bytes({0, 0, 0, 2, 'a', 'b', 0, 0, 0}), messages({bytes({0, 0, 0, 2, 'a', 'b'})}),
         bytes({0, 0, 0})},
        {"4-byte length, little-endian", lengthField(0, 4, true, 0),
         bytes({1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}),
         messages({bytes({1, 0, 0, 0, 'a'}), bytes({2, 0, 0, 0, 'b', 'c'})}), ""},
        {"a length after a header", lengthField(2, 2, false, 0),
         bytes({'H', 'D', 0, 2, 'x', 'y', 'H'}), messages({bytes({'H', 'D', 0, 2, 'x', 'y'})}),
         "H"},
        {"a length counting the whole message", lengthField(0, 2, false, -2),
         bytes({0, 5, 'a', 'b', 'c', 0, 2}),
         messages({bytes({0, 5, 'a', 'b', 'c'}), bytes({0, 2})}), ""},
        {"a length not counting a 2-byte check after the data", lengthField(1, 1, false, 2),
         bytes({0x7E, 1, 'a', 'C', 'C', 0x7E, 0, 'C', 'C'}),
         messages({bytes({0x7E, 1, 'a', 'C', 'C'}), bytes({0x7E, 0, 'C', 'C'})}), ""},
        {"a length of nothing after the field", lengthField(0, 1, false, 0), bytes({0, 0, 1, 'z'}),
         messages({bytes({0}), bytes({0}), bytes({1, 'z'})}), ""},
        {"two Modbus TCP requests back to back (MBAP)", lengthField(4, 2, false, 0, 260), mbap,
         messages({mbap.substr(0, 12), mbap.substr(12)}), ""},
    };
    for (const FramingCase& c : cases) {
        checkEveryCut(c);
    }
}

// A message longer than the limit is dropped whole and reported once; the
// next message arrives intact, however the stream is cut (a delimiter split
// across reads while it is skipped included).
TEST(FrameReader, SkipsAMessageTooLongAndGoesOnWithTheNext) {
    // The limit counts the delimiter or length field as well: "abcd\n" is five bytes against a
    // limit of 4. In "abc\r\n" the fourth byte is the delimiter's first half, so the skip must
    // remember it to recognise the end. The 4-byte length 0x5000 announces 20480 bytes after the
    // field, which have to be skipped across several reads.
    const FramingCase cases[] = {
        {"delimiter one past the limit",
         delimited("\n", 4),
         "abcd\nok\n",
         {"too long", "msg:ok\n"},
         ""},
        {"delimiter far past the limit",
         delimited("\r\n", 4),
         "abcdefghij\r\nok\r\nz",
         {"too long", "msg:ok\r\n"},
         "z"},
        {"a delimiter's first byte at the limit",
         delimited("\r\n", 4),
         "abc\r\nX\r\n",
         {"too long", "msg:X\r\n"},
         ""},
        {"two too long in a row",
         delimited("\n", 2),
         "abc\nxyz\nk\n",
         {"too long", "too long", "msg:k\n"},
         ""},
        {"a length field past the limit",
         lengthField(0, 1, false, 0, 4),
         bytes({6, 1, 2, 3, 4, 5, 6, 2, 'o', 'k'}),
         {"too long", "msg:" + bytes({2, 'o', 'k'})},
         ""},
        {"a 4-byte length past the limit, more bytes than one read",
         lengthField(0, 4, false, 0, 8),
         bytes({0, 0, 0x50, 0}) + std::string(0x5000, 'x') + bytes({0, 0, 0, 1, 'k'}),
         {"too long", "msg:" + bytes({0, 0, 0, 1, 'k'})},
         ""},
        {"a length counting the whole message past the limit",
         lengthField(0, 1, false, -1, 3),
         bytes({5, 'a', 'b', 'c', 'd', 2, 'k'}),
         {"too long", "msg:" + bytes({2, 'k'})},
         ""},
    };
    for (const FramingCase& c : cases) {
        checkEveryCut(c);
    }
}

// The length field itself is the least a message can hold. In the first stream the 0 is dropped as
// one byte, then 3 gives 1 + 3 - 2 = 2 bytes, the message {3, 'X'}, and the last 0 is bad again.
TEST(FrameReader, ALengthShorterThanItsOwnFieldDropsTheHeaderOnly) {
    // 1 + value - 2 bytes: a value of 0 gives less than the field itself.
    checkEveryCut({"value 0 with adjustment -2",
                   lengthField(0, 1, false, -2),
                   bytes({0, 3, 'X', 0}),
                   {"bad length", "msg:" + bytes({3, 'X'}), "bad length"},
                   ""});
    // The header is three bytes here. A value of 1 gives 3 + 1 - 4 = 0, too short, so those three
    // go; a value of 4 gives exactly 3, a message that is all header.
    checkEveryCut({"after a header",
                   lengthField(1, 2, true, -4),
                   bytes({'H', 1, 0, 'H', 4, 0}),
                   {"bad length", "msg:" + bytes({'H', 4, 0})},
                   ""});
}

TEST(FrameReader, MessagesLargerThanOneReadAreWhole) {
    // With its leading digit and line end a message is 40002 bytes, under the limit of 50000. The
    // digits differ so that swapped or repeated messages would show.
    const std::string big(40000, 'b');
    std::string stream;
    for (char c : {'1', '2', '3'}) {
        stream += c + big + '\n';
    }
    const FrameRule rule = delimited("\n", 50000);
    // At 7000 bytes a read, one message takes at least six reads. The second size exceeds the
    // whole stream, so there the reader's own room sets how much each read brings.
    for (std::size_t perRead : {std::size_t{7000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(perRead);
        FrameReader reader;
        Script script;
        script.bytes(stream + "rest", perRead);
        EXPECT_EQ(outcomes(reader, rule, script),
                  messages({'1' + big + '\n', '2' + big + '\n', '3' + big + '\n'}));
        EXPECT_EQ(heldOf(reader), "rest");
    }
}

TEST(FrameReader, RulesThatFrameNothingReadNothing) {
    FrameRule unknownMode = fixed(4);
    unknownMode.mode = static_cast<FrameMode>(0);
    // The field would end at 62 + 4 = 66, past the limit of 64, so no message could hold it.
    FrameRule lengthBeyondLimit = lengthField(62, 4, false, 0);
    const struct {
        const char* name;
        FrameRule rule;
    } cases[] = {
        {"unknown mode", unknownMode},
        {"no delimiter bytes", delimited("")},
        {"five delimiter bytes",
         [] {
             FrameRule r = delimited("abcd");
             // Only the length is raised; the four delimiter bytes stay as they were, so the count
             // alone must make the rule invalid.
             r.delimiterLength = 5;
             return r;
         }()},
        {"delimiter longer than the limit", delimited("\r\n\r\n", 3)},
        {"fixed length 0", fixed(0)},
        {"fixed length above the limit", fixed(65)},
        {"length field of 3 bytes", lengthField(0, 3, false, 0)},
        {"length field of 0 bytes", lengthField(0, 0, false, 0)},
        {"length field ending past the limit", lengthBeyondLimit},
        {"limit 0", fixed(1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(stcp::isValid(c.rule));
        FrameReader reader;
        Script script;
        script.bytes("abcd\r\n\r\n");
        std::vector<unsigned char> message;
        EXPECT_EQ(reader.next(c.rule, script, Clock::now() + 1h, &message), FrameStatus::Invalid);
        // No read at all means the stream is untouched, and a later receive with a valid rule
        // loses nothing.
        EXPECT_EQ(script.reads, 0);
    }
    // The bounds are inclusive: a field ending at 60 + 4 = 64 and a delimiter as long as the limit
    // still allow a message.
    EXPECT_TRUE(stcp::isValid(lengthField(60, 4, false, 0)));
    EXPECT_TRUE(stcp::isValid(delimited("\r\n\r\n", 4)));
}

// What a receive that knows no messages gets: the bytes held first, a partial
// message included; and the framing starts anew after them, also in the
// middle of a skip.
TEST(FrameReader, APlainReceiveTakesTheHeldBytesFirstAndEndsAnySkip) {
    {
        SCOPED_TRACE("a partial message after a time-out");
        FrameReader reader;
        Script script;
        script.bytes("one\ntw");
        std::vector<unsigned char> message;
        const FrameRule rule = delimited("\n");
        ASSERT_EQ(reader.next(rule, script, Clock::now() + 1h, &message), FrameStatus::Ok);
        EXPECT_EQ(std::string(message.begin(), message.end()), "one\n");
        EXPECT_EQ(reader.next(rule, script, Clock::now() + 1h, &message), FrameStatus::Timeout);
        // Takes one of the two held bytes. The "w" stays and becomes the start of the next
        // message, which is why "wo\n" is expected below.
        const auto first = reader.takeHeld(1);
        EXPECT_EQ(std::string(first.begin(), first.end()), "t");
        script.bytes("o\nthree\n");
        EXPECT_EQ(outcomes(reader, rule, script), messages({"wo\n", "three\n"}));
    }
    {
        SCOPED_TRACE("a skip cut short by its time-out");
        FrameReader reader;
        Script script;
        const FrameRule rule = lengthField(0, 1, false, 0, 4);
        // A value of 9 announces ten bytes, over the limit of 4, and three of them arrive. Seven
        // remain to be skipped.
        script.bytes(bytes({9, 'a', 'b'}));
        std::vector<unsigned char> message;
        EXPECT_EQ(reader.next(rule, script, Clock::now() + 1h, &message), FrameStatus::TooLong);
        // Without this the reader would swallow the next three bytes as part of those seven, and
        // the message they form would be lost.
        reader.endFraming(); // a plain receive read bytes itself meanwhile
        script.bytes(bytes({2, 'o', 'k'}));
        EXPECT_EQ(outcomes(reader, rule, script), messages({bytes({2, 'o', 'k'})}));
    }
}

TEST(FrameReader, AnEndedStreamIsAnError) {
    for (Cut cut : kCuts) {
        SCOPED_TRACE(name(cut));
        FrameReader reader;
        Script script;
        feed(script, "ok\npart", cut);
        script.end();
        // The unfinished "part" is not handed out as a message; the end of the stream shows up as
        // the error alone.
        EXPECT_EQ(outcomes(reader, delimited("\n"), script),
                  (std::vector<std::string>{"msg:ok\n", "error"}));
    }
}

// The time-out bounds the whole message: once it has passed, what has arrived
// is still looked through for a message, without waiting, but a skip does not
// go on reading.
TEST(FrameReader, PastTheDeadlineOnlyWhatHasArrivedCounts) {
    FrameReader reader;
    Script script;
    // The text is 25 bytes, so at most 9 a time it takes reads of 9, 9 and 7.
    script.bytes("a message in three reads\n", 9);
    std::vector<unsigned char> message;
    EXPECT_EQ(reader.next(delimited("\n"), script, Clock::now() - 1s, &message), FrameStatus::Ok);
    EXPECT_EQ(script.reads, 3);
    // A wait of 0 polls for bytes already there; any other value would hold the caller past its
    // deadline.
    for (unsigned int wait : script.waits) {
        EXPECT_EQ(wait, 0u);
    }

    Script endless;
    // A hundred reads' worth of data, so a skip that ignored the deadline would show in the read
    // count.
    for (int i = 0; i < 100; ++i) {
        endless.bytes(std::string(1000, 'x'));
    }
    const FrameRule rule = lengthField(0, 4, false, 0, 8);
    FrameReader skipping;
    Script header;
    // Big-endian 0x7F000000, over two thousand million bytes, so the skip cannot finish within the
    // data of the other script.
    header.bytes(bytes({0x7F, 0, 0, 0}));
    EXPECT_EQ(skipping.next(rule, header, Clock::now() - 1s, &message), FrameStatus::TooLong);
    // The pending skip is kept in the reader, not in the source, so it carries on over a different
    // script. The first 1000 bytes are dropped and the call then times out.
    EXPECT_EQ(skipping.next(rule, endless, Clock::now() - 1s, &message), FrameStatus::Timeout);
    EXPECT_EQ(endless.reads, 1) << "a skip past the deadline reads once";
}
