// The runtime's side of the component interface, as the stand-in runtime sees
// it: the init record handed to a component's entry point, the function types
// exchanged through it, the rows of the tables a component registers, and the
// event service's types. The component declares the same layout on its own;
// tests that load a real component through the stand-in check that both agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace standin {

using RtsResult = std::uint32_t; // 0 = success
using ComponentId = std::uint32_t;
using EventId = std::uint32_t;
using RtsHandle = std::intptr_t; // -1 = no handle

inline constexpr RtsResult kResultOk = 0;

// Application events the runtime reports to its components.
inline constexpr EventId kPrepareReset = 0x10005; // a reset (warm, cold, origin) begins
inline constexpr EventId kResetDone = 0x10006;    // the reset application may run again
inline constexpr EventId kPrepareOnlineChange = 0x10007;
inline constexpr EventId kOnlineChangeDone = 0x10008;
inline constexpr EventId kPrepareDownload = 0x10009;
inline constexpr EventId kDownloadDone = 0x1000A;
inline constexpr EventId kDeleteApplication = 0x1000C;
inline constexpr RtsHandle kInvalidHandle = -1;

// Any function the runtime hands out by name; callers convert it to its real type.
using RuntimeFn = void (*)();

// Parameter record passed to an event callback.
struct EventParam {
    EventId eventId;
    ComponentId source;
    std::uint32_t sequence; // how many events the runtime has fired before this one
    std::uint32_t reserved;
    void* parameter;
};
using EventCallback = void (*)(EventParam*);

// One row of a table a component registers: a block's entry function and its
// name, or (in the terminating row) a null function and the empty name.
struct ExternalRow {
    RuntimeFn function;
    const char* name;
    std::uint32_t signature;
    std::uint32_t version;
};
static_assert(sizeof(ExternalRow) == 24);

// Functions of the component, reached only through the init record.
using ComponentEntryFn = RtsResult (*)(struct ComponentInitRecord*);
using ExportFunctionsFn = RtsResult (*)();
using ImportFunctionsFn = RtsResult (*)();
using GetVersionFn = std::uint32_t (*)();
using HookFn = RtsResult (*)(unsigned int hook, unsigned long param1, unsigned long param2);

// Functions of the runtime's component manager.
using RegisterApiFn = RtsResult (*)(const ExternalRow* table, std::uintptr_t reserved,
                                    std::int32_t externalLibrary, ComponentId component);
using GetApi2Fn = RtsResult (*)(const char* name, RuntimeFn* function, std::int32_t importOption,
                                std::uint32_t signature, std::uint32_t version);

// The runtime's log: one printf-style line (logClass 1 info, 2 warning, 4 error).
using LogAddFn = RtsResult (*)(RtsHandle logger, ComponentId component, std::uint32_t logClass,
                               RtsResult error, std::uint32_t info, const char* format, ...);

// Functions of the runtime's event service.
using EventOpenFn = RtsHandle (*)(EventId event, ComponentId provider, RtsResult* result);
using EventCloseFn = RtsResult (*)(RtsHandle event);
using EventRegisterCallbackFn = RtsResult (*)(RtsHandle event, EventCallback callback,
                                              std::int32_t flags);
using EventUnregisterCallbackFn = RtsResult (*)(RtsHandle event, EventCallback callback);

// Exchanged through the component's entry point on a 64-bit host. The runtime
// fills the component-manager functions (from byte 56) before the call; the
// component fills its identity and its own functions (bytes 0 to 55).
struct ComponentInitRecord {
    ComponentId componentId;           // 0, written by the component
    std::uint32_t unused4;             // 4, written by nobody
    ExportFunctionsFn exportFunctions; // 8
    ImportFunctionsFn importFunctions; // 16
    GetVersionFn getVersion;           // 24
    RuntimeFn reserved32;              // 32, the component writes null
    RuntimeFn reserved40;              // 40, the component writes null
    HookFn hookFunction;               // 48
    RegisterApiFn registerApi;         // 56, runtime → component
    RuntimeFn getApi;                  // 64
    RuntimeFn callHook;                // 72
    RuntimeFn registerClass;           // 80
    RuntimeFn createInstance;          // 88
    RuntimeFn registerApi2;            // 96
    GetApi2Fn getApi2;                 // 104
};
static_assert(offsetof(ComponentInitRecord, componentId) == 0);
static_assert(offsetof(ComponentInitRecord, exportFunctions) == 8);
static_assert(offsetof(ComponentInitRecord, importFunctions) == 16);
static_assert(offsetof(ComponentInitRecord, getVersion) == 24);
static_assert(offsetof(ComponentInitRecord, reserved32) == 32);
static_assert(offsetof(ComponentInitRecord, reserved40) == 40);
static_assert(offsetof(ComponentInitRecord, hookFunction) == 48);
static_assert(offsetof(ComponentInitRecord, registerApi) == 56);
static_assert(offsetof(ComponentInitRecord, getApi) == 64);
static_assert(offsetof(ComponentInitRecord, callHook) == 72);
static_assert(offsetof(ComponentInitRecord, registerClass) == 80);
static_assert(offsetof(ComponentInitRecord, createInstance) == 88);
static_assert(offsetof(ComponentInitRecord, registerApi2) == 96);
static_assert(offsetof(ComponentInitRecord, getApi2) == 104);
static_assert(sizeof(ComponentInitRecord) == 112);

} // namespace standin
