// Whole-system stress of the component: the stand-in runtime loads it and runs
// PLC tasks whose client sessions connect, send, receive and close against
// echo servers on 127.0.0.1, and whose UDP sessions send numbered datagrams to
// a UDP echo server and check each echo, while the application is downloaded
// again and again. It reports figures and fails on a mismatched echo byte, a late access
// into the memory of a replaced application, a descriptor left open, a task
// fault or a run that made no progress. Data races and memory errors are the
// sanitizers' to report (scripts/stress-tolvex.sh runs it under both).
//
//   tolvex_stress [--seconds N] [--tasks N] [--sessions N] [--download-ms N]
//                 [--echo-servers N] [--cycle-us N] [--udp-sessions N] [--component PATH]
//                 [--framed-sessions N] [--tls-sessions N]
//
// Each task also runs framed sessions (framedProgram.h): messages echoed back
// and taken whole by framed receives, too long ones skipped; and TLS sessions
// (tlsProgram.h) against a TLS echo server, its certificate checked, made
// again after every download (which forgets the TLS contexts).
#include "applicationMemory.h"
#include "clientProgram.h"
#include "echoServer.h"
#include "framedProgram.h"
#include "plc_task.h"
#include "runtime.h"
#include "tlsEchoServer.h"
#include "tlsPki.h"
#include "tlsProgram.h"
#include "udpEchoServer.h"
#include "udpProgram.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Without arguments the run has 8 tasks with 50 client, 10 UDP, 4 framed and 2 TLS sessions each,
// so 400 client, 80 UDP, 32 framed and 16 TLS sessions in all.
struct Options {
    int seconds = 30;
    int tasks = 8;
    int sessions = 50;
    // Time from one download to the next. A value as long as the run or longer leaves no room for
    // a download, and the run then fails with "no download happened".
    int downloadMs = 1000;
    int echoServers = 4;
    int cycleUs = 1000;
    int udpSessions = 10; // per task
    std::string component = TOLVEX_COMPONENT_PATH;
    int framedSessions = 4; // per task
    int tlsSessions = 2;    // per task
};

// Returns 2 as the exit code, so that a script can tell a bad command line from a failed run (1)
// and from a run that hung (4).
int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--tasks N] [--sessions N] [--download-ms N]\n"
                 "          [--echo-servers N] [--cycle-us N] [--udp-sessions N]\n"
                 "          [--component PATH] [--framed-sessions N] [--tls-sessions N]\n",
                 program);
    return 2;
}

// Reads the arguments as pairs of a name and a value. A missing value, an unknown name or a bad
// number gives false; options read before that point stay changed, which does no harm because main
// then leaves through usage().
bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        // Taken before the number is parsed, since a path would fail the numeric check below.
        if (name == "--component") {
            options->component = value;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // An empty value leaves end at the terminator but parses as 0, which the lower bound
        // refuses; "12x" stops at the x. The upper bound makes the casts to int lossless and keeps
        // seconds + 120 in the watchdog from overflowing.
        if (*end != '\0' || n < 1 || n > 1000000)
            return false;
        if (name == "--seconds")
            options->seconds = static_cast<int>(n);
        else if (name == "--tasks")
            options->tasks = static_cast<int>(n);
        else if (name == "--sessions")
            options->sessions = static_cast<int>(n);
        else if (name == "--download-ms")
            options->downloadMs = static_cast<int>(n);
        else if (name == "--echo-servers")
            options->echoServers = static_cast<int>(n);
        else if (name == "--cycle-us")
            options->cycleUs = static_cast<int>(n);
        else if (name == "--udp-sessions")
            options->udpSessions = static_cast<int>(n);
        else if (name == "--framed-sessions")
            options->framedSessions = static_cast<int>(n);
        else if (name == "--tls-sessions")
            options->tlsSessions = static_cast<int>(n);
        else
            return false;
    }
    return true;
}

// Open descriptors of this process (the directory's own descriptor not counted).
int openDescriptors() {
    // Linux lists one entry per open descriptor here. A failure to open the directory gives -1,
    // which no real count can be.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    // opendir() itself holds a descriptor that appears in the listing: with 0, 1 and 2 open the
    // loop counts 4 entries, and 3 are returned.
    return count - 1;
}

// What the descriptors that are open now refer to, for a leak report.
std::string describeDescriptors() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return text;
    // The directory's own descriptor is part of this text, unlike in openDescriptors(), so both
    // the earlier and the later listing show one such extra line.
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // readlink() writes no terminator. The zeroed array and the length of one less keep the
        // last byte 0, and a longer target is cut at 255 characters.
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0)
            text += std::string("  ") + entry->d_name + " -> " + target + "\n";
    }
    ::closedir(dir);
    return text;
}

// Room for every session's sockets and the echo servers' ends of them.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Polls every 10 ms. The condition is tested before the clock, so one that already holds returns
// true without a sleep, and even a limit of zero tests it once. The condition runs on the calling
// thread.
template <class Condition> bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The trap must catch a write into a retired area, or the run could not tell
// a late write from none: checked once with a write of our own.
bool lateAccessTrapWorks() {
    // Kept to the end of the run like every retired area, so that its range,
    // listed for the trap, never names memory mapped again for something else.
    static stress::ApplicationMemory probe(1);
    // One byte is enough: the probe needs an address inside an area that is then retired, just as
    // a replaced application's memory is.
    auto* byte = probe.allocate<std::uint8_t>();
    probe.retire();
    *static_cast<volatile std::uint8_t*>(byte) = 1;
    const stress::LateAccesses caught = stress::lateAccesses();
    // Both means of detection must agree on the single write: the trap's count and the comparison
    // of the area's bytes. A read reported here would mean that the trap confuses the two kinds of
    // access, which the final report keeps apart.
    const bool works = caught.writes == 1 && caught.reads == 0 && probe.changedBytes() == 1;
    // The probe's own write must not stay in the counts, or the check of late.writes at the end
    // would fail the run.
    stress::resetLateAccesses();
    return works;
}

// Takes its own copy because it sorts. p runs from 0 to 1 and the index is rounded down: of 10
// values, p = 0.5 gives 4.5 and so the fifth smallest, and p = 1 gives index 9, the largest. No
// values give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// One downloaded application: its memory and one program per task.
struct Application {
    // Declared first and so destroyed last: the programs below keep pointers to records allocated
    // in this area.
    std::unique_ptr<stress::ApplicationMemory> memory;
    // In this vector and the three below, the index is the task's index.
    std::vector<std::unique_ptr<stress::ClientProgram>> programs;
    std::vector<std::unique_ptr<stress::UdpProgram>> udpPrograms;
    std::vector<std::unique_ptr<stress::FramedProgram>> framed;
    std::vector<std::unique_ptr<stress::TlsProgram>> tls;
};

void printBlock(const char* name, const stress::BlockFigures& f) {
    std::printf("  %-9s %11llu %10llu", name, static_cast<unsigned long long>(f.completed),
                static_cast<unsigned long long>(f.failed()));
    // The index is the udiErrorID itself. Codes that did not occur are left out, which keeps each
    // block to one line.
    for (std::size_t code = 0; code < f.failedWith.size(); ++code)
        if (f.failedWith[code] != 0)
            std::printf("   %zu: %llu", code, static_cast<unsigned long long>(f.failedWith[code]));
    std::printf("\n");
}

} // namespace

// Sets up the component, the echo servers and the tasks, replaces the application until the time
// is up, then drains, counts and judges. The exit code is 0 for a clean run, 1 for a failed setup
// or any problem found, 2 for bad arguments and 4 for a hang.
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options))
        return usage(argv[0]);
    // Taken before the setup, so loading the component and making the certificates use up part of
    // the run's seconds.
    const auto started = Clock::now();
    raiseDescriptorLimit();

    // A run that hangs is a failure too: it ends itself well after its length.
    std::thread([limit = std::chrono::seconds(options.seconds + 120)] {
        // The detached thread holds a copy of the limit and touches nothing of main's, so it does
        // not matter that main may return first. A run of 30 s is aborted after 150 s.
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "tolvex_stress: the run did not end in time; aborting\n");
        // _Exit() neither flushes the stdio buffers nor runs destructors, which could wait for the
        // very threads that hang. So the report printed so far is flushed by hand.
        std::fflush(stdout);
        std::_Exit(4);
    }).detach();

    // Must come before the probe, whose write goes into retired memory on purpose.
    stress::installLateAccessTrap();
    if (!lateAccessTrapWorks()) {
        std::fprintf(stderr, "tolvex_stress: the late-access trap does not catch writes here\n");
        return 1;
    }

    // Declared ahead of the tasks and the application, and therefore destroyed after them: their
    // programs call blocks that were looked up through it.
    standin::Runtime runtime;
    std::string error;
    if (!runtime.load(options.component, &error)) {
        std::fprintf(stderr, "tolvex_stress: %s\n", error.c_str());
        return 1;
    }
    // The component is started before any block is looked up or any event is fired.
    if (standin::RtsResult r = runtime.startUp(); r != standin::kResultOk) {
        std::fprintf(stderr, "tolvex_stress: the component did not start (result %u)\n", r);
        return 1;
    }
    // The blocks are looked up once and handed to the programs of every later download, because a
    // download replaces the application and not the component.
    const stress::ClientProgram::Blocks blocks{
        runtime.block<tagfb_socketconnect_main_struct>("fb_socketconnect__main"),
        runtime.block<tagfb_socketsend_main_struct>("fb_socketsend__main"),
        runtime.block<tagfb_socketreceive_main_struct>("fb_socketreceive__main"),
        runtime.block<tagfb_socketclose_main_struct>("fb_socketclose__main")};
    const stress::UdpProgram::Blocks udpBlocks{
        runtime.block<tagfb_socketudpcreate_main_struct>("fb_socketudpcreate__main"),
        runtime.block<tagfb_socketudpsendto_main_struct>("fb_socketudpsendto__main"),
        runtime.block<tagfb_socketudpreceivefrom_main_struct>("fb_socketudpreceivefrom__main"),
        runtime.block<tagfb_socketudpclose_main_struct>("fb_socketudpclose__main")};
    // Checked here, before a task exists, so that a block that was not found ends the run with a
    // clear message and not inside a task's cycle.
    if (!blocks.connect || !blocks.send || !blocks.receive || !blocks.close || !udpBlocks.create ||
        !udpBlocks.sendTo || !udpBlocks.receiveFrom || !udpBlocks.close) {
        std::fprintf(stderr, "tolvex_stress: a block is not registered\n");
        return 1;
    }
    // Connect, send and close are the blocks checked above, so only the framed receive needs a
    // check of its own.
    const stress::FramedProgram::Blocks framedBlocks{
        blocks.connect, blocks.send,
        runtime.block<tagfb_socketreceiveframe_main_struct>("fb_socketreceiveframe__main"),
        blocks.close};
    if (!framedBlocks.receiveFrame) {
        std::fprintf(stderr, "tolvex_stress: fb_socketreceiveframe is not registered\n");
        return 1;
    }
    // Send and close are shared with the client sessions: on a TLS connection they get the handle
    // that the TLS connect block returned.
    const stress::TlsProgram::Blocks tlsBlocks{
        runtime.block<tagfb_sockettlscontext_main_struct>("fb_sockettlscontext__main"),
        runtime.block<tagfb_sockettlsconnect_main_struct>("fb_sockettlsconnect__main"), blocks.send,
        runtime.block<tagfb_socketreceiveex_main_struct>("fb_socketreceiveex__main"), blocks.close};
    if (!tlsBlocks.context || !tlsBlocks.connect || !tlsBlocks.receive) {
        std::fprintf(stderr, "tolvex_stress: a TLS block is not registered\n");
        return 1;
    }
    const testpki::Pki& pki = testpki::get(); // made before the descriptors are counted
    // The first download, as a runtime's first start of an application: the
    // component's engine exists from here on, with what it keeps for good.
    runtime.fireEvent(standin::kPrepareDownload);
    runtime.fireEvent(standin::kDownloadDone);
    // The baseline for the leak check. It is taken after the first download but before the echo
    // servers open their sockets, so the closing count is comparable only once those servers have
    // stopped.
    const int descriptorsBefore = openDescriptors();
    const std::string descriptorsBeforeText = describeDescriptors();
    // Starts at the baseline and is raised only when the tasks are stopped, so it is the highest
    // of those samples and not a true maximum over the run.
    int descriptorsPeak = descriptorsBefore;

    std::vector<std::unique_ptr<stress::EchoServer>> servers;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < options.echoServers; ++i) {
        // Each server is started before its port is read. The client and framed programs get the
        // whole list of ports.
        servers.push_back(std::make_unique<stress::EchoServer>());
        ports.push_back(servers.back()->port());
    }
    // All tasks share this one UDP server and the one TLS server below.
    stress::UdpEchoServer udpServer;
    stress::TlsEchoServer tlsServer(pki.server.cert, pki.server.key);

    std::printf("libTolvex whole-system stress: %d PLC tasks x %d sessions (a connect, send, "
                "receive and close instance each), %d echo servers on 127.0.0.1, %d s, an "
                "application download every %d ms, task cycle %d us\n",
                options.tasks, options.sessions, options.echoServers, options.seconds,
                options.downloadMs, options.cycleUs);
    std::printf("and %d UDP sessions per task (a create, send-to, receive-from and close instance "
                "each) against a UDP echo server on 127.0.0.1\n",
                options.udpSessions);
    std::fflush(stdout);

    // One element per task in each of these four vectors. The programs refer to their element
    // across downloads, so the figures add up over the whole run and the vectors must not be
    // resized once the first application exists.
    std::vector<stress::TaskFigures> figures(static_cast<std::size_t>(options.tasks));
    std::vector<stress::UdpFigures> udpFigures(static_cast<std::size_t>(options.tasks));
    std::vector<stress::FramedFigures> framedFigures(static_cast<std::size_t>(options.tasks));
    std::vector<stress::TlsFigures> tlsFigures(static_cast<std::size_t>(options.tasks));
    // The tasks are made once and live through all downloads; each download only gives them a new
    // program and starts them again.
    std::vector<std::unique_ptr<standin::PlcTask>> tasks;
    for (int t = 0; t < options.tasks; ++t)
        tasks.push_back(std::make_unique<standin::PlcTask>(
            "task " + std::to_string(t + 1), std::chrono::microseconds(options.cycleUs)));

    // Counts the applications built, from 1 for the first, and goes into the random seeds so that
    // each download brings different traffic.
    std::uint32_t generation = 0;
    // Builds a new application and starts its tasks. The tasks must be stopped, and the previous
    // application's memory retired, before this is called again.
    auto download = [&] {
        Application app;
        // A single area serves all tasks, so its size is the need of one task times the number of
        // tasks. The memoryNeeded() figures must cover what the programs' constructors allocate.
        app.memory = std::make_unique<stress::ApplicationMemory>(
            static_cast<std::size_t>(options.tasks) *
            (stress::ClientProgram::memoryNeeded(options.sessions) +
             stress::UdpProgram::memoryNeeded(options.udpSessions) +
             stress::FramedProgram::memoryNeeded(options.framedSessions) +
             stress::TlsProgram::memoryNeeded(options.tlsSessions)));
        ++generation;
        for (int t = 0; t < options.tasks; ++t) {
            // The offset t * sessions gives each task its own range: with 50 sessions, the third
            // task starts at 100. The seed is 131 for the first task of the first download, 138
            // for the eighth, and 262 for the first task of the second download, so up to 131
            // tasks do not share seeds with the next generation.
            app.programs.push_back(std::make_unique<stress::ClientProgram>(
                blocks, *app.memory, options.sessions, ports, t * options.sessions,
                generation * 131u + static_cast<std::uint32_t>(t),
                figures[static_cast<std::size_t>(t)]));
            stress::ClientProgram* program = app.programs.back().get();
            app.udpPrograms.push_back(std::make_unique<stress::UdpProgram>(
                udpBlocks, *app.memory, options.udpSessions, udpServer.port(),
                generation * 131u + static_cast<std::uint32_t>(t),
                udpFigures[static_cast<std::size_t>(t)]));
            stress::UdpProgram* udp = app.udpPrograms.back().get();
            app.framed.push_back(std::make_unique<stress::FramedProgram>(
                framedBlocks, *app.memory, options.framedSessions, ports,
                t * options.framedSessions + 1, generation * 173u + static_cast<std::uint32_t>(t),
                framedFigures[static_cast<std::size_t>(t)]));
            stress::FramedProgram* framed = app.framed.back().get();
            app.tls.push_back(std::make_unique<stress::TlsProgram>(
                tlsBlocks, *app.memory, options.tlsSessions, pki.caFile, tlsServer.port(),
                generation * 191u + static_cast<std::uint32_t>(t),
                tlsFigures[static_cast<std::size_t>(t)]));
            stress::TlsProgram* tls = app.tls.back().get();
            // The lambda holds plain pointers to the programs, not references into app: the
            // vectors still grow in this loop and app is moved out on return, while the objects
            // behind the unique_ptrs stay where they are. stopApplication() must therefore stop
            // the tasks before it clears the vectors.
            tasks[static_cast<std::size_t>(t)]->setProgram([program, udp, framed, tls] {
                program->cycle();
                udp->cycle();
                framed->cycle();
                tls->cycle();
            });
            // Started as soon as its own programs are complete, so the first tasks already run
            // while the records of the later ones are still being allocated.
            tasks[static_cast<std::size_t>(t)]->start();
        }
        return app;
    };

    // Replaced areas are kept until the report is done. Freed earlier, their addresses could be
    // used again, and a late write would neither be recognised nor show up in changedBytes().
    std::vector<std::unique_ptr<stress::ApplicationMemory>> retired;
    std::vector<double> cleanupMs;
    std::string faults;
    // Both are sums over all stops of the run, not the figures of the last one.
    std::size_t inFlight = 0, busyAfterCleanup = 0;
    // The runtime stops the application's tasks, reports the event, and only
    // then replaces (here: retires) the application's memory.
    auto stopApplication = [&](Application& app, standin::EventId event) {
        // All tasks stop before anything is counted: the busy flags are read from here without a
        // program cycle running, and no task can start a new operation while the event is handled.
        for (auto& task : tasks) {
            task->stop();
            // A fault does not end the run at once; its text is kept and fails the run at the end.
            if (!task->fault().empty())
                faults += "  " + task->fault() + "\n";
        }
        // Sampled before the event, while the sessions' connections and pending operations still
        // hold their sockets.
        descriptorsPeak = std::max(descriptorsPeak, openDescriptors());
        // Operations still running at this moment are what the event has to deal with. A run where
        // this sum stays 0 would say little about Cleanup under load, so it is reported.
        for (const auto& program : app.programs)
            inFlight += program->busyInstances();
        for (const auto& program : app.udpPrograms)
            inFlight += program->busyInstances();
        for (const auto& program : app.framed)
            inFlight += program->busyInstances();
        for (const auto& program : app.tls)
            inFlight += program->busyInstances();
        // Only the event callback is timed; the stopping of the tasks and the counting of busy
        // instances stay outside.
        const auto before = Clock::now();
        runtime.fireEvent(event);
        cleanupMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        // Cleanup has returned: every operation started before it has written
        // its result and cleared xBusy.
        for (const auto& program : app.programs)
            busyAfterCleanup += program->busyInstances();
        for (const auto& program : app.udpPrograms)
            busyAfterCleanup += program->busyInstances();
        for (const auto& program : app.framed)
            busyAfterCleanup += program->busyInstances();
        for (const auto& program : app.tls)
            busyAfterCleanup += program->busyInstances();
        // The programs go before their memory is retired, because they point into it, and only
        // after the last count of busy instances has read their records.
        app.programs.clear();
        app.tls.clear();
        app.udpPrograms.clear();
        app.framed.clear();
        // From here on any access by the component counts as late, so this must follow the event,
        // during which it may still write results.
        app.memory->retire();
        // Leaves app.memory null and the vectors empty until download() fills app again.
        retired.push_back(std::move(app.memory));
    };

    // The first application is not counted in downloads, which holds replacements only.
    Application app = download();
    const auto end = started + std::chrono::seconds(options.seconds);
    int downloads = 0;
    // The next time is derived from the last planned one, not from the clock, so a slow download
    // does not shift the schedule: if one overruns, the following sleep returns at once. With 30 s
    // and 1000 ms there are at most 29 downloads.
    for (auto next = Clock::now() + std::chrono::milliseconds(options.downloadMs); next < end;
         next += std::chrono::milliseconds(options.downloadMs)) {
        std::this_thread::sleep_until(next);
        stopApplication(app, standin::kPrepareDownload);
        // Reported once the old memory is retired and before the new application's tasks start,
        // the order of a real download.
        runtime.fireEvent(standin::kDownloadDone);
        app = download();
        ++downloads;
    }
    // The last application runs on until the full time is over.
    std::this_thread::sleep_until(end);
    // The final stop uses the deletion event in place of a download, and it too adds a Cleanup
    // time and busy counts.
    stopApplication(app, standin::kDeleteApplication);
    runtime.shutDown();

    // Every connection the component had open is closed: the echo servers see
    // each one end. Then they stop, and the descriptors are counted again
    // (operations that Cleanup fenced off may still be letting go of theirs).
    const bool serversDrained = waitFor(
        [&] {
            return std::all_of(servers.begin(), servers.end(),
                               [](const auto& s) { return s->counts().open == 0; });
        },
        10s);
    stress::EchoServer::Counts served;
    for (auto& server : servers) {
        server->stop();
        // Read again after the stop, so that the totals include what was still being echoed.
        const auto c = server->counts();
        served.accepted += c.accepted;
        served.open += c.open;
        served.bytesIn += c.bytesIn;
        served.bytesOut += c.bytesOut;
    }
    servers.clear();
    const std::uint64_t udpEchoed = udpServer.echoed();
    udpServer.stop();
    // Asked before stop(), which shuts down whatever is left and would hide a connection that the
    // component never closed.
    const bool tlsDrained = waitFor([&] { return tlsServer.open() == 0; }, 10s);
    const std::uint64_t tlsServed = tlsServer.handshakes();
    tlsServer.stop();
    // The result is not used: the count on the next line decides, and this only gives closing
    // descriptors up to 5 s to go away.
    waitFor([&] { return openDescriptors() <= descriptorsBefore; }, 5s);
    const int descriptorsAfter = openDescriptors();

    // Looks at the contents of every retired area, as a second witness beside the trap's counts;
    // either one alone fails the run.
    std::size_t changed = 0, retiredBytes = 0;
    for (auto& area : retired) {
        changed += area->changedBytes();
        retiredBytes += area->size();
    }
    const stress::LateAccesses late = stress::lateAccesses();

    // The tasks have been stopped for good, so their figures can be added up without a lock.
    stress::TaskFigures total;
    for (const auto& f : figures)
        total.add(f);
    stress::UdpFigures udp;
    for (const auto& f : udpFigures)
        udp.add(f);
    stress::FramedFigures framedTotal;
    for (const auto& f : framedFigures)
        framedTotal.add(f);
    stress::TlsFigures tlsTotal;
    for (const auto& f : tlsFigures)
        tlsTotal.add(f);
    // Includes the draining after the last stop, so it can exceed the seconds asked for.
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();

    std::printf("block     completed     failed   failures by udiErrorID\n");
    printBlock("connect", total.connect);
    printBlock("send", total.send);
    printBlock("receive", total.receive);
    printBlock("close", total.close);
    printBlock("udpcreate", udp.create);
    printBlock("sendto", udp.sendTo);
    printBlock("recvfrom", udp.receiveFrom);
    printBlock("udpclose", udp.close);
    printBlock("framed", framedTotal.receive);
    std::printf("bytes sent by fb_socketsend: %llu; echoed back and verified byte for byte: %llu "
                "in %llu whole chunks; mismatches: %llu\n",
                static_cast<unsigned long long>(total.bytesSent),
                static_cast<unsigned long long>(total.bytesVerified),
                static_cast<unsigned long long>(total.chunksVerified),
                static_cast<unsigned long long>(total.mismatches));
    for (const std::string& note : total.mismatchNotes)
        std::printf("  mismatch: %s\n", note.c_str());
    std::printf(
        "UDP echoes checked byte for byte: %llu whole, %llu larger than the buffer "
        "(reported with 5, first bytes and size right); echoes that did not come in "
        "time: %llu (of them came late: %llu); quiet receives that timed out: %llu; "
        "mismatches: %llu; datagrams the echo server sent back: %llu\n",
        static_cast<unsigned long long>(udp.verified),
        static_cast<unsigned long long>(udp.truncated), static_cast<unsigned long long>(udp.lost),
        static_cast<unsigned long long>(udp.late), static_cast<unsigned long long>(udp.quietWaits),
        static_cast<unsigned long long>(udp.mismatches),
        static_cast<unsigned long long>(udpEchoed));
    for (const std::string& note : udp.mismatchNotes)
        std::printf("  mismatch: %s\n", note.c_str());
    std::printf("framed receives (%d sessions per task): messages echoed back whole and verified: "
                "%llu; too long ones skipped where sent: %llu; mismatches: %llu\n",
                options.framedSessions,
                static_cast<unsigned long long>(framedTotal.messagesVerified),
                static_cast<unsigned long long>(framedTotal.tooLongSkipped),
                static_cast<unsigned long long>(framedTotal.mismatches));
    for (const std::string& note : framedTotal.mismatchNotes)
        std::printf("  mismatch: %s\n", note.c_str());
    std::printf("TLS sessions (%d per task): contexts made %llu, handshakes %llu (the server "
                "counted %llu), chunks echoed and verified %llu (%llu bytes), sends and receives "
                "that failed %llu, mismatches %llu; failed connects by udiErrorID:",
                options.tlsSessions, static_cast<unsigned long long>(tlsTotal.contexts),
                static_cast<unsigned long long>(tlsTotal.handshakes),
                static_cast<unsigned long long>(tlsServed),
                static_cast<unsigned long long>(tlsTotal.chunksVerified),
                static_cast<unsigned long long>(tlsTotal.bytesVerified),
                static_cast<unsigned long long>(tlsTotal.transferFailures),
                static_cast<unsigned long long>(tlsTotal.mismatches));
    for (std::size_t code = 0; code < tlsTotal.connectFailedWith.size(); ++code)
        if (tlsTotal.connectFailedWith[code] != 0)
            std::printf(" %zu: %llu", code,
                        static_cast<unsigned long long>(tlsTotal.connectFailedWith[code]));
    std::printf("\n");
    for (const std::string& note : tlsTotal.mismatchNotes)
        std::printf("  mismatch: %s\n", note.c_str());
    std::printf("receives on quiet connections that timed out as they should: %llu\n",
                static_cast<unsigned long long>(total.quietWaits));
    std::printf("chunks sent while their receive already waited on the same connection: %llu\n",
                static_cast<unsigned long long>(total.overlapped));
    std::printf("echo servers: %llu connections accepted, %llu bytes in, %llu bytes out, "
                "%llu still open at the end\n",
                static_cast<unsigned long long>(served.accepted),
                static_cast<unsigned long long>(served.bytesIn),
                static_cast<unsigned long long>(served.bytesOut),
                static_cast<unsigned long long>(served.open));
    // The times hold one value per stop, the final deletion included: 29 downloads give 30 values.
    std::printf("downloads: %d (plus the first and the final deletion); Cleanup through the "
                "event callback: median %.2f ms, max %.2f ms\n",
                downloads, percentile(cleanupMs, 0.5), percentile(cleanupMs, 1.0));
    std::printf("operations in flight when a download stopped the tasks: %zu; still busy once "
                "Cleanup had returned: %zu\n",
                inFlight, busyAfterCleanup);
    std::printf("descriptors: before %d, peak at a download %d, after %d\n", descriptorsBefore,
                descriptorsPeak, descriptorsAfter);
    std::printf("late accesses into replaced application memory (%zu areas, %zu bytes): "
                "writes %llu, reads %llu, bytes changed %zu\n",
                retired.size(), retiredBytes, static_cast<unsigned long long>(late.writes),
                static_cast<unsigned long long>(late.reads), changed);
    std::printf("wall time: %.1f s\n", wall);

    // All checks run even after one has failed, so that a single report names everything that went
    // wrong.
    std::vector<std::string> problems;
    if (total.mismatches != 0)
        problems.push_back("echoed bytes differ from the bytes sent");
    if (udp.mismatches != 0)
        problems.push_back("a UDP echo was wrong, reported wrongly or came twice");
    // Zero mismatches mean nothing if nothing was exchanged, so each block type must have
    // completed an operation, and both whole and oversized datagrams must have been seen.
    if (udp.create.completed == 0 || udp.sendTo.completed == 0 || udp.receiveFrom.completed == 0 ||
        udp.close.completed == 0 || udp.verified == 0 || udp.truncated == 0)
        problems.push_back("a UDP block type completed no operation");
    if (framedTotal.mismatches != 0)
        problems.push_back("framed receives did not give the messages sent");
    // Both paths have to be exercised: a message taken whole and one skipped for its length.
    if (framedTotal.messagesVerified == 0 || framedTotal.tooLongSkipped == 0)
        problems.push_back("framed receives verified no message or skipped none");
    if (tlsTotal.mismatches != 0)
        problems.push_back("a TLS echo differed from the bytes sent");
    if (tlsTotal.handshakes == 0 || tlsTotal.chunksVerified == 0)
        problems.push_back("no TLS session completed a handshake and an echo");
    // Failures below 21 are printed but tolerated; 20, for one, makes TlsProgram set up its
    // context again. Codes of 32 and above share slot 32, so the number named here can stand for a
    // higher one.
    for (std::size_t code = 21; code < tlsTotal.connectFailedWith.size(); ++code)
        if (tlsTotal.connectFailedWith[code] != 0)
            problems.push_back("a TLS connect failed with " + std::to_string(code) +
                               " (a trusted server, no hostile peer)");
    if (!tlsDrained)
        problems.push_back("TLS connections stayed open after the final deletion");
    // Either sign is enough: a write the trap counted, or a byte that differs in a retired area.
    if (late.writes != 0 || changed != 0)
        problems.push_back("the component wrote into the memory of a replaced application");
    if (late.reads != 0)
        problems.push_back("the component read the memory of a replaced application");
    if (busyAfterCleanup != 0)
        problems.push_back("operations were still busy after Cleanup had returned");
    // Only an increase is a problem. The two listings are printed at once, so that the extra
    // entries can be found by comparing them.
    if (descriptorsAfter > descriptorsBefore) {
        problems.push_back("descriptors were left open");
        std::printf("descriptors before:\n%sdescriptors after:\n%s", descriptorsBeforeText.c_str(),
                    describeDescriptors().c_str());
    }
    if (!serversDrained)
        problems.push_back("connections of the component stayed open after the final deletion");
    if (!faults.empty())
        problems.push_back("a task faulted:\n" + faults);
    // The same guard against an idle run as for UDP, here for the four client blocks and the
    // verified echo.
    if (total.connect.completed == 0 || total.send.completed == 0 || total.receive.completed == 0 ||
        total.close.completed == 0 || total.chunksVerified == 0)
        problems.push_back("a block type completed no operation");
    // Without a replacement the run has not tested what it is for, even if all the traffic was
    // right.
    if (downloads == 0)
        problems.push_back("no download happened");
    for (const std::string& p : problems)
        std::printf("PROBLEM: %s\n", p.c_str());
    std::printf("%s\n", problems.empty() ? "stress result: clean" : "stress result: FAILED");
    std::fflush(stdout);
    // Released only now that the areas have been compared and the late accesses counted.
    retired.clear();
    return problems.empty() ? 0 : 1;
}
