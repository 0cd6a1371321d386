// The UDP example programs (libTolvex/plc/examples/UdpEcho.st,
// MulticastAnnouncer.st, MulticastListener.st), as transcribed onto the
// runtime stand-in (libTolvex/demo/), run by PLC tasks of the stand-in with
// the real component, in a network namespace of this program's own whose
// loopback carries the multicast groups. Plain sockets talk to them.
#include "instance_memory.h"
#include "multicast_announcer_program.h"
#include "multicast_listener_program.h"
#include "plc_task.h"
#include "runtime.h"
#include "testNamespace.h"
#include "udpPeer.h"
#include "udp_echo_program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testing::IsEmpty;

namespace {

constexpr std::uint16_t kEchoPort = 5001;

class UdpExamples : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
    }
    // As a runtime deletes an application before it frees its memory: the
    // operations still running end before the memory goes. Called with the
    // tasks stopped.
    void deleteApplication() { runtime.fireEvent(standin::kDeleteApplication); }
    void TearDown() override { EXPECT_THAT(runtime.faults(), IsEmpty()); }

    standin::Runtime runtime;
};

// One downloaded application running the echo program on its own task.
struct EchoApplication {
    standin::InstanceMemory memory{demo::UdpEchoProgram::memoryNeeded()};
    standin::PlcTask task{"echo", 1ms};
    std::optional<demo::UdpEchoProgram> program;
    standin::Runtime& runtime;

    explicit EchoApplication(standin::Runtime& r) : runtime(r) {
        program.emplace(runtime, memory, "0.0.0.0", kEchoPort);
        task.setProgram([this] { program->cycle(); });
        task.start();
    }
    // A deletion of the application before its memory goes.
    ~EchoApplication() {
        task.stop();
        runtime.fireEvent(standin::kDeleteApplication);
    }
    template <class F> auto read(F f) {
        return task.sync([&] { return f(*program); });
    }
};

// The echo of `bytes` from the echo program, or nothing within the limit.
std::optional<std::string> echo(udppeer::Peer& peer, const std::string& bytes) {
    if (!peer.sendTo("127.0.0.1", kEchoPort, bytes))
        return std::nullopt;
    const auto answer = peer.receive(10s);
    if (!answer)
        return std::nullopt;
    EXPECT_EQ(answer->fromIp, "127.0.0.1");
    EXPECT_EQ(answer->fromPort, kEchoPort);
    return answer->bytes;
}

} // namespace

TEST_F(UdpExamples, TheEchoAnswersEveryDatagramAndSurvivesApplicationEvents) {
    auto app = std::make_unique<EchoApplication>(runtime);
    udppeer::Peer peer;
    ASSERT_TRUE(app->task.waitUntil([&] { return app->program->created() == 1; }, 10s));
    EXPECT_EQ(echo(peer, "hello"), "hello");
    EXPECT_EQ(echo(peer, ""), "") << "an empty datagram is answered with an empty one";
    const std::string frame(demo::UdpEchoProgram::kBufferSize, 'f');
    EXPECT_EQ(echo(peer, frame), frame);
    // Too large for its buffer: not answered, counted; the next is answered.
    ASSERT_TRUE(peer.sendTo("127.0.0.1", kEchoPort, std::string(2000, 'L')));
    EXPECT_EQ(echo(peer, "after"), "after");
    EXPECT_EQ(app->read([](auto& p) { return p.tooLarge(); }), 1u);
    EXPECT_EQ(app->read([](auto& p) { return p.echoed(); }), 4u);

    // An online change closes the socket but keeps the program's variables:
    // the program opens its socket again by itself.
    runtime.fireEvent(standin::kPrepareOnlineChange);
    runtime.fireEvent(standin::kOnlineChangeDone);
    ASSERT_TRUE(app->task.waitUntil([&] { return app->program->created() == 2; }, 10s));
    EXPECT_EQ(echo(peer, "again"), "again");

    // A download: the task stops, the component closes every socket, and a new
    // application starts from its initial values.
    app->task.stop();
    runtime.fireEvent(standin::kPrepareDownload);
    runtime.fireEvent(standin::kDownloadDone);
    app.reset();
    app = std::make_unique<EchoApplication>(runtime);
    ASSERT_TRUE(app->task.waitUntil([&] { return app->program->created() == 1; }, 10s));
    EXPECT_EQ(echo(peer, "new"), "new");
}

// An announcement one program sends to a multicast group is heard by a second
// program on its own task.
TEST_F(UdpExamples, AnAnnouncementIsHeardByASecondProgram) {
    demo::MulticastAnnouncerProgram::Settings settings;
    settings.interval = 100ms;
    standin::InstanceMemory memory(demo::MulticastAnnouncerProgram::memoryNeeded() +
                                   demo::MulticastListenerProgram::memoryNeeded());
    demo::MulticastListenerProgram listener(runtime, memory, settings.group, settings.port, "");
    demo::MulticastAnnouncerProgram announcer(runtime, memory, settings);
    standin::PlcTask listening("listener", 1ms), announcing("announcer", 1ms);
    listening.setProgram([&] { listener.cycle(); });
    announcing.setProgram([&] { announcer.cycle(); });
    listening.start();
    announcing.start();

    EXPECT_TRUE(listening.waitUntil([&] { return listener.heard() >= 3; }, 20s));
    EXPECT_EQ(listening.sync([&] { return listener.last(); }), "station 7 ready");
    EXPECT_EQ(listening.sync([&] { return listener.from(); }), "127.0.0.1");

    // Both open their sockets again after an online change and go on.
    const std::uint32_t before = listening.sync([&] { return listener.heard(); });
    runtime.fireEvent(standin::kPrepareOnlineChange);
    runtime.fireEvent(standin::kOnlineChangeDone);
    EXPECT_TRUE(listening.waitUntil([&] { return listener.heard() >= before + 3; }, 20s));
    announcing.stop();
    listening.stop();
    deleteApplication();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Groups on loopback, sent from 127.0.0.1.
    if (!testns::enterLoopback() || !testns::shell("ip route add 224.0.0.0/4 dev lo src 127.0.0.1"))
        return 1;
    return RUN_ALL_TESTS();
}
