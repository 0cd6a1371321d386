// The event callback when the engine cannot be created for lack of memory: it
// does nothing, and nothing leaves the component. This program replaces the
// global allocation functions, which the loaded component uses too, so that a
// test can make the engine's allocation fail.
#include "fbrecords.h"
#include "runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> g_failNothrowAllocations{false};

void* allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
    if (g_failNothrowAllocations.load())
        return nullptr;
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

TEST(BindingWithoutMemory, TheEventCallbackDoesNothingWhenTheEngineCannotBeCreated) {
    standin::Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);

    g_failNothrowAllocations = true; // the engine does not exist yet: the event creates it
    EXPECT_EQ(runtime.fireEvent(0x1000A), 1u);
    g_failNothrowAllocations = false;

    // The engine is created once per process; having failed, it stays absent,
    // and a block reports the failure instead of starting an operation.
    auto listen = runtime.block<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    ASSERT_TRUE(listen);
    tagfb_socketlisten_struct instance{};
    std::strcpy(instance.sIPAddress, "127.0.0.1");
    instance.xExecute = 1;
    listen(&instance);
    EXPECT_EQ(instance.xBusy, 0);
    EXPECT_EQ(instance.xError, 1);
    EXPECT_EQ(instance.udiErrorID, 0u);

    EXPECT_EQ(runtime.fireEvent(0x1000C), 1u) << "later events still find no engine, quietly";
    EXPECT_EQ(runtime.shutDown(), 0u);
    EXPECT_THAT(runtime.faults(), testing::IsEmpty());
}
