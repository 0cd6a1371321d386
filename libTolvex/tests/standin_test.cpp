// The stand-in runtime on its own, driving a small fake component.
#include "instance_memory.h"
#include "plc_task.h"
#include "runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using standin::EventId;
using standin::InstanceMemory;
using standin::PlcTask;
using standin::RtsResult;
using standin::Runtime;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// The fake block works on this memory directly, so the order and widths of the fields must agree
// with the component's own view. With 8-byte pointers, pad fills bytes 12 to 15 and threadId
// starts at 16.
struct FakeCounterInstance {
    void* runtimeHeader;
    std::uint32_t calls;
    std::uint32_t pad;
    std::uint64_t threadId;
};
struct FakeCounterMain {
    FakeCounterInstance* pInstance;
};

// The cast cannot be checked, so Fn must be the function's real signature. A missing symbol
// throws, which fails the test instead of calling through null.
template <class Fn> Fn fakeFunction(const Runtime& runtime, const char* name) {
    void* symbol = runtime.componentSymbol(name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("fake component lacks ") + name);
    return reinterpret_cast<Fn>(symbol);
}

// Looks the function up anew on each call, because a pointer kept from an earlier load could
// belong to a component that is gone.
int fakeCallbackCount(const Runtime& runtime) {
    return fakeFunction<int (*)()>(runtime, "fake_callback_count")();
}

// Gives each test a freshly loaded component that has not been started. Tests call startUp(), or
// just the import or export step, depending on what they examine.
class StandinRuntime : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime.load(FAKE_COMPONENT_PATH, &error)) << error; }

    Runtime runtime;
    std::string error;
};

} // namespace

TEST(StandinLoad, RefusesWhatIsNotAComponent) {
    const std::string missing = "/nonexistent/libnothing.so";
    const std::string notElf = TEST_SOURCE_FILE; // a text file
    // The cases fail at different stages of loading: opening the file, loading it as a library,
    // and finding its entry function.
    struct Case {
        std::string path;
        std::string because;
    } cases[] = {
        {missing, "cannot open"},
        {notElf, "cannot load"},
        {NO_ENTRY_COMPONENT_PATH, "has no ComponentEntry"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that it is destroyed before the next case, since a second
        // runtime alongside it would throw.
        Runtime runtime;
        std::string error;
        EXPECT_FALSE(runtime.load(c.path, &error)) << c.path;
        EXPECT_THAT(error, HasSubstr(c.because)) << c.path;
        // Nothing is loaded, so calls into the component find nothing to call.
        EXPECT_EQ(runtime.importFunctions(), Runtime::kResultNoFunction);
        EXPECT_EQ(runtime.hook(4), Runtime::kResultNoFunction);
    }
}

TEST(StandinLoad, OnlyOneRuntimeAtATime) {
    Runtime first;
    EXPECT_THROW(Runtime second, std::logic_error);
}

TEST(StandinLoad, EveryLoadGetsFreshComponentState) {
    // The first round leaves the fake's callback count at 1. If the library's variables outlived
    // the runtime, the second round would start from 1 and fail the check for 0.
    for (int round = 0; round < 2; ++round) {
        Runtime runtime;
        std::string error;
        ASSERT_TRUE(runtime.load(FAKE_COMPONENT_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
        EXPECT_EQ(fakeCallbackCount(runtime), 0) << "round " << round;
        EXPECT_EQ(runtime.fireEvent(0x77), 1u);
        EXPECT_EQ(fakeCallbackCount(runtime), 1);
    }
}

TEST_F(StandinRuntime, ExchangesTheInitRecord) {
    EXPECT_EQ(runtime.entryResult(), 5u);
    const auto& record = runtime.initRecord();
    EXPECT_EQ(record.componentId, 0xFA4Eu);
    EXPECT_EQ(record.unused4, 0xA5A5A5A5u) << "bytes the component does not write stay as filled";
    EXPECT_EQ(record.reserved32, nullptr);
    EXPECT_EQ(record.reserved40, nullptr);
    EXPECT_NE(record.registerApi, nullptr);
    EXPECT_NE(record.getApi2, nullptr);
    EXPECT_EQ(runtime.componentVersion(), 0x01020304u);
}

TEST(StandinLoad, CanWithholdTheComponentManagerFunctions) {
    // With both options off, the component still loads, but the two function pointers in its init
    // record are null.
    Runtime runtime(Runtime::Options{false, false});
    std::string error;
    ASSERT_TRUE(runtime.load(FAKE_COMPONENT_PATH, &error)) << error;
    EXPECT_EQ(runtime.initRecord().registerApi, nullptr);
    EXPECT_EQ(runtime.initRecord().getApi2, nullptr);
    EXPECT_EQ(runtime.exportFunctions(), 3u); // the fake's answer to a missing register function
}

TEST_F(StandinRuntime, LogsLookupsAndAnswersThemAsConfigured) {
    // Both answers have to be set before importFunctions(), which is where the component makes its
    // lookups.
    runtime.answerLookupWithNull("FakeOptional");
    runtime.failLookup("EventRegisterCallbackFunction", 0x42);
    EXPECT_EQ(runtime.importFunctions(), 0x42u);
    // The list ends with the failed lookup, so the component gave up there and passed the code
    // 0x42 on. The null answer for FakeOptional did not stop it: a null function is still a
    // successful lookup.
    EXPECT_THAT(runtime.calls(),
                ElementsAre("CMGetAPI2 FakeOptional 2 0 0", "CMGetAPI2 EventOpen 0 0 0",
                            "CMGetAPI2 EventClose 0 0 0",
                            "CMGetAPI2 EventRegisterCallbackFunction 0 0 0"));
    auto lookups = runtime.lookups();
    ASSERT_EQ(lookups.size(), 4u);
    EXPECT_EQ(*lookups[0].slot, nullptr) << "answered with a null function";
    EXPECT_TRUE(fakeFunction<bool (*)()>(runtime, "fake_optional_is_null")());
    EXPECT_NE(*lookups[1].slot, nullptr);
    EXPECT_EQ(*lookups[3].slot, nullptr) << "a failed lookup stores nothing";
    EXPECT_THAT(runtime.faults(), IsEmpty());
}

// Unless told otherwise, the runtime answers the optional lookup with a real function that records
// a fault when called. The hook still returns 0, so the misuse shows up in faults() alone.
TEST_F(StandinRuntime, ReportsCallsOfFunctionsHandedOutOnlyToBeStored) {
    ASSERT_EQ(runtime.importFunctions(), 0u);
    EXPECT_FALSE(fakeFunction<bool (*)()>(runtime, "fake_optional_is_null")());
    EXPECT_EQ(runtime.hook(99), 0u);
    EXPECT_THAT(runtime.faults(), ElementsAre(HasSubstr("call of FakeOptional")));
}

TEST_F(StandinRuntime, RegistersTablesAndFindsBlocksInThem) {
    ASSERT_EQ(runtime.exportFunctions(), 0u);
    auto registrations = runtime.registrations();
    // The fake registers two tables, one with externalLibrary set and one without. Blocks are then
    // found by name among their rows.
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].externalLibrary, 1);
    EXPECT_EQ(registrations[0].component, 0xFA4Eu);
    ASSERT_EQ(registrations[0].rows.size(), 2u);
    EXPECT_EQ(registrations[0].rows[0].name, "fake_counter__main");
    EXPECT_EQ(registrations[0].rows[0].signature, 0x1234u);
    EXPECT_EQ(registrations[0].rows[1].function, nullptr);
    EXPECT_EQ(registrations[1].externalLibrary, 0);
    EXPECT_EQ(registrations[1].rows.size(), 1u);
    EXPECT_NE(runtime.blockFunction("fake_counter__main"), nullptr);
    EXPECT_EQ(runtime.blockFunction("missing__main"), nullptr);
    EXPECT_EQ(runtime.blockFunction(""), nullptr) << "the terminating row is no block";
}

// Refusing the first table with code 9 makes the component stop: the call log holds one
// registration, and the code comes back as the export result. The block named in that table must
// not be found, although the runtime has seen its row.
TEST_F(StandinRuntime, ARefusedTableProvidesNoBlocks) {
    runtime.failRegistration(1, 9);
    EXPECT_EQ(runtime.exportFunctions(), 9u);
    EXPECT_THAT(runtime.calls(), ElementsAre("CMRegisterAPI rows=2 0 1 0xfa4e"));
    EXPECT_EQ(runtime.blockFunction("fake_counter__main"), nullptr);
}

TEST_F(StandinRuntime, FiresEventsToCallbacksOnOpenHandles) {
    ASSERT_EQ(runtime.startUp(), 0u);
    EXPECT_EQ(runtime.openEvents(), std::multiset<EventId>{0x77});
    EXPECT_EQ(runtime.callbackCount(), 1u);
    // fireEvent() returns how many callbacks it reached, so an event nobody opened gives 0.
    EXPECT_EQ(runtime.fireEvent(0x78), 0u);
    EXPECT_EQ(runtime.fireEvent(0x77), 1u);
    EXPECT_EQ(fakeCallbackCount(runtime), 1);
    EXPECT_EQ(fakeFunction<EventId (*)()>(runtime, "fake_last_event")(), 0x77u);

    // Drops the calls made during start-up, so that the exact list below covers the shutdown
    // alone. It also fixes the order: the callback is unregistered while its event is still open.
    runtime.clearCalls();
    EXPECT_EQ(runtime.shutDown(), 0u);
    EXPECT_THAT(runtime.calls(), ElementsAre("EventUnregisterCallbackFunction 0x77 FakeCallback",
                                             "EventClose 0x77"));
    EXPECT_THAT(runtime.openEvents(), IsEmpty());
    EXPECT_EQ(runtime.fireEvent(0x77), 0u);
    EXPECT_EQ(fakeCallbackCount(runtime), 1);
    EXPECT_THAT(runtime.faults(), IsEmpty());
}

TEST_F(StandinRuntime, InjectsEventServiceFailures) {
    // The hook uses event functions that the component obtains during import, so the import must
    // come first.
    ASSERT_EQ(runtime.importFunctions(), 0u);
    runtime.failEventOpen(0x77, 0x33);
    EXPECT_EQ(runtime.hook(4), 0x33u);
    EXPECT_THAT(runtime.openEvents(), IsEmpty());

    runtime.failEventOpen(0x77, 0); // opens work again
    runtime.failCallbackRegistration(0x77, 0x34);
    runtime.clearCalls();
    EXPECT_EQ(runtime.hook(4), 0x34u);
    // When the callback cannot be registered, the component has to close the event it had just
    // opened. Otherwise openEvents() would still hold 0x77.
    EXPECT_THAT(runtime.calls(),
                ElementsAre("EventOpen 0x77 2", "EventRegisterCallbackFunction 0x77 FakeCallback 0",
                            "EventClose 0x77"));
    EXPECT_THAT(runtime.openEvents(), IsEmpty());
    EXPECT_EQ(runtime.callbackCount(), 0u);
    EXPECT_THAT(runtime.faults(), IsEmpty());
}

TEST_F(StandinRuntime, ReportsEventCallsOnHandlesItNeverGaveOut) {
    ASSERT_EQ(runtime.importFunctions(), 0u);
    // This hook makes the fake close a handle the runtime did not issue. The call gets an error
    // code and also leaves a fault.
    EXPECT_EQ(runtime.hook(97), Runtime::kResultInvalidHandle);
    EXPECT_THAT(runtime.faults(),
                ElementsAre(HasSubstr("EventClose on a handle that is not open")));
}

// The byte takes offset 0, the 64-bit word moves up to 8, and three 32-bit counters fill 16 to 27,
// so 28 bytes are used. Five more words would start at 32 and need 72 of the 64 bytes; four end
// exactly at 64, after which not even one byte fits.
TEST(StandinInstanceMemory, PlacesZeroedAlignedRecordsUntilFull) {
    InstanceMemory memory(64);
    auto* byte = memory.allocate<std::uint8_t>();
    auto* word = memory.allocate<std::uint64_t>();
    auto* counters = memory.allocate<std::uint32_t>(3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(word) % alignof(std::uint64_t), 0u);
    EXPECT_EQ(reinterpret_cast<std::byte*>(word) - reinterpret_cast<std::byte*>(byte), 8);
    EXPECT_EQ(*byte, 0u);
    EXPECT_EQ(*word, 0u);
    EXPECT_EQ(counters[0] + counters[1] + counters[2], 0u);
    EXPECT_EQ(memory.used(), 28u);
    EXPECT_THROW(memory.allocate<std::uint64_t>(5), std::bad_alloc);
    EXPECT_EQ(memory.used(), 28u) << "a refused allocation takes nothing";
    EXPECT_NE(memory.allocate<std::uint64_t>(4), nullptr);
    EXPECT_THROW(memory.allocate<std::uint8_t>(), std::bad_alloc);
}

TEST_F(StandinRuntime, TasksCallBlocksOncePerCycleOnTheirOwnThreads) {
    ASSERT_EQ(runtime.startUp(), 0u);
    auto counter = runtime.block<FakeCounterMain>("fake_counter__main");
    ASSERT_TRUE(counter);

    InstanceMemory memoryA(256), memoryB(256);
    auto* a = memoryA.allocate<FakeCounterInstance>();
    auto* b = memoryB.allocate<FakeCounterInstance>();
    // Different periods and separate instances let the tasks run independently, so a mix-up of
    // threads or instances would show in the counts or thread ids.
    PlcTask taskA("A", 1ms), taskB("B", 2ms);
    taskA.setProgram([&] { counter(a); });
    taskB.setProgram([&] { counter(b); });
    taskA.start();
    taskB.start();
    // The 10 seconds are just an upper bound for a slow machine; twenty cycles of 1 ms normally
    // take far less.
    EXPECT_TRUE(taskA.waitUntil([&] { return a->calls >= 20; }, 10s));
    EXPECT_TRUE(taskB.waitUntil([&] { return b->calls >= 10; }, 10s));
    auto tidA = taskA.sync([&] { return a->threadId; });
    auto tidB = taskB.sync([&] { return b->threadId; });
    taskA.stop();
    taskB.stop();

    // Compared only after stop(), because a running task could finish another cycle between the
    // two reads.
    EXPECT_EQ(a->calls, taskA.cycles()) << "exactly one call per cycle";
    EXPECT_EQ(b->calls, taskB.cycles());
    EXPECT_NE(tidA, tidB);
    EXPECT_NE(tidA, static_cast<std::uint64_t>(::gettid()));
    EXPECT_EQ(a->runtimeHeader, nullptr) << "the block leaves the runtime's bytes alone";
}

TEST(StandinTask, SyncRunsBetweenCyclesOnTheTaskThread) {
    PlcTask task("T", 1ms);
    std::thread::id programThread;
    int value = 0; // touched only on the task thread while it runs
    task.setProgram([&] {
        programThread = std::this_thread::get_id();
        ++value;
    });
    task.start();
    ASSERT_TRUE(task.waitUntil([&] { return value >= 3; }, 10s));
    // Reads both values in one call on the task's thread, so no cycle can come between them.
    auto [syncThread, seen] =
        task.sync([&] { return std::pair(std::this_thread::get_id(), value); });
    EXPECT_EQ(syncThread, task.sync([&] { return programThread; }));
    EXPECT_NE(syncThread, std::this_thread::get_id());
    EXPECT_GE(seen, 3);
    // A condition that never holds makes waitUntil() return false once its time is up.
    EXPECT_FALSE(task.waitUntil([] { return false; }, 20ms));
    task.stop();
    EXPECT_FALSE(task.running());
    EXPECT_EQ(task.sync([] { return 7; }), 7) << "a stopped task runs sync() inline";
}

// The third call throws, so the program ran three times but only two cycles count as completed.
// The fault text is the task's name, a colon and the exception's message.
TEST(StandinTask, AnExceptionInTheProgramStopsTheTask) {
    PlcTask task("faulty", 1ms);
    int calls = 0;
    task.setProgram([&] {
        if (++calls == 3)
            throw std::runtime_error("division by zero");
    });
    task.start();
    ASSERT_TRUE(task.waitUntil([&] { return calls >= 3; }, 10s));
    // The counter reaches 3 before the exception has ended the task, so running() may still be
    // true for a moment. The loop polls for about a second at most.
    for (int i = 0; i < 1000 && task.running(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(task.running());
    EXPECT_EQ(task.fault(), "faulty: division by zero");
    // Stopping a task that has already ended by itself must be harmless, and the program must not
    // run again.
    task.stop();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(task.cycles(), 2u);
}
