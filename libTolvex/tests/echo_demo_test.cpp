// Runs the echo-server demo as a user would and talks to it with plain TCP
// clients: echo for several peers at once, an application download that
// closes every socket and starts the program again, and a clean stop.
#include "loopback_peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts the demo as a child process for each case, drives it with typed keys and signals, and
// judges it from two sides: what plain TCP clients on the loopback address receive and what the
// program prints. DemoProcess owns the child, the pipes and a reader thread; that thread gathers
// the output in one text under a mutex and wakes the tests waiting for a message. A test that
// talks to the demo waits for its listening message before it connects, since a connect made
// earlier could be refused. After asking the demo to stop, it takes the exit status.
extern char** environ;

using namespace std::chrono_literals;
using loopback::Socket;

namespace {

// The demo as a child process with its stdin and stdout on pipes.
class DemoProcess {
public:
    explicit DemoProcess(std::vector<std::string> args,
                         const std::string& program = ECHO_DEMO_PATH) {
        int in[2], out[2];
        // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by adddup2
        // below lose the flag and stay open there. Without it the child would hold the write end
        // of its own stdin and never see end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Both streams share one pipe, so a message is found whichever of the two the demo prints
        // it on.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        // The pointers refer into the strings of `args`, which must therefore stay unchanged until
        // the spawn has returned.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself, so `rc` is tested rather than errno.
        int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start the demo");
        }
        // The reader takes over out[0] and closes it at end of file. That end comes only because
        // this process has closed its own out[1] above; with that copy open, the read would block
        // after the child's exit and the join in the destructor would hang.
        reader_ = std::thread([this, fd = out[0]] { read(fd); });
    }

    ~DemoProcess() {
        // Killing comes before joining, because the reader ends only when the child's end of the
        // pipe is closed. A child already reaped by exitStatus is left alone: its process number
        // may belong to another process by now.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        closeStdin();
        if (reader_.joinable())
            reader_.join();
    }

    // Waits until `count` lines of the output contain `text`.
    bool waitForLines(const std::string& text, int count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // The count runs over everything printed since the start, so text that arrived before this
        // call counts too, and waiting for a second start means asking for 2.
        return changed_.wait_for(lock, limit, [&] { return countLocked(text) >= count; });
    }

    // Waits until a line contains one of `texts`.
    bool waitForAnyOf(const std::vector<std::string>& texts, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& text : texts)
                if (countLocked(text) > 0)
                    return true;
            return false;
        });
    }

    std::string output() {
        // The reader may be appending at this moment, so a copy is taken under the lock.
        std::lock_guard lock(mutex_);
        return text_;
    }

    void type(const std::string& keys) {
        if (::write(stdin_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot type into the demo");
    }
    void signal(int number) { ::kill(pid_, number); }
    void closeStdin() {
        if (stdin_ >= 0)
            ::close(stdin_);
        // Marks the pipe as closed, so that a further call does nothing instead of closing a
        // number that may have been reused.
        stdin_ = -1;
    }

    // The exit status, or -1 when it did not end within `limit`.
    int exitStatus(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child still runs, which leads to another
            // look 10 ms later. A child that outlives the limit is left running for the destructor
            // to kill.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // An end by signal is reported as shells do: SIGKILL, number 9, gives 137, which
                // no test here takes for a clean stop.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    void read(int fd) {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Locked only once the bytes are there; holding the lock during the blocking read
            // would shut out the waiting tests.
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        ::close(fd);
    }

    // The caller holds mutex_. The search resumes behind each match, so matches do not overlap:
    // "aa" is found twice in "aaaa".
    int countLocked(const std::string& text) const {
        int count = 0;
        for (std::size_t at = text_.find(text); at != std::string::npos;
             at = text_.find(text, at + text.size()))
            ++count;
        return count;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::thread reader_;
};

// Bytes 1..255 in a random order: no NUL, which the demo cannot tell from
// the rest of its cleared buffer.
std::string noisyBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(count, '\0');
    // The remainder is 0 to 254, so adding 1 gives 1 to 255. The same seed gives the same bytes in
    // every run.
    for (char& c : data)
        c = static_cast<char>(1 + random() % 255);
    return data;
}

void expectEcho(Socket& peer, const std::string& data, const std::string& who) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(peer.sendAll(data)) << who;
    EXPECT_EQ(peer.receive(data.size(), 10000ms), data) << who;
}

// An application download or reset: either closes every socket and starts the
// program's variables again.
struct Restart {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    void (*trigger)(DemoProcess&);
};

class EchoDemo : public testing::TestWithParam<Restart> {};

} // namespace

TEST_P(EchoDemo, EchoesForSeveralPeersAndStartsAgainAfterADownloadOrReset) {
    const std::uint16_t port = loopback::freePort();
    DemoProcess demo({std::to_string(port), "--component", TOLVEX_LIBRARY_PATH});
    const std::string listening = "listening on 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(demo.waitForLines(listening, 1, 20s)) << demo.output();

    Socket first = loopback::connectTo(port, 5000ms);
    Socket second = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(first.valid() && second.valid());
    expectEcho(first, "hello from the first peer\n", "first");
    expectEcho(second, "hello from the second peer\n", "second");
    expectEcho(first, noisyBytes(5000, 1), "first, 5000 bytes in several receives");
    expectEcho(second, "\xE4\xBD\xA0\xE5\xA5\xBD\r\n", "second, UTF-8 text");

    GetParam().trigger(demo);
    EXPECT_TRUE(first.closedByPeer(10000ms)) << "a download or reset closes every connection";
    EXPECT_TRUE(second.closedByPeer(10000ms));
    // The first listening message is still in the collected output, so only a second one satisfies
    // the count of 2.
    ASSERT_TRUE(demo.waitForLines(listening, 2, 20s))
        << "the program starts again on the same port\n"
        << demo.output();

    Socket third = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(third.valid());
    expectEcho(third, "talking again\n", "after the download or reset");

    demo.signal(SIGTERM);
    EXPECT_EQ(demo.exitStatus(20s), 0) << demo.output();
    // Waits even though the process has ended, because the reader thread may not have taken the
    // last bytes from the pipe yet.
    EXPECT_TRUE(demo.waitForLines("stopped", 1, 5s));
    EXPECT_TRUE(third.closedByPeer(10000ms));
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, EchoDemo,
    testing::Values(Restart{"SIGUSR1", [](DemoProcess& d) { d.signal(SIGUSR1); }},
                    Restart{"SIGHUP", [](DemoProcess& d) { d.signal(SIGHUP); }},
                    Restart{"Enter", [](DemoProcess& d) { d.type("\n"); }},
                    Restart{"ResetKey", [](DemoProcess& d) { d.type("r\n"); }},
                    Restart{"ResetSIGUSR2", [](DemoProcess& d) { d.signal(SIGUSR2); }}),
    [](const testing::TestParamInfo<Restart>& restart) { return std::string(restart.param.name); });

// An online change closes every socket but keeps the program's variables: the
// program finds its server gone only by listening again, which it does every
// 5 s, and then serves again on the same port.
TEST(EchoDemoOnlineChange, ListensAgainOnItsOwnAfterAnOnlineChange) {
    const std::uint16_t port = loopback::freePort();
    DemoProcess demo({std::to_string(port), "--component", TOLVEX_LIBRARY_PATH});
    const std::string listening = "listening on 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(demo.waitForLines(listening, 1, 20s)) << demo.output();
    Socket first = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(first.valid());
    expectEcho(first, "before\n", "before the online change");

    demo.type("o\n");
    EXPECT_TRUE(first.closedByPeer(10000ms)) << "an online change closes every connection";
    // The added word tells this message from the one at the start, so a count of 1 is enough here.
    ASSERT_TRUE(demo.waitForLines(listening + " again", 1, 30s)) << demo.output();
    EXPECT_TRUE(
        demo.waitForAnyOf({"connection closed, slot free", "the connection was gone already"}, 10s))
        << "the slot of the closed connection is free again\n"
        << demo.output();
    Socket second = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(second.valid()) << demo.output();
    expectEcho(second, "after\n", "after the online change");
    demo.type("q\n");
    EXPECT_EQ(demo.exitStatus(20s), 0) << demo.output();
}

TEST(EchoDemoPeers, APeerBeyondTheSlotsIsTurnedAwayAndTheOthersStay) {
    const std::uint16_t port = loopback::freePort();
    DemoProcess demo({std::to_string(port), "--component", TOLVEX_LIBRARY_PATH});
    ASSERT_TRUE(demo.waitForLines("listening on", 1, 20s)) << demo.output();

    std::vector<Socket> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(loopback::connectTo(port, 5000ms));
        ASSERT_TRUE(peers.back().valid());
        // Waiting for the slot message after each connect makes sure all eight peers hold a slot
        // before the ninth arrives.
        ASSERT_TRUE(demo.waitForLines("connected (slot", i + 1, 20s)) << demo.output();
    }
    // The connect itself is expected to succeed; being turned away shows only as the connection
    // closing afterwards.
    Socket extra = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(extra.valid());
    EXPECT_TRUE(extra.closedByPeer(10000ms)) << demo.output();
    // Each peer sends a text of its own, so an answer delivered to the wrong peer would be
    // noticed.
    for (int i = 0; i < 8; ++i)
        expectEcho(peers[i], "peer " + std::to_string(i) + "\n", "peer " + std::to_string(i));

    peers[3].close();
    // Connecting before the slot is reported free could get the late peer turned away like the
    // extra one.
    ASSERT_TRUE(demo.waitForLines("slot free", 1, 20s)) << demo.output();
    Socket late = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(late.valid());
    expectEcho(late, "a slot was free again\n", "late");

    demo.type("q\n");
    EXPECT_EQ(demo.exitStatus(20s), 0) << demo.output();
}

TEST(EchoDemoUsage, RefusesABadCommandLine) {
    // The ports lie just outside 1 to 65535, carry a trailing letter or are negative; the last two
    // cases have a valid port but an unknown option or an option without its value.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"0"}, {"65536"}, {"5x"}, {"-1"}, {"5000", "--bogus"}, {"5000", "--component"},
    };
    for (const auto& args : cases) {
        DemoProcess demo(args);
        EXPECT_EQ(demo.exitStatus(20s), 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_TRUE(demo.waitForLines("usage:", 1, 5s));
    }
}

// Without --component the demo loads the component from where it is installed
// beside it, or in the build tree from one directory above it; nothing of the
// build tree is compiled in as an absolute path.
TEST(EchoDemoComponent, LoadsTheComponentBesideItselfByDefault) {
    const std::uint16_t port = loopback::freePort();
    DemoProcess demo({std::to_string(port)});
    // Resolves symbolic links and ".." parts, as the demo is expected to print the path in that
    // form.
    const std::string expected = std::filesystem::canonical(TOLVEX_LIBRARY_PATH).string();
    ASSERT_TRUE(demo.waitForLines("component " + expected + " loaded", 1, 20s)) << demo.output();
    ASSERT_TRUE(demo.waitForLines("listening on", 1, 20s)) << demo.output();
    Socket peer = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(peer.valid());
    expectEcho(peer, "found by default\n", "default component");
    demo.signal(SIGTERM);
    EXPECT_EQ(demo.exitStatus(20s), 0) << demo.output();
}

TEST(EchoDemoComponent, NamesTheInstalledPlaceWhenNoComponentIsFound) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/tolvex-demo-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    const std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directory(bin);
    const std::filesystem::path copy = bin / "tolvex_echo_demo";
    std::filesystem::copy_file(ECHO_DEMO_PATH, copy);
    {
        // The inner block ends the demo's life before the directory holding its program is
        // removed.
        DemoProcess demo({"5000"}, copy.string());
        EXPECT_EQ(demo.exitStatus(20s), 1) << demo.output();
        // lexically_normal folds ".." in the text alone, turning bin/../lib into lib. canonical
        // would fail here, as the component does not exist at that place.
        const std::string installed =
            (bin / TOLVEX_COMPONENT_FROM_INSTALLED_BIN).lexically_normal().string();
        EXPECT_TRUE(demo.waitForLines("cannot open " + installed, 1, 5s)) << demo.output();
    }
    std::filesystem::remove_all(dir);
}
