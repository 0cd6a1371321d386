// A minimal component for testing the stand-in runtime on its own: it looks up
// the event service, registers one block that counts its calls, and subscribes
// to one event. Test-only hooks let a test make it misuse the runtime.
#include "runtime_abi.h"

#include <atomic>
#include <cstdint>
#include <unistd.h>

using namespace standin;

namespace {

constexpr ComponentId kFakeComponentId = 0xFA4E;
constexpr EventId kFakeEvent = 0x77;

RegisterApiFn s_register = nullptr;
GetApi2Fn s_getApi2 = nullptr;
RuntimeFn pfFakeOptional = nullptr;
RuntimeFn pfEventOpen = nullptr;
RuntimeFn pfEventClose = nullptr;
RuntimeFn pfEventRegisterCallbackFunction = nullptr;
RuntimeFn pfEventUnregisterCallbackFunction = nullptr;
RtsHandle s_event = kInvalidHandle;
std::atomic<int> s_callbacks{0};
std::atomic<EventId> s_lastEvent{0};

} // namespace

// Instance of the counting block: the runtime's 8 bytes, then its outputs.
struct FakeCounterInstance {
    void* runtimeHeader;
    std::uint32_t calls;
    std::uint32_t pad;
    std::uint64_t threadId; // thread of the latest call
};
struct FakeCounterMain {
    FakeCounterInstance* pInstance;
};

extern "C" __attribute__((visibility("default"))) void fake_counter__main(FakeCounterMain* main) {
    ++main->pInstance->calls;
    main->pInstance->threadId = static_cast<std::uint64_t>(::gettid());
}

extern "C" __attribute__((visibility("default"))) void FakeCallback(EventParam* param) {
    s_lastEvent = param->eventId;
    ++s_callbacks;
}

extern "C" __attribute__((visibility("default"))) int fake_callback_count() {
    return s_callbacks.load();
}
extern "C" __attribute__((visibility("default"))) EventId fake_last_event() {
    return s_lastEvent.load();
}
extern "C" __attribute__((visibility("default"))) bool fake_optional_is_null() {
    return pfFakeOptional == nullptr;
}

namespace {

const ExternalRow s_table[] = {
    {reinterpret_cast<RuntimeFn>(&fake_counter__main), "fake_counter__main", 0x1234, 0x0100},
    {nullptr, "", 0, 0},
};
const ExternalRow s_interfaces[] = {{nullptr, "", 0, 0}};

RtsResult importFunctions() {
    s_getApi2("FakeOptional", &pfFakeOptional, 2, 0, 0);
    struct Required {
        const char* name;
        RuntimeFn* slot;
    };
    const Required required[] = {
        {"EventOpen", &pfEventOpen},
        {"EventClose", &pfEventClose},
        {"EventRegisterCallbackFunction", &pfEventRegisterCallbackFunction},
        {"EventUnregisterCallbackFunction", &pfEventUnregisterCallbackFunction},
    };
    for (const Required& r : required)
        if (RtsResult result = s_getApi2(r.name, r.slot, 0, 0, 0); result != kResultOk)
            return result;
    return kResultOk;
}

RtsResult exportFunctions() {
    if (s_register == nullptr)
        return 3;
    if (RtsResult result = s_register(s_table, 0, 1, kFakeComponentId); result != kResultOk)
        return result;
    return s_register(s_interfaces, 0, 0, kFakeComponentId);
}

std::uint32_t getVersion() {
    return 0x01020304;
}

RtsResult hookFunction(unsigned int hook, unsigned long, unsigned long) {
    auto open = reinterpret_cast<EventOpenFn>(pfEventOpen);
    auto close = reinterpret_cast<EventCloseFn>(pfEventClose);
    auto subscribe = reinterpret_cast<EventRegisterCallbackFn>(pfEventRegisterCallbackFunction);
    auto unsubscribe =
        reinterpret_cast<EventUnregisterCallbackFn>(pfEventUnregisterCallbackFunction);
    switch (hook) {
    case 4: {
        RtsResult result = kResultOk;
        RtsHandle handle = open(kFakeEvent, 2, &result);
        if (result != kResultOk)
            return result;
        s_event = handle;
        result = subscribe(s_event, &FakeCallback, 0);
        if (result != kResultOk) {
            close(s_event);
            s_event = kInvalidHandle;
        }
        return result;
    }
    case 12:
        if (s_event != kInvalidHandle) {
            unsubscribe(s_event, &FakeCallback);
            close(s_event);
            s_event = kInvalidHandle;
        }
        return kResultOk;
    case 97: // misuse: close a handle the runtime never gave out
        return close(12345);
    case 99: // misuse: call a function that was looked up only to be stored
        if (pfFakeOptional != nullptr)
            pfFakeOptional();
        return kResultOk;
    default:
        return kResultOk;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) RtsResult
ComponentEntry(ComponentInitRecord* record) {
    record->componentId = kFakeComponentId;
    record->exportFunctions = &exportFunctions;
    record->importFunctions = &importFunctions;
    record->getVersion = &getVersion;
    record->reserved32 = nullptr;
    record->reserved40 = nullptr;
    record->hookFunction = &hookFunction;
    s_register = record->registerApi;
    s_getApi2 = record->getApi2;
    return 5; // not 0, so a test sees the entry point's own result
}
