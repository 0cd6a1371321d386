/*
 * Puts the calling thread, and the threads it starts later, into new network and mount namespaces
 * and sets these up with commands run by shell. enterWithPeer makes the second namespace on a
 * thread that soon ends and leaves its descriptor in s_peerNamespace; inPeerNamespace needs it, so
 * it works only after that call. Setup steps report failure with a line on stderr and false, while
 * a failed setns aborts.
 */
#include "testNamespace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <utility>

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
    // The path with the process number leads to the main thread's namespace, so this has to be
    // called there. ip needs it to put v0 on this side.
    const std::string ownNamespace = "/proc/" + std::to_string(::getpid()) + "/ns/net";
    // unshare moves only the thread that calls it, so the peer's namespace is made on a thread of
    // its own and the caller stays where it is.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            std::perror("unshare(CLONE_NEWNET) for the peer");
            ok = false;
            return;
        }
        // The open descriptor keeps the namespace and v1 alive after the thread has ended.
        s_peerNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok =
            s_peerNamespace >= 0 &&
            shell("ip link set lo up && ip link add v1 type veth peer name v0 netns " +
                  ownNamespace + " && ip addr add " + peerAddress + " dev v1 && ip link set v1 up");
    }).join();
    return ok && shell("ip addr add " + ownAddress + " dev v0 && ip link set v0 up");
}

bool useNameFiles(const std::string& resolvConf, const std::string& hosts) {
    if (::unshare(CLONE_NEWNS) != 0) {
        std::perror("unshare(CLONE_NEWNS)");
        return false;
    }
    // Without private propagation the mounts below could spread to the system's own mount
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("mount --make-rprivate /");
        return false;
    }
    char folder[] = "/tmp/tolvex-names-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    // The folder only holds what the mounts show: a tmpfs of this namespace
    // of its own, so nothing is left behind on the disk.
    if (::mount("tmpfs", folder, "tmpfs", 0, "size=64k") != 0) {
        std::perror("mount tmpfs");
        ::rmdir(folder);
        return false;
    }
    const std::pair<std::string, const char*> files[] = {{resolvConf, "/etc/resolv.conf"},
                                                         {hosts, "/etc/hosts"}};
    for (const auto& [text, target] : files) {
        const std::string path = std::string(folder) + "/" + (std::strrchr(target, '/') + 1);
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            std::perror(path.c_str());
            if (f != nullptr)
                std::fclose(f);
            return false;
        }
        std::fclose(f);
        if (::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
            std::perror(target);
            return false;
        }
    }
    // The folder name stays empty on the real disk once this process ends.
    ::umount2(folder, MNT_DETACH);
    ::rmdir(folder);
    return shell("echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start");
}

void inPeerNamespace(const std::function<void()>& f) {
    // The caller's namespace stays as it is, and the join lets f use the caller's locals by
    // reference.
    std::thread([&] {
        if (::setns(s_peerNamespace, CLONE_NEWNET) != 0) {
            std::perror("setns");
            std::abort();
        }
        f();
    }).join();
}

} // namespace testns
