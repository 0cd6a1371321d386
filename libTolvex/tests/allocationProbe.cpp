// Replaces the global allocation functions of the test program (and so of
// every library it loads), so a test can see how much the code under test asks
// for in one piece, and can make the allocations that report failure with a
// null pointer fail.
#include "allocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<bool> g_failNothrow{false};
thread_local std::size_t t_count = 0;

void record(std::size_t size) noexcept {
    ++t_count;
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}

void* allocate(std::size_t size) {
    record(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
    if (g_failNothrow.load()) {
        return nullptr;
    }
    record(size);
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace testutil {
void armAllocationProbe() {
    g_largest.store(0);
}
std::size_t largestAllocation() {
    return g_largest.load();
}
std::size_t allocationsOnThisThread() {
    return t_count;
}
void failNothrowAllocations(bool fail) {
    g_failNothrow.store(fail);
}
} // namespace testutil
