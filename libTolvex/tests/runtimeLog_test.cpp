// The component's lines in the runtime's log, through the stand-in runtime with
// the real library: what is written, by which thread, and how often.
#include "base/runtimeLog.h"
#include "instance_memory.h"
#include "loopback_peer.h"
#include "plc_task.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>

using namespace std::chrono_literals;
using standin::EventId;
using standin::LogEntry;
using standin::Runtime;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr std::uint32_t kWarning = 2;
constexpr std::uint32_t kComponent = 0x17D22002;
// The info number of each kind of line.
constexpr std::uint32_t kPortTaken = 1;
constexpr std::uint32_t kPeerLost = 2;
constexpr std::uint32_t kEventOrder = 4;

std::vector<LogEntry> linesOf(const Runtime& runtime, std::uint32_t info) {
    std::vector<LogEntry> lines;
    for (const LogEntry& entry : runtime.logEntries())
        if (entry.info == info)
            lines.push_back(entry);
    return lines;
}

std::vector<std::string> textsOf(const std::vector<LogEntry>& lines) {
    std::vector<std::string> texts;
    for (const LogEntry& line : lines)
        texts.push_back(line.text);
    return texts;
}

class RuntimeLog : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
        task.setProgram([this] {
            for (auto& step : program)
                step();
        });
    }
    void TearDown() override {
        task.stop();
        EXPECT_THAT(runtime.faults(), IsEmpty());
    }

    // Runs one operation of `inst` (its inputs set) to its end on the task.
    template <class Inst> void run(Inst* inst) {
        task.sync([&] { inst->xExecute = 1; });
        ASSERT_TRUE(task.waitUntil([&] { return !standin::isBusy(inst->xBusy); }, 10s));
        task.sync([&] { inst->xExecute = 0; });
        task.sync([] {}); // one call with xExecute FALSE
    }
    std::thread::id taskThread() {
        return task.sync([] { return std::this_thread::get_id(); });
    }

    Runtime runtime;
    standin::InstanceMemory memory{4096};
    standin::PlcTask task{"log", 1ms};
    std::vector<std::function<void()>> program; // set before the task starts
};

} // namespace

// A listen on a taken port is logged from the worker, five times per ten
// seconds at most; the next line after that says how many were held back.
TEST_F(RuntimeLog, ListenOnATakenPortIsRateLimited) {
    auto listen = runtime.block<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    ASSERT_TRUE(listen);
    auto* l = memory.allocate<tagfb_socketlisten_struct>();
    loopback::Listener taken;
    std::strcpy(l->sIPAddress, "127.0.0.1");
    l->udiPort = taken.port();
    program.push_back([listen, l] { listen(l); }); // by value: the task outlives this body
    task.start();
    const auto plcThread = taskThread();

    for (int i = 0; i < 12; ++i)
        run(l);
    EXPECT_EQ(l->xError, 1);
    const std::string line = "listen on 127.0.0.1:" + std::to_string(taken.port()) +
                             " failed: the address and port are taken";
    auto lines = linesOf(runtime, kPortTaken);
    ASSERT_EQ(lines.size(), 5u) << "12 failures, at most 5 lines per window";
    for (const LogEntry& entry : lines) {
        EXPECT_EQ(entry.text, line);
        EXPECT_EQ(entry.logClass, kWarning);
        EXPECT_EQ(entry.component, kComponent);
        EXPECT_NE(entry.thread, plcThread) << "written from the PLC task's entry call";
    }

    // After the window, the held-back count comes first.
    std::this_thread::sleep_for(stcp::runtimelog::RateLimit::kWindow + 200ms);
    run(l);
    lines = linesOf(runtime, kPortTaken);
    EXPECT_THAT(textsOf(lines),
                ElementsAre(line, line, line, line, line, "7 similar lines suppressed", line));
}

TEST_F(RuntimeLog, AResetByThePeerIsLogged) {
    auto connect = runtime.block<tagfb_socketconnect_main_struct>("fb_socketconnect__main");
    auto receive = runtime.block<tagfb_socketreceive_main_struct>("fb_socketreceive__main");
    ASSERT_TRUE(connect && receive);
    auto* c = memory.allocate<tagfb_socketconnect_struct>();
    auto* r = memory.allocate<tagfb_socketreceive_struct>();
    auto* buffer = memory.allocate<unsigned char>(16);
    loopback::Listener server;
    std::strcpy(c->sIPAddress, "127.0.0.1");
    c->udiPort = server.port();
    c->udiTimeout = 2000;
    program.push_back([connect, c] { connect(c); }); // by value: the task outlives this body
    program.push_back([receive, r] { receive(r); });
    task.start();
    const auto plcThread = taskThread();

    run(c);
    ASSERT_EQ(c->xError, 0);
    {
        loopback::Socket peer = server.accept(5s);
        ASSERT_TRUE(peer.valid());
        const linger reset{1, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    task.sync([&] {
        r->hSocket = c->hSocket;
        r->pBuffer = buffer;
        r->udiLength = 16;
        r->udiTimeout = 2000;
    });
    run(r);
    EXPECT_EQ(r->udiErrorID, 3u);
    const auto lines = linesOf(runtime, kPeerLost);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "connection with 127.0.0.1:" + std::to_string(server.port()) +
                                 " reset by the peer (errno 104)");
    EXPECT_EQ(lines[0].logClass, kWarning);
    EXPECT_NE(lines[0].thread, plcThread);
}

// Each "prepare" event is followed by its own "done"; anything else is logged.
TEST(RuntimeLogEvents, AnUnexpectedOrderOfApplicationEventsIsLogged) {
    struct Case {
        const char* name;
        std::vector<EventId> events;
        std::vector<std::string> lines;
    } cases[] = {
        {"download", {standin::kPrepareDownload, standin::kDownloadDone}, {}},
        {"online change", {standin::kPrepareOnlineChange, standin::kOnlineChangeDone}, {}},
        {"reset, then deletion",
         {standin::kPrepareReset, standin::kResetDone, standin::kDeleteApplication},
         {}},
        {"done without prepare",
         {standin::kDownloadDone},
         {"application event 0x1000A came without 0x10009 before it"}},
        {"another done",
         {standin::kPrepareOnlineChange, standin::kDownloadDone},
         {"application event 0x1000A came without 0x10009 before it"}},
        {"prepare while another is open",
         {standin::kPrepareOnlineChange, standin::kPrepareDownload, standin::kDownloadDone},
         {"application event 0x10009 came while 0x10007 had not ended"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime runtime; // a fresh copy of the component for each order
        std::string error;
        ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
        for (EventId event : c.events)
            ASSERT_EQ(runtime.fireEvent(event), 1u);
        const auto lines = linesOf(runtime, kEventOrder);
        EXPECT_EQ(textsOf(lines), c.lines);
        for (const LogEntry& line : lines)
            EXPECT_EQ(line.logClass, kWarning);
        EXPECT_EQ(runtime.shutDown(), 0u);
    }
}

// A runtime without LogAdd still runs the component; nothing is written.
TEST(RuntimeLogEvents, WithoutLogAddNothingIsWritten) {
    Runtime runtime;
    runtime.failLookup("LogAdd");
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);
    ASSERT_EQ(runtime.fireEvent(standin::kDownloadDone), 1u);
    EXPECT_THAT(runtime.logEntries(), IsEmpty());
    EXPECT_THAT(runtime.faults(), IsEmpty());
}

// The limit on its own, on a clock of the test's own.
TEST(RateLimit, FiveLinesPerKindPerWindowThenTheCountHeldBack) {
    using stcp::runtimelog::Kind;
    using stcp::runtimelog::RateLimit;
    RateLimit limit;
    const auto t0 = RateLimit::Clock::time_point{} + 1h;
    std::uint32_t held = 99;
    struct Step {
        Kind kind;
        std::chrono::milliseconds at;
        bool written;
        std::uint32_t held;
    } steps[] = {
        {Kind::PeerLost, 0ms, true, 0},      {Kind::PeerLost, 1ms, true, 0},
        {Kind::PeerLost, 2ms, true, 0},      {Kind::PeerLost, 3ms, true, 0},
        {Kind::PeerLost, 4ms, true, 0},      {Kind::PeerLost, 5ms, false, 0},
        {Kind::PeerLost, 9999ms, false, 0},  {Kind::PortTaken, 9999ms, true, 0}, // its own count
        {Kind::PeerLost, 10000ms, true, 2},  {Kind::PeerLost, 10001ms, true, 0},
        {Kind::PortTaken, 10001ms, true, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at.count());
        EXPECT_EQ(limit.admit(s.kind, t0 + s.at, &held), s.written);
        EXPECT_EQ(held, s.held);
    }
}
