// The Modbus-TCP-style server example (plc/examples/ModbusServer.st, in its
// transcription onto the stand-in) run by the stand-in runtime with the
// built component, and Modbus clients on plain sockets talking to it: every
// request is framed by its MBAP header, however its bytes arrive.
#include "frameBytes.h"
#include "instance_memory.h"
#include "modbusServerProgram.h"
#include "netTestUtil.h"
#include "plc_task.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

using namespace testutil;

namespace {

// Function 3 reads `count` registers from `start`. The answer has another layout than the request,
// so tests build it with registers().
std::string readRegisters(int transaction, int start, int count) {
    return modbusRequest(transaction, 3, start, count);
}
// Function 6 writes one register. A successful write is answered by an echo of the request, so the
// tests use this same call for the expected answer.
std::string writeRegister(int transaction, int address, int value) {
    return modbusRequest(transaction, 6, address, value);
}
// The length field, 3, counts the unit, function and code bytes after it. The function comes back
// with its top bit set: exception(5, 4, 1) ends in 01 84 01.
std::string exception(int transaction, int function, int code) {
    return bytes({transaction >> 8, transaction & 0xFF, 0, 0, 0, 3, 1, function | 0x80, code});
}
// Expected answer to a read. The length counts unit, function, byte count and two bytes per value:
// three values give length 9, byte count 6 and 15 bytes in all; one value gives 11.
std::string registers(int transaction, std::initializer_list<int> values) {
    std::string answer =
        bytes({transaction >> 8, transaction & 0xFF, 0, 0, 0,
               3 + 2 * static_cast<int>(values.size()), 1, 3, 2 * static_cast<int>(values.size())});
    // Registers travel high byte first: 0x1234 becomes 12 34.
    for (int v : values) {
        answer += bytes({v >> 8, v & 0xFF});
    }
    return answer;
}

// Runs the server program in a PlcTask while the test thread plays the clients. The two meet in
// the sockets and in `log`, which is touched only under logMutex.
class ModbusExample : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
        // Built only now, once the runtime has loaded the library and started.
        program.emplace(runtime, memory, "127.0.0.1", port, [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log += line + "\n";
        });
        task.setProgram([this] { program->cycle(); });
        task.start();
        // client() connects once without retrying, so no test may begin before the server reports
        // that it listens.
        ASSERT_TRUE(waitUntil([&] { return logged("listening on 127.0.0.1:"); })) << logText();
    }
    void TearDown() override {
        // Stopped first, so that no program cycle runs while the event and the shutdown take the
        // runtime down; the fault text is read after that.
        task.stop();
        EXPECT_EQ(task.fault(), "");
        runtime.fireEvent(standin::kDeleteApplication); // closes every socket
        runtime.shutDown();
    }

    bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }
    std::string logText() {
        std::lock_guard lock(logMutex);
        return log;
    }

    // A client connected to the server, sending without delay.
    stcp::UniqueFd client() {
        stcp::UniqueFd fd = connectTo("127.0.0.1", port);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(fd);
        // Without this, Nagle's algorithm could hold back small sends and join them, and the tests
        // that cut requests into pieces depend on the pieces leaving separately.
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

    // Members are destroyed in reverse order, so `program`, constructed with the runtime and the
    // memory, goes before both.
    standin::Runtime runtime;
    std::uint16_t port = freePort();
    standin::InstanceMemory memory{demo::ModbusServerProgram::memoryNeeded()};
    std::optional<demo::ModbusServerProgram> program;
    standin::PlcTask task{"modbus", std::chrono::milliseconds(1)};
    std::mutex logMutex;
    std::string log;
};

} // namespace

TEST_F(ModbusExample, AnswersRequestsAndKeepsTheRegisters) {
    // The rows share one connection and one set of registers, so their order matters: the read of
    // 4 to 6 finds the 0x1234 written to 5. Registers run from 0 to 15, so 7 from 10 would reach
    // 16 and gets code 2.
    auto fd = client();
    const struct {
        const char* name;
        std::string request;
        std::string answer;
    } exchanges[] = {
        {"write register 5", writeRegister(1, 5, 0x1234), writeRegister(1, 5, 0x1234)},
        {"write register 15", writeRegister(2, 15, 0xBEEF), writeRegister(2, 15, 0xBEEF)},
        {"read 3 from 4", readRegisters(3, 4, 3), registers(3, {0, 0x1234, 0})},
        {"read the last", readRegisters(4, 15, 1), registers(4, {0xBEEF})},
        {"an unknown function", modbusRequest(5, 4, 0, 1), exception(5, 4, 1)},
        {"past the registers", readRegisters(6, 10, 7), exception(6, 3, 2)},
        {"a write past the registers", writeRegister(7, 16, 1), exception(7, 6, 2)},
        {"no register", readRegisters(8, 0, 0), exception(8, 3, 3)},
        {"a request with a byte too many", bytes({0, 9, 0, 0, 0, 7, 1, 3, 0, 0, 0, 1, 0xFF}),
         exception(9, 3, 3)},
    };
    for (const auto& x : exchanges) {
        SCOPED_TRACE(x.name);
        ASSERT_TRUE(sendText(fd.get(), x.request));
        // Reads exactly the expected size; surplus bytes would stay queued and spoil the next row.
        EXPECT_EQ(readBytes(fd.get(), x.answer.size()), x.answer) << logText();
    }
}

// However the requests come — a byte at a time, several in one piece, cut in
// the middle of a header — each is answered once, in order.
TEST_F(ModbusExample, EveryRequestIsWholeHoweverItsBytesArrive) {
    auto fd = client();
    const std::string first = writeRegister(0x0101, 0, 7);
    for (char c : first) {
        ASSERT_TRUE(sendText(fd.get(), std::string(1, c)));
    }
    EXPECT_EQ(readBytes(fd.get(), first.size()), first);

    // Each request is 12 bytes, so the cut at 17 falls 5 bytes into the second one, between the
    // two bytes of its length field. Distinct transaction numbers reveal a lost, repeated or
    // reordered answer.
    std::string three =
        readRegisters(0x0102, 0, 1) + writeRegister(0x0103, 1, 8) + readRegisters(0x0104, 0, 2);
    ASSERT_TRUE(sendText(fd.get(), three.substr(0, 17)));
    ASSERT_TRUE(sendText(fd.get(), three.substr(17)));
    const std::string answers =
        registers(0x0102, {7}) + writeRegister(0x0103, 1, 8) + registers(0x0104, {7, 8});
    EXPECT_EQ(readBytes(fd.get(), answers.size()), answers) << logText();
}

// A message longer than Modbus allows is skipped by the receive block; the
// request after it is answered, and nothing else.
TEST_F(ModbusExample, ARequestTooLongIsSkippedAndTheNextIsAnswered) {
    auto fd = client();
    // 0x012C is 300 and counts the unit and function bytes already in this piece, hence 300 - 2
    // filler bytes below.
    std::string tooLong = bytes({0, 0x20, 0, 0, 0x01, 0x2C, 1, 16}); // 6 + 300 bytes
    tooLong += std::string(300 - 2, '\x55');
    ASSERT_TRUE(sendText(fd.get(), tooLong + readRegisters(0x21, 0, 1)));
    // The first 11 bytes to arrive must carry transaction 0x21, which shows that the long message
    // got no answer of its own.
    EXPECT_EQ(readBytes(fd.get(), 11), registers(0x21, {0})) << logText();
    EXPECT_TRUE(waitUntil([&] { return logged("bytes was skipped"); })) << logText();
}

// Peers are served side by side, each with its own stream.
TEST_F(ModbusExample, PeersAreServedSideBySide) {
    auto a = client();
    auto b = client();
    const std::string fromA = writeRegister(0x0A01, 2, 0xAAAA);
    const std::string fromB = writeRegister(0x0B01, 3, 0xBBBB);
    // Leaves A's request unfinished inside its header while B is served in full; A's 5 bytes must
    // be kept until the rest follows.
    ASSERT_TRUE(sendText(a.get(), fromA.substr(0, 5)));
    ASSERT_TRUE(sendText(b.get(), fromB));
    EXPECT_EQ(readBytes(b.get(), fromB.size()), fromB);
    ASSERT_TRUE(sendText(a.get(), fromA.substr(5)));
    EXPECT_EQ(readBytes(a.get(), fromA.size()), fromA);
    // B reads back both writes: streams are separate per peer, but the registers are common to
    // them.
    ASSERT_TRUE(sendText(b.get(), readRegisters(0x0B02, 2, 2)));
    EXPECT_EQ(readBytes(b.get(), 13), registers(0x0B02, {0xAAAA, 0xBBBB})) << logText();
}
