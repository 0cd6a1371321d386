#include "platform/descriptors.h"
#include "platform/threadsafety.h"
#include "platform/uithread.h"

#include <QThreadPool>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>

namespace platform {

namespace {
// Enough for what the program opens besides connections while it is short of
// descriptors: font files, a dialog's probe socket, a lingering close.
constexpr int kReserved = 16;
// Threads of Qt's global pool kept for the program's life (painting uses no
// more to good effect; each costs a thread and a descriptor).
constexpr int kPoolThreads = 8;

// Every thread Qt starts makes its event dispatcher first, whose wakeup needs
// a descriptor; without one Qt (or GLib) ends the process. Qt's global pool
// starts threads when it is given work (painting large areas, converting and
// scaling images) and lets them end after 30 s idle, so painting while no
// descriptor is left would end the program. The pool's threads are started
// here, all of them, and never end.
void StartPoolThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(std::min(pool->maxThreadCount(), kPoolThreads));
    const int count = pool->maxThreadCount();
    // Each task keeps its thread until all tasks run, so the pool has to make
    // one thread per task. Threads that ran earlier work take one too, and
    // then wait with the new expiry.
    struct Gate {
        Mutex mutex;
        std::condition_variable changed;
        int running GUARDED_BY(mutex) = 0;
        bool open GUARDED_BY(mutex) = false;
    };
    const auto gate = std::make_shared<Gate>();
    for (int i = 0; i < count; ++i) {
        pool->start([gate, count] {
            MutexLock lock(gate->mutex);
            ++gate->running;
            gate->changed.notify_all();
            while (!gate->open && gate->running < count)
                gate->changed.wait(lock.Waitable());
        });
    }
    MutexLock lock(gate->mutex);
    // A thread the system refuses never runs its task: the others go on then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gate->running < count &&
           gate->changed.wait_until(lock.Waitable(), deadline) == std::cv_status::no_timeout) {
    }
    gate->open = true;
    gate->changed.notify_all();
}
} // namespace

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

DescriptorReserve& DescriptorReserve::Instance() {
    SB_ASSERT_UI_THREAD();
    static DescriptorReserve reserve;
    return reserve;
}

DescriptorReserve::DescriptorReserve() {
    StartPoolThreads();
    Refill();
}

DescriptorReserve::~DescriptorReserve() {
    Release();
}

void DescriptorReserve::Release() {
    SB_ASSERT_UI_THREAD();
    for (int fd : held_)
        ::close(fd);
    held_.clear();
}

bool DescriptorReserve::Refill() {
    SB_ASSERT_UI_THREAD();
    const auto takeOne = [](std::vector<int>& into) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            into.push_back(fd);
        return fd >= 0;
    };
    bool taken = true;
    while (taken && Held() < kReserved)
        taken = takeOne(held_);
    // Only with as many again free beside it: a reserve that took the last
    // descriptors would leave the program none until an accept fails again,
    // which waits for the next peer.
    std::vector<int> room;
    while (taken && static_cast<int>(room.size()) < kReserved)
        taken = takeOne(room);
    for (int fd : room)
        ::close(fd);
    // Half a reserve would only take descriptors from the program.
    if (!taken)
        Release();
    return taken;
}

} // namespace platform
