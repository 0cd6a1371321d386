// Compiled, not run, by libTolvex's threadSafetyCheck.cmake in the clang
// build: each CASE is one way of touching a member guarded by the
// workbench's own lock type (platform/threadsafety.h, which the datagram
// queue and the file writer use). CASE 0 holds the lock as it should and must
// compile; every other case must fail the analysis. Were the attribute macros
// or Mutex and MutexLock to lose their annotations, the clang build would pass
// without checking anything, and this test fails.
#include "platform/threadsafety.h"

namespace {

struct Guarded {
    platform::Mutex mutex;
    std::condition_variable changed;
    int value GUARDED_BY(mutex) = 0;

    void NeedsLock() REQUIRES(mutex) { ++value; }
    void TakesLock() EXCLUDES(mutex) {
        platform::MutexLock lock(mutex);
        ++value;
    }
};

} // namespace

int main() {
    Guarded g;
#if CASE == 0 // every access with the lock held, also around a wait
    g.TakesLock();
    platform::MutexLock lock(g.mutex);
    g.NeedsLock();
    g.changed.wait(lock.Waitable(), [&g]() REQUIRES(g.mutex) { return g.value > 0; });
    return g.value;
#elif CASE == 1 // a guarded member without its lock
    return ++g.value;
#elif CASE == 2 // a function that needs the lock, called without it
    g.NeedsLock();
    return 0;
#elif CASE == 3 // a function that takes the lock, called with it held
    platform::MutexLock lock(g.mutex);
    g.TakesLock();
    return 0;
#elif CASE == 4 // the lock's scope has ended
    {
        platform::MutexLock lock(g.mutex);
        ++g.value;
    }
    return g.value;
#endif
}
