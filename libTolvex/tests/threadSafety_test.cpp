// Compiled, not run, by threadSafetyCheck.cmake in the clang build: each CASE
// is one way of touching a guarded member. CASE 0 holds every lock as it should
// and must compile; every other case must fail the analysis. If the attribute
// macros or the lock types lost their annotations, the clang build would pass
// without checking anything, and this test fails.
#include "base/checkedMutex.h"
#include "base/piMutex.h"

namespace {

struct Guarded {
    Mutex mutex;
    int value GUARDED_BY(mutex) = 0;
    PiMutex piMutex;
    int piValue GUARDED_BY(piMutex) = 0;
    SharedMutex shared;
    int sharedValue GUARDED_BY(shared) = 0;

    void needsLock() REQUIRES(mutex) { ++value; }
};

} // namespace

int main() {
    Guarded g;
#if CASE == 0 // every access with its lock held
    {
        MutexLock lock(g.mutex);
        g.needsLock();
        ++g.value;
    }
    {
        PiLock lock(g.piMutex);
        ++g.piValue;
    }
    {
        ExclusiveLock lock(g.shared);
        ++g.sharedValue;
    }
    SharedLock lock(g.shared);
    return g.sharedValue;
#elif CASE == 1 // a Mutex-guarded member without its lock
    return ++g.value;
#elif CASE == 2 // a PiMutex-guarded member without its lock
    return ++g.piValue;
#elif CASE == 3 // written while the lock is only shared
    SharedLock lock(g.shared);
    return ++g.sharedValue;
#elif CASE == 4 // a function that needs the lock, called without it
    g.needsLock();
    return 0;
#elif CASE == 5 // touched after the scoped lock gave the lock back
    MutexLock lock(g.mutex);
    lock.unlock();
    return ++g.value;
#endif
}
