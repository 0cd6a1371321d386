// fb_socketreceiveframe through the entry functions of the built component: a
// receive that ends only with a whole message, however the bytes arrive; the
// bytes after it left for the next receive of either kind; its error numbers
// and what each leaves of the stream.
#include "blockFixture.h"
#include "frameBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace plc;
using namespace testutil;

namespace {

// The framing inputs of the block.
struct Framing {
    std::uint32_t mode = 0; // 1 delimiter, 2 fixed length, 3 length field
    std::string delimiter;
    std::uint32_t delimiterLength = 0;
    std::uint32_t fixedLength = 0;
    std::uint32_t lengthOffset = 0;
    std::uint32_t lengthSize = 0;
    bool littleEndian = false;
    std::int32_t adjust = 0;
    std::uint32_t maxLength = 0;
};

Framing delimiter(const std::string& bytes, std::uint32_t maxLength = 0) {
    Framing f;
    f.mode = 1;
    f.delimiter = bytes;
    f.delimiterLength = static_cast<std::uint32_t>(bytes.size());
    f.maxLength = maxLength;
    return f;
}
Framing fixedLength(std::uint32_t length) {
    Framing f;
    f.mode = 2;
    f.fixedLength = length;
    return f;
}
Framing lengthField(std::uint32_t offset, std::uint32_t size, bool littleEndian,
                    std::int32_t adjust = 0) {
    Framing f;
    f.mode = 3;
    f.lengthOffset = offset;
    f.lengthSize = size;
    f.littleEndian = littleEndian;
    f.adjust = adjust;
    return f;
}

std::string mbapRequest(int transaction, int start) {
    return modbusRequest(transaction, 3, start, 10);
}

// What a program's loop of framed receives saw, time-outs left out.
struct Collected {
    std::mutex mutex;
    std::vector<std::string> outcomes; // "msg:<bytes>" or "error N"
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};

    std::size_t count() {
        std::lock_guard lock(mutex);
        return outcomes.size();
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return outcomes;
    }
};

class ReceiveFrame : public BlockFixture {
protected:
    // A framed receive with its inputs set, not yet run. Outputs hold marks,
    // so a test sees what the operation wrote.
    ReceiveFrameBlock& frameBlock(const tagST_HSOCKET& h, std::vector<unsigned char>& buffer,
                                  const Framing& f, std::uint32_t timeout = 2000) {
        auto& b = make<ReceiveFrameBlock>();
        b.inst.hSocket = h;
        b.inst.pBuffer = buffer.empty() ? nullptr : buffer.data();
        b.inst.udiLength = static_cast<std::uint32_t>(buffer.size());
        b.inst.udiTimeout = timeout;
        b.inst.udiMode = f.mode;
        std::memcpy(b.inst.abyDelimiter, f.delimiter.data(),
                    std::min<std::size_t>(4, f.delimiter.size()));
        b.inst.udiDelimiterLength = f.delimiterLength;
        b.inst.udiFixedLength = f.fixedLength;
        b.inst.udiLengthOffset = f.lengthOffset;
        b.inst.udiLengthSize = f.lengthSize;
        b.inst.xLengthLittleEndian = f.littleEndian ? 1 : 0;
        b.inst.diLengthAdjust = f.adjust;
        b.inst.udiMaxLength = f.maxLength;
        b.inst.udiReceived = 99;
        b.inst.udiErrorID = 99;
        return b;
    }

    static std::string outcomeOf(const ReceiveFrameBlock& b,
                                 const std::vector<unsigned char>& buffer) {
        if (b.inst.xError) {
            return "error " + std::to_string(b.inst.udiErrorID);
        }
        return "msg:" + std::string(buffer.begin(), buffer.begin() + b.inst.udiReceived);
    }

    // One framed receive run to its end on the client task. A failure must
    // leave the buffer and the count as they were not written.
    std::string receiveFrame(const tagST_HSOCKET& h, const Framing& f, std::size_t bufferSize = 64,
                             std::uint32_t timeout = 2000) {
        auto& buffer = make<std::vector<unsigned char>>(bufferSize, 0xEE);
        auto& b = frameBlock(h, buffer, f, timeout);
        execute(clientTask, e, b);
        if (b.inst.xError) {
            EXPECT_EQ(b.inst.udiReceived, 0u);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE),
                      static_cast<std::ptrdiff_t>(buffer.size()))
                << "a failed receive wrote into the buffer";
        } else {
            EXPECT_GE(b.inst.udiReceived, 1u);
            EXPECT_LE(b.inst.udiReceived, bufferSize);
        }
        return outcomeOf(b, buffer);
    }

    // A program that keeps a framed receive running on `task`, each started
    // in the cycle after the last one ended.
    Collected& collect(Task& task, const tagST_HSOCKET& h, const Framing& f,
                       std::size_t bufferSize = 64) {
        auto& c = make<Collected>();
        auto& buffer = make<std::vector<unsigned char>>(bufferSize);
        auto& b = frameBlock(h, buffer, f, 200);
        task.run([&c, &b, &buffer, entries = e, running = false]() mutable {
            if (!running) {
                if (c.stop) {
                    c.ended = true;
                    return true;
                }
                b.inst.xExecute = 1;
                b.call(entries);
                running = true;
                return false;
            }
            b.call(entries);
            if (b.busy()) {
                return false;
            }
            if (!(b.inst.xError && b.inst.udiErrorID == 4)) {
                std::lock_guard lock(c.mutex);
                c.outcomes.push_back(outcomeOf(b, buffer));
            }
            b.inst.xExecute = 0;
            b.call(entries);
            running = false;
            return false;
        });
        return c;
    }
    void stopCollecting(Collected& c) {
        c.stop = true;
        EXPECT_TRUE(waitUntil([&] { return c.ended.load(); })) << "the receive loop never ended";
    }

    // What fb_socketstatus answers for the connection.
    const tagfb_socketstatus_struct& statusOf(const tagST_HSOCKET& h) {
        auto& st = make<StatusBlock>();
        st.inst.xEnable = 1;
        st.inst.hSocket = h;
        serverTask.once([&] { st.call(e); });
        return st.inst;
    }
    std::uint64_t bytesReceived(const tagST_HSOCKET& h) { return statusOf(h).uliBytesReceived; }
    std::uint32_t stateOf(const tagST_HSOCKET& h) { return statusOf(h).udiState; }

    // What fb_socketreceiveex takes at once: the bytes held for the next
    // receive, or "error 4" when none are.
    std::string heldBytes(const tagST_HSOCKET& h) {
        auto& buffer = make<std::vector<unsigned char>>(256);
        auto& r = make<ReceiveExBlock>();
        r.inst.hSocket = h;
        r.inst.pBuffer = buffer.data();
        r.inst.udiLength = 256;
        r.inst.udiTimeout = 0;
        execute(clientTask, e, r);
        if (r.inst.xError) {
            return "error " + std::to_string(r.inst.udiErrorID);
        }
        return std::string(buffer.begin(), buffer.begin() + r.inst.udiReceived);
    }

    // Sends `pieces` from the accepted end one after the other; each is sent
    // only once the framed receives on the client have read every byte before
    // it, so each piece comes in a read of its own.
    void sendInPieces(const Link& l, const std::vector<std::string>& pieces) {
        std::uint64_t sent = bytesReceived(l.client);
        for (const std::string& piece : pieces) {
            ASSERT_EQ(send(serverTask, l.accepted, piece).inst.xError, 0);
            sent += piece.size();
            ASSERT_TRUE(waitUntil([&] { return bytesReceived(l.client) >= sent; }))
                << "the piece after " << sent - piece.size() << " bytes was never read";
        }
    }
};

std::vector<std::string> messages(std::initializer_list<std::string> texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        out.push_back("msg:" + t);
    }
    return out;
}

} // namespace

// Each framing, with the stream cut inside delimiters, headers and length
// fields: the program gets each whole message, and what follows the last one
// stays for the next receive.
TEST_F(ReceiveFrame, TakesWholeMessagesOfEveryFramingHoweverTheyArrive) {
    const std::string first = mbapRequest(7, 0), second = mbapRequest(8, 0x0100);
    const struct Case {
        const char* name;
        Framing framing;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
        std::string left;
    } cases[] = {
        {"ETX",
         delimiter("\x03"),
         {"\x02"
          "data\x03\x02mo",
          "re\x03"},
         messages({"\x02"
                   "data\x03",
                   "\x02more\x03"}),
         ""},
        {"CR LF split between its bytes",
         delimiter("\r\n"),
         {"GET /\r", "\nnext\r\n"},
         messages({"GET /\r\n", "next\r\n"}),
         ""},
        {"three bytes split after two",
         delimiter("END"),
         {"xyEN", "DzE"},
         messages({"xyEND"}),
         "zE"},
        {"four bytes split after one",
         delimiter("\r\n\r\n"),
         {"a\r", "\n\r\nb"},
         messages({"a\r\n\r\n"}),
         "b"},
        {"NUL bytes within and as the delimiter",
         delimiter(std::string(1, '\0')),
         {bytes({'a', 0, 'b'}), bytes({0, 'c'})},
         messages({bytes({'a', 0}), bytes({'b', 0})}),
         "c"},
        {"fixed length", fixedLength(4), {"ab", "cdefgh", "i"}, messages({"abcd", "efgh"}), "i"},
        {"1-byte length",
         lengthField(0, 1, false),
         {bytes({3, 'a'}), bytes({'b', 'c', 1}), "x"},
         messages({bytes({3, 'a', 'b', 'c'}), bytes({1, 'x'})}),
         ""},
        {"2-byte length, big-endian",
         lengthField(0, 2, false),
         {bytes({0}), bytes({2, 'h', 'i', 0})},
         messages({bytes({0, 2, 'h', 'i'})}),
         bytes({0})},
        {"2-byte length, little-endian",
         lengthField(0, 2, true),
         {bytes({2}), bytes({0, 'h', 'i'})},
         messages({bytes({2, 0, 'h', 'i'})}),
         ""},
        {"4-byte length, big-endian",
         lengthField(0, 4, false),
         {bytes({0, 0, 0}), bytes({1, 'z', 0, 0, 0, 0})},
         messages({bytes({0, 0, 0, 1, 'z'}), bytes({0, 0, 0, 0})}),
         ""},
        {"4-byte length, little-endian",
         lengthField(0, 4, true),
         {bytes({3, 0}), bytes({0, 0, 'a', 'b', 'c'})},
         messages({bytes({3, 0, 0, 0, 'a', 'b', 'c'})}),
         ""},
        {"a length after a header, counting the whole message",
         lengthField(2, 2, false, -4),
         {"ST", bytes({0, 6, 'a', 'b', 'S'})},
         messages({"ST" + bytes({0, 6, 'a', 'b'})}),
         "S"},
        {"a length byte not counting a 2-byte check",
         lengthField(1, 1, false, 2),
         {bytes({0x10, 2, 'a'}), bytes({'b', 'C', 'C'})},
         messages({bytes({0x10, 2, 'a', 'b', 'C', 'C'})}),
         ""},
        {"Modbus TCP (MBAP), cut inside the second header",
         lengthField(4, 2, false),
         {first + second.substr(0, 5), second.substr(5)},
         messages({first, second}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Link l = link();
        Collected& got = collect(clientTask, l.client, c.framing);
        sendInPieces(l, c.pieces);
        EXPECT_TRUE(waitUntil([&] { return got.count() >= c.expected.size(); }));
        stopCollecting(got);
        EXPECT_EQ(got.all(), c.expected);
        EXPECT_EQ(heldBytes(l.client), c.left.empty() ? "error 4" : c.left);
    }
}

// A framed receive reads past its message; the next receive of any kind on
// the connection gets those bytes first, on client and accepted connections,
// also once the server has stopped. fb_socketstatus counts every byte once.
TEST_F(ReceiveFrame, BytesAfterTheMessageComeFirstToTheNextReceiveOfAnyKind) {
    for (const char* kind :
         {"client connection", "accepted connection", "stopped server's connection"}) {
        SCOPED_TRACE(kind);
        const Link l = link();
        const bool client = std::strcmp(kind, "client connection") == 0;
        const tagST_HSOCKET receiver = client ? l.client : l.accepted;
        const tagST_HSOCKET sender = client ? l.accepted : l.client;
        if (std::strcmp(kind, "stopped server's connection") == 0) {
            auto& stop = make<StopServerBlock>();
            stop.inst.hListenSocket = l.listen;
            execute(serverTask, e, stop);
            ASSERT_EQ(stop.inst.xError, 0);
        }
        const std::string stream = "one;two;three;four";
        ASSERT_EQ(send(serverTask, sender, stream).inst.xError, 0);
        EXPECT_EQ(receiveFrame(receiver, delimiter(";")), "msg:one;");

        // The classic block reports no count: the data have no zero byte.
        std::string plain;
        std::vector<unsigned char> buffer(4);
        std::fill(buffer.begin(), buffer.end(), 0);
        auto& r = receive(clientTask, receiver, buffer);
        ASSERT_EQ(r.inst.xError, 0);
        plain.append(reinterpret_cast<const char*>(buffer.data()),
                     std::find(buffer.begin(), buffer.end(), 0) - buffer.begin());
        EXPECT_EQ(plain, "two;") << "fb_socketreceive takes the held bytes first";
        EXPECT_EQ(heldBytes(receiver), "three;four") << "so does fb_socketreceiveex";

        // From now on the bytes come from the socket again.
        ASSERT_EQ(send(serverTask, sender, "five;").inst.xError, 0);
        EXPECT_EQ(receiveFrame(receiver, delimiter(";")), "msg:five;");
        EXPECT_EQ(bytesReceived(receiver), stream.size() + 5);
    }
}

// Every failure has its number; none loses a later message: after it the
// next framed receive gets the message that follows.
TEST_F(ReceiveFrame, FailuresHaveTheirNumbersAndTheNextMessageArrives) {
    Framing unknownMode = delimiter("\n");
    unknownMode.mode = 4;
    Framing noMode = delimiter("\n");
    noMode.mode = 0;
    Framing fiveBytes = delimiter("\r\n");
    fiveBytes.delimiterLength = 5;
    const struct Case {
        const char* name;
        Framing framing;
        std::size_t buffer;
        std::string before; // sent before the receive
        std::string error;
        std::string after; // sent after it; the next "\n" receive gets it (and what was left)
        std::string next;
        bool waits = false; // the receive ends with its time-out
    } cases[] = {
        {"nothing within the time-out", delimiter("\n"), 64, "", "error 4", "ok\n", "ok\n", true},
        {"part of a message within the time-out", delimiter("\n"), 64, "par", "error 4", "t\n",
         "part\n", true},
        {"longer than the buffer", delimiter("\n"), 8, "0123456789\nok\n", "error 5", "", "ok\n"},
        {"longer than the maximum", delimiter("\n", 4), 64, "abcd\nok\n", "error 5", "", "ok\n"},
        {"a length longer than the buffer", lengthField(0, 1, false), 8,
         bytes({10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + "ok\n", "error 5", "", "ok\n"},
        {"a length whose rest comes later", lengthField(0, 1, false), 8, bytes({10, 1, 2}),
         "error 5", bytes({3, 4, 5, 6, 7, 8, 9, 10}) + "ok\n", "ok\n", true},
        {"a length shorter than its own field", lengthField(0, 1, false, -2), 64,
         bytes({0}) + "ok\n", "error 7", "", "ok\n"},
        {"unknown mode", unknownMode, 64, "ok\n", "error 6", "", "ok\n"},
        {"no mode", noMode, 64, "ok\n", "error 6", "", "ok\n"},
        {"no delimiter bytes", delimiter(""), 64, "ok\n", "error 6", "", "ok\n"},
        {"five delimiter bytes", fiveBytes, 64, "ok\n", "error 6", "", "ok\n"},
        {"a maximum below the delimiter's length", delimiter("\r\n", 1), 64, "ok\n", "error 6", "",
         "ok\n"},
        {"fixed length 0", fixedLength(0), 64, "ok\n", "error 6", "", "ok\n"},
        {"fixed length above the buffer", fixedLength(65), 64, "ok\n", "error 6", "", "ok\n"},
        {"a length field of 3 bytes", lengthField(0, 3, false), 64, "ok\n", "error 6", "", "ok\n"},
        {"a length field ending past the buffer", lengthField(62, 4, false), 64, "ok\n", "error 6",
         "", "ok\n"},
        {"a buffer of 0 bytes", delimiter("\n"), 0, "ok\n", "error 6", "", "ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Link l = link();
        if (!c.before.empty()) {
            ASSERT_EQ(send(serverTask, l.accepted, c.before).inst.xError, 0);
        }
        // Long enough for bytes already sent, except where the case waits for
        // the time-out.
        const std::uint32_t timeout = c.waits ? 300 : 5000;
        std::string outcome;
        if (c.buffer == 0) {
            auto& none = make<std::vector<unsigned char>>();
            auto& b = frameBlock(l.client, none, c.framing, timeout);
            execute(clientTask, e, b);
            outcome = outcomeOf(b, none);
        } else {
            outcome = receiveFrame(l.client, c.framing, c.buffer, timeout);
        }
        EXPECT_EQ(outcome, c.error);
        if (!c.after.empty()) {
            ASSERT_EQ(send(serverTask, l.accepted, c.after).inst.xError, 0);
        }
        EXPECT_EQ(receiveFrame(l.client, delimiter("\n")), "msg:" + c.next);
    }
}

TEST_F(ReceiveFrame, HandlesThatNameNoConnectionFailWithThree) {
    const Link l = link();
    Link closedByPeer = link();
    ASSERT_EQ(close(serverTask, closedByPeer.accepted).inst.xError, 0);

    // A plain peer that resets the connection in the middle of a message.
    const std::uint16_t port = freePort();
    stcp::UniqueFd listener = listenOn("127.0.0.1", port);
    const tagST_HSOCKET resetHandle = connect(port).inst.hSocket;
    stcp::UniqueFd resetting = acceptOne(listener.get());
    ASSERT_TRUE(sendText(resetting.get(), "half a"));
    setResetOnClose(resetting.get());
    resetting.reset();
    EXPECT_EQ(receiveFrame(resetHandle, delimiter("\n")), "error 3");
    EXPECT_EQ(stateOf(resetHandle), 4u) << "reset by the peer";

    tagST_HSOCKET unknown = l.client;
    unknown.udiRemotePort ^= 0x5555;
    EXPECT_EQ(receiveFrame(unknown, delimiter("\n"), 64, 50), "error 3");
    EXPECT_EQ(receiveFrame(l.listen, delimiter("\n"), 64, 50), "error 3");
    EXPECT_EQ(receiveFrame(closedByPeer.client, delimiter("\n")), "error 3");
    EXPECT_EQ(stateOf(closedByPeer.client), 3u) << "closed by the peer";
    // Inputs that frame nothing are refused before the handle is looked at.
    EXPECT_EQ(receiveFrame(unknown, fixedLength(0), 64, 50), "error 6");

    auto& none = make<std::vector<unsigned char>>();
    auto& noBuffer = frameBlock(l.client, none, delimiter("\n"), 50);
    noBuffer.inst.udiLength = 16; // with pBuffer 0
    execute(clientTask, e, noBuffer);
    EXPECT_EQ(outcomeOf(noBuffer, none), "error 3");
}

// A message may be as long as the smaller of the buffer and udiMaxLength (0:
// the buffer); one byte more is too long.
TEST_F(ReceiveFrame, TheLimitIsTheBufferOrASmallerMaximum) {
    const struct Case {
        std::size_t buffer;
        std::uint32_t maxLength;
        std::size_t longest;
    } cases[] = {{16, 0, 16}, {16, 8, 8}, {8, 16, 8}, {1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("buffer " + std::to_string(c.buffer) + ", maximum " +
                     std::to_string(c.maxLength));
        const Link l = link();
        const std::string fits = std::string(c.longest - 1, 'f') + "\n";
        const std::string over = std::string(c.longest, 'o') + "\n";
        ASSERT_EQ(send(serverTask, l.accepted, fits + over + fits).inst.xError, 0);
        const Framing lines = delimiter("\n", c.maxLength);
        EXPECT_EQ(receiveFrame(l.client, lines, c.buffer), "msg:" + fits);
        EXPECT_EQ(receiveFrame(l.client, lines, c.buffer), "error 5");
        EXPECT_EQ(receiveFrame(l.client, lines, c.buffer), "msg:" + fits);

        Framing exactly = fixedLength(static_cast<std::uint32_t>(c.longest));
        exactly.maxLength = c.maxLength;
        ASSERT_EQ(send(serverTask, l.accepted, over).inst.xError, 0);
        EXPECT_EQ(receiveFrame(l.client, exactly, c.buffer), "msg:" + over.substr(0, c.longest));
    }
}

// The time-out bounds the whole message, not the wait for each byte: a peer
// that keeps sending a byte now and then cannot hold the receive.
TEST_F(ReceiveFrame, TheTimeoutBoundsTheWholeMessage) {
    const Link l = link();
    auto& buffer = make<std::vector<unsigned char>>(64);
    auto& b = frameBlock(l.client, buffer, delimiter("\n"), 300);
    const auto started = std::chrono::steady_clock::now();
    auto receiving = start(clientTask, e, b);
    edgesTaken(clientTask);
    int dribbled = 0;
    while (receiving.wait_for(20ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() - started < 10s) {
        ASSERT_EQ(send(serverTask, l.accepted, "x").inst.xError, 0);
        ++dribbled;
    }
    finish(receiving);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s)
        << "each byte started the time-out again";
    EXPECT_EQ(outcomeOf(b, buffer), "error 4");
    // What arrived is kept: the message is whole once its end comes.
    ASSERT_EQ(send(serverTask, l.accepted, "\n").inst.xError, 0);
    std::string expected;
    for (int i = 0; i < dribbled; ++i) {
        expected += 'x';
    }
    EXPECT_EQ(receiveFrame(l.client, delimiter("\n"), 4096), "msg:" + expected + "\n");
}

// A framed receive waiting for the rest of its message: a send goes out beside
// it, and it ends at once with 3 when the program closes the connection or an
// application event closes every socket.
TEST_F(ReceiveFrame, AWaitingReceiveSharesTheConnectionAndEndsWithIt) {
    for (const bool applicationEvent : {false, true}) {
        SCOPED_TRACE(applicationEvent ? "an application event" : "fb_socketclose");
        EventCallback event = componentEventCallback();
        ASSERT_NE(event, nullptr);
        const Link l = link();
        ASSERT_EQ(send(serverTask, l.accepted, "half a mess").inst.xError, 0);
        auto& buffer = make<std::vector<unsigned char>>(64);
        auto& b = frameBlock(l.client, buffer, delimiter("\n"), 20000);
        const auto started = std::chrono::steady_clock::now();
        auto receiving = start(clientTask, e, b);
        edgesTaken(clientTask);
        ASSERT_TRUE(waitUntil([] { return threadsWaitingInPoll() >= 1; }));

        auto& s = send(serverTask, l.client, "a request");
        EXPECT_EQ(s.inst.xError, 0) << "the send waited for the receive";
        std::vector<unsigned char> answer(9);
        EXPECT_EQ(receive(serverTask, l.accepted, answer).inst.xError, 0);

        if (applicationEvent) {
            event(nullptr);
        } else {
            EXPECT_EQ(close(serverTask, l.client).inst.xError, 0);
        }
        finish(receiving);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(outcomeOf(b, buffer), "error 3");
    }
}
