// Attributes for clang's thread-safety analysis (-Wthread-safety): which lock
// guards which member, which functions take, give back or need which lock. The
// analysis runs in the clang-tsa build (scripts/build.sh clang-tsa), where a
// guarded member touched without its lock fails the build; other compilers see
// nothing of them.
#pragma once

#if defined(__clang__)
#define TOLVEX_TSA(x) __attribute__((x))
#else
#define TOLVEX_TSA(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) TOLVEX_TSA(capability(name))
// An object that holds a lock for its lifetime (RAII).
#define SCOPED_CAPABILITY TOLVEX_TSA(scoped_lockable)
// A member read or written only with `lock` held (writes: held exclusively).
#define GUARDED_BY(lock) TOLVEX_TSA(guarded_by(lock))
// A pointer member whose pointee is read or written only with `lock` held.
#define PT_GUARDED_BY(lock) TOLVEX_TSA(pt_guarded_by(lock))
// Locks that must be taken before (after) this one.
#define ACQUIRED_BEFORE(...) TOLVEX_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TOLVEX_TSA(acquired_after(__VA_ARGS__))
// The caller holds the locks (exclusively, or at least shared).
#define REQUIRES(...) TOLVEX_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TOLVEX_TSA(requires_shared_capability(__VA_ARGS__))
// The function takes the locks and returns holding them.
#define ACQUIRE(...) TOLVEX_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TOLVEX_TSA(acquire_shared_capability(__VA_ARGS__))
// The function gives back locks the caller held.
#define RELEASE(...) TOLVEX_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TOLVEX_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TOLVEX_TSA(release_generic_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) TOLVEX_TSA(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) TOLVEX_TSA(locks_excluded(__VA_ARGS__))
// From this call on the analysis takes the lock as held.
#define ASSERT_CAPABILITY(x) TOLVEX_TSA(assert_capability(x))
// The function returns a reference to the lock `x`.
#define RETURN_CAPABILITY(x) TOLVEX_TSA(lock_returned(x))
// The function is not checked; its comment says why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS TOLVEX_TSA(no_thread_safety_analysis)
