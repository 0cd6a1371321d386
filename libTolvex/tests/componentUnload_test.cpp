// The component keeps idle worker threads inside itself between operations, so
// a runtime that unloads it must not take its code away from under them.
#include "netTestUtil.h"
#include "records/fbrecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>

TEST(Component, StaysLoadedOnceItsWorkersExist) {
    void* handle = ::dlopen(TOLVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using CloseEntry = void (*)(tagfb_socketclose_main_struct*);
    auto close = reinterpret_cast<CloseEntry>(::dlsym(handle, "fb_socketclose__main"));
    ASSERT_NE(close, nullptr);

    // One operation, so that a worker exists and waits in the component.
    tagfb_socketclose_struct inst{};
    inst.xExecute = 1;
    tagfb_socketclose_main_struct main{&inst};
    close(&main);
    EXPECT_TRUE(testutil::waitUntil([&] {
        close(&main);
        return std::atomic_ref<std::uint8_t>(inst.xBusy).load(std::memory_order_acquire) == 0;
    }));
    EXPECT_EQ(inst.xError, 1); // an all-zero handle names nothing
    EXPECT_EQ(inst.udiErrorID, 1u);

    EXPECT_EQ(::dlclose(handle), 0);
    void* still = ::dlopen(TOLVEX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "the component was unloaded while its worker waits in it";
    if (still != nullptr) {
        ::dlclose(still);
    }
}
