#include "testNamespace.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace testns {

namespace {

// The peer's namespace, kept open for the whole run.
int s_peerNamespace = -1;

} // namespace

bool shell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    }
    return status == 0;
}

bool enterLoopback() {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return false;
    }
    return shell("ip link set lo up");
}

bool enterWithPeer(const std::string& ownAddress, const std::string& peerAddress) {
    if (!enterLoopback()) {
        return false;
    }
    bool ok = true;
    const std::string ownNamespace = "/proc/" + std::to_string(::getpid()) + "/ns/net";
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            std::perror("unshare(CLONE_NEWNET) for the peer");
            ok = false;
            return;
        }
        s_peerNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok =
            s_peerNamespace >= 0 &&
            shell("ip link set lo up && ip link add v1 type veth peer name v0 netns " +
                  ownNamespace + " && ip addr add " + peerAddress + " dev v1 && ip link set v1 up");
    }).join();
    return ok && shell("ip addr add " + ownAddress + " dev v0 && ip link set v0 up");
}

void inPeerNamespace(const std::function<void()>& f) {
    std::thread([&] {
        if (::setns(s_peerNamespace, CLONE_NEWNET) != 0) {
            std::perror("setns");
            std::abort();
        }
        f();
    }).join();
}

} // namespace testns
