// The echo-server demo: the stand-in runtime loads the component and runs a
// PLC program built only from the six socket blocks, an echo server on
// 127.0.0.1 at the port given on the command line.
//
//   tolvex_echo_demo PORT [--component PATH]
//
// Without --component it loads the component installed beside it
// (../lib/<multiarch>/libTolvex.so from its own directory), or, in the build
// tree, the one built one directory above it.
//
// Enter (or SIGHUP, SIGUSR1) stands for an application download: the runtime
// stops the program, reports the download to the component, which closes every
// socket, and starts the program afresh in new memory. 'r' Enter (or SIGUSR2)
// stands for a reset: the runtime stops the program, reports "prepare reset",
// starts the program's variables again at the same addresses, reports "reset
// done" and runs the program again. 'o' Enter stands for an online change: the
// component closes every socket but the program keeps its variables (it
// listens again by itself). 'q' Enter, Ctrl-C or SIGTERM stop.
#include "component_path.h"
#include "echo_server_program.h"
#include "instance_memory.h"
#include "plc_task.h"
#include "runtime.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr auto kCycle = std::chrono::milliseconds(1);

std::mutex g_printMutex;

// One line on stdout with a time stamp; callable from any thread.
void say(const std::string& text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::lock_guard lock(g_printMutex);
    std::printf("%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000, text.c_str());
    std::fflush(stdout);
}

// One downloaded application: its memory, its program and its task.
class Application {
public:
    Application(const standin::Runtime& runtime, std::uint32_t port)
        : runtime_(runtime), port_(port), memory_(demo::EchoServerProgram::memoryNeeded()),
          task_("echo", kCycle) {
        makeProgram();
        task_.setProgram([this] { program_->cycle(); });
        task_.start();
    }
    ~Application() { task_.stop(); }

    void stop() { task_.stop(); }
    void start() { task_.start(); }

    // With the task stopped: every variable back to its initial value, at the
    // same address.
    void startVariablesAgain() {
        program_.reset();
        memory_.clear();
        makeProgram();
    }

private:
    void makeProgram() {
        program_.emplace(runtime_, memory_, "127.0.0.1", port_,
                         [](const std::string& s) { say(s); });
    }

    const standin::Runtime& runtime_;
    std::uint32_t port_;
    standin::InstanceMemory memory_;
    std::optional<demo::EchoServerProgram> program_;
    standin::PlcTask task_;
};

enum class Trigger { Download, Reset, OnlineChange, Quit };

// Waits for Enter or a signal. stdin at end of file is no longer watched.
Trigger waitForTrigger(int signals, bool* stdinOpen) {
    for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int count = ::poll(fds, *stdinOpen ? 2 : 1, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            say("poll failed; stopping");
            return Trigger::Quit;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGHUP || info.ssi_signo == SIGUSR1)
                    return Trigger::Download;
                if (info.ssi_signo == SIGUSR2)
                    return Trigger::Reset;
                return Trigger::Quit;
            }
        }
        if (*stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char line[256];
            ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
            if (n <= 0) {
                *stdinOpen = false;
                continue;
            }
            for (ssize_t i = 0; i < n; ++i)
                if (line[i] == 'q' || line[i] == 'Q')
                    return Trigger::Quit;
            for (ssize_t i = 0; i < n; ++i) {
                if (line[i] == 'r' || line[i] == 'R')
                    return Trigger::Reset;
                if (line[i] == 'o' || line[i] == 'O')
                    return Trigger::OnlineChange;
            }
            return Trigger::Download;
        }
    }
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s PORT [--component PATH]\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage(argv[0]);
    char* end = nullptr;
    errno = 0;
    unsigned long port = std::strtoul(argv[1], &end, 10);
    if (errno != 0 || *end != '\0' || port == 0 || port > 65535)
        return usage(argv[0]);
    std::string component;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--component" && i + 1 < argc)
            component = argv[++i];
        else
            return usage(argv[0]);
    }
    if (component.empty())
        component =
            demo::firstReadable(demo::programDirectory(), {TOLVEX_COMPONENT_FROM_INSTALLED_BIN,
                                                           TOLVEX_COMPONENT_FROM_BUILD_DIR});

    // The signals are taken from a descriptor, so every thread blocks them;
    // the mask is set before any thread starts.
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM})
        sigaddset(&mask, s);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    int signals = signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("signalfd");
        return 1;
    }

    standin::Runtime runtime;
    std::string error;
    if (!runtime.load(component, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::uint32_t version = runtime.componentVersion();
    say("component " + component + " loaded, version " + std::to_string(version >> 24) + "." +
        std::to_string((version >> 16) & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) + "." +
        std::to_string(version & 0xFF));
    if (standin::RtsResult r = runtime.startUp(); r != standin::kResultOk) {
        say("the component did not start (result " + std::to_string(r) + ")");
        return 1;
    }
    say("Enter, SIGHUP or SIGUSR1: application download; r Enter or SIGUSR2: reset; "
        "o Enter: online change; q Enter, Ctrl-C or SIGTERM: stop");

    bool stdinOpen = true;
    for (int generation = 1;; ++generation) {
        auto application = std::make_unique<Application>(runtime, static_cast<std::uint32_t>(port));
        say("application " + std::to_string(generation) + " running");
        Trigger trigger = waitForTrigger(signals, &stdinOpen);
        application->stop();
        while (trigger == Trigger::Reset || trigger == Trigger::OnlineChange) {
            if (trigger == Trigger::Reset) {
                say("application reset: every socket is closed, the program's variables start "
                    "again");
                runtime.fireEvent(standin::kPrepareReset);
                application->startVariablesAgain();
                runtime.fireEvent(standin::kResetDone);
            } else {
                say("online change: every socket is closed, the program keeps its variables");
                runtime.fireEvent(standin::kPrepareOnlineChange);
                runtime.fireEvent(standin::kOnlineChangeDone);
            }
            application->start();
            say("application " + std::to_string(generation) + " running again");
            trigger = waitForTrigger(signals, &stdinOpen);
            application->stop();
        }
        if (trigger == Trigger::Quit) {
            say("stopping: the application is deleted");
            runtime.fireEvent(standin::kDeleteApplication);
            application.reset();
            break;
        }
        say("application download: every socket is closed, the program starts again");
        runtime.fireEvent(standin::kPrepareDownload);
        application.reset();
        runtime.fireEvent(standin::kDownloadDone);
    }
    runtime.shutDown();
    ::close(signals);
    say("stopped");
    return 0;
}
