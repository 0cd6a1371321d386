// The event callback when the engine cannot be created for lack of memory: it
// does nothing, and nothing leaves the component. This program has its own
// allocation functions, which the loaded component uses too, so that a test
// can make the engine's allocation fail.
#include "allocationProbe.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(BindingWithoutMemory, TheEventCallbackDoesNothingWhenTheEngineCannotBeCreated) {
    standin::Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);

    testutil::failNothrowAllocations(true); // the engine does not exist yet: the event creates it
    EXPECT_EQ(runtime.fireEvent(0x1000A), 1u);
    testutil::failNothrowAllocations(false);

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
