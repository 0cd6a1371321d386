// The component's exported entry points live here: the binding to the PLC
// runtime (entry point, lookup of runtime services, registration of the
// blocks, subscription to the application events, lines for the runtime's log)
// and the blocks' entry functions.
#include "base/runtimeLog.h"
#include "engine/fbtcp.h"
#include "records/fbrecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#define TOLVEX_EXPORT extern "C" __attribute__((visibility("default")))

// ---- the runtime's interface, as the component sees it -------------------------------
//
// The runtime and the component exchange an init record and function pointers
// on a 64-bit host. Only the layout and the values below are relied on.

namespace {

using RtsResult = std::uint32_t; // 0 = success
using RtsHandle = std::intptr_t; // -1 = no handle
using ComponentId = std::uint32_t;
using EventId = std::uint32_t;

constexpr RtsResult kResultOk = 0;
constexpr RtsResult kResultFailed = 1;    // a runtime service the hook needs is missing
constexpr RtsResult kResultNoRuntime = 3; // the runtime gave no register or lookup function
constexpr RtsHandle kNoHandle = -1;

constexpr ComponentId kComponentId = 0x17D22002;
constexpr std::uint32_t kComponentVersion = 0x03051200; // 3.5.18.0
constexpr std::uint32_t kBlockVersion = 0x03051100;     // 3.5.17.0

constexpr unsigned int kHookStartUp = 4;
constexpr unsigned int kHookShutDown = 12;

constexpr std::int32_t kImportRequired = 0;
constexpr std::int32_t kImportOptional = 2;
constexpr ComponentId kEventProvider = 2; // passed to every EventOpen

// A runtime function as the lookup hands it out; converted to its real type
// where it is called.
using RuntimeFn = void (*)();

// One row of a table registered with the runtime (24 bytes).
struct ExternalRow {
    RuntimeFn function;
    const char* name;
    std::uint32_t signature;
    std::uint32_t version;
};
static_assert(sizeof(ExternalRow) == 24);

using PfExportFunctions = RtsResult (*)();
using PfImportFunctions = RtsResult (*)();
using PfGetVersion = std::uint32_t (*)();
using PfHookFunction = RtsResult (*)(unsigned int, unsigned long, unsigned long);
using PfRegisterApi = RtsResult (*)(const ExternalRow* table, std::uintptr_t reserved,
                                    std::int32_t externalLibrary, ComponentId component);
using PfGetApi2 = RtsResult (*)(const char* name, RuntimeFn* function, std::int32_t importOption,
                                std::uint32_t signature, std::uint32_t version);

} // namespace

// The runtime's event parameter record; the component reads only the event.
struct EventParam {
    std::uint32_t eventId;
    std::uint32_t source;
};

namespace {

using EventCallback = void (*)(EventParam*);
using PfEventOpen = RtsHandle (*)(EventId event, ComponentId provider, RtsResult* result);
using PfEventClose = RtsResult (*)(RtsHandle event);
using PfEventRegisterCallbackFunction = RtsResult (*)(RtsHandle event, EventCallback callback,
                                                      std::int32_t flags);
using PfEventUnregisterCallbackFunction = RtsResult (*)(RtsHandle event, EventCallback callback);

// The record the runtime passes to ComponentEntry. The component fills bytes 0
// to 55 (bytes 4 to 7 are left as they are); the runtime has filled the rest.
struct ComponentInitRecord {
    ComponentId componentId;
    std::uint32_t unused;
    PfExportFunctions exportFunctions;
    PfImportFunctions importFunctions;
    PfGetVersion getVersion;
    RuntimeFn reserved32;
    RuntimeFn reserved40;
    PfHookFunction hookFunction;
    PfRegisterApi cmRegisterApi;
    RuntimeFn cmGetApi;
    RuntimeFn cmCallHook;
    RuntimeFn cmRegisterClass;
    RuntimeFn cmCreateInstance;
    RuntimeFn cmRegisterApi2;
    PfGetApi2 cmGetApi2;
};
static_assert(offsetof(ComponentInitRecord, exportFunctions) == 8);
static_assert(offsetof(ComponentInitRecord, importFunctions) == 16);
static_assert(offsetof(ComponentInitRecord, getVersion) == 24);
static_assert(offsetof(ComponentInitRecord, reserved32) == 32);
static_assert(offsetof(ComponentInitRecord, reserved40) == 40);
static_assert(offsetof(ComponentInitRecord, hookFunction) == 48);
static_assert(offsetof(ComponentInitRecord, cmRegisterApi) == 56);
static_assert(offsetof(ComponentInitRecord, cmGetApi) == 64);
static_assert(offsetof(ComponentInitRecord, cmCallHook) == 72);
static_assert(offsetof(ComponentInitRecord, cmRegisterClass) == 80);
static_assert(offsetof(ComponentInitRecord, cmCreateInstance) == 88);
static_assert(offsetof(ComponentInitRecord, cmRegisterApi2) == 96);
static_assert(offsetof(ComponentInitRecord, cmGetApi2) == 104);
static_assert(sizeof(ComponentInitRecord) == 112);

} // namespace

// ---- the binding ----------------------------------------------------------------------

TOLVEX_EXPORT RtsResult ComponentEntry(ComponentInitRecord* pInitStruct);
TOLVEX_EXPORT void CallBackFunction(EventParam* pEventParam) noexcept;

TOLVEX_EXPORT void fb_socketlisten__main(tagfb_socketlisten_main_struct* main);
TOLVEX_EXPORT void fb_socketaccept__main(tagfb_socketaccept_main_struct* main);
TOLVEX_EXPORT void fb_socketconnect__main(tagfb_socketconnect_main_struct* main);
TOLVEX_EXPORT void fb_socketsend__main(tagfb_socketsend_main_struct* main);
TOLVEX_EXPORT void fb_socketreceive__main(tagfb_socketreceive_main_struct* main);
TOLVEX_EXPORT void fb_socketclose__main(tagfb_socketclose_main_struct* main);
TOLVEX_EXPORT void fb_socketreceiveex__main(tagfb_socketreceiveex_main_struct* main);
TOLVEX_EXPORT void fb_socketstatus__main(tagfb_socketstatus_main_struct* main);
TOLVEX_EXPORT void fb_socketstopserver__main(tagfb_socketstopserver_main_struct* main);
TOLVEX_EXPORT void fb_socketoption__main(tagfb_socketoption_main_struct* main);
// The UDP blocks and the status with datagram counts.
TOLVEX_EXPORT void fb_socketudpcreate__main(tagfb_socketudpcreate_main_struct* main);
TOLVEX_EXPORT void fb_socketudpsendto__main(tagfb_socketudpsendto_main_struct* main);
TOLVEX_EXPORT void fb_socketudpreceivefrom__main(tagfb_socketudpreceivefrom_main_struct* main);
TOLVEX_EXPORT void fb_socketudpclose__main(tagfb_socketudpclose_main_struct* main);
TOLVEX_EXPORT void fb_socketudpaddmulticast__main(tagfb_socketudpaddmulticast_main_struct* main);
TOLVEX_EXPORT void fb_socketudpdropmulticast__main(tagfb_socketudpdropmulticast_main_struct* main);
TOLVEX_EXPORT void fb_socketudpoption__main(tagfb_socketudpoption_main_struct* main);
TOLVEX_EXPORT void fb_socketstatusex__main(tagfb_socketstatusex_main_struct* main);

// The receive of a whole message.
TOLVEX_EXPORT void fb_socketreceiveframe__main(tagfb_socketreceiveframe_main_struct* main);
TOLVEX_EXPORT void fb_socketconnectname__main(tagfb_socketconnectname_main_struct* main);
TOLVEX_EXPORT void fb_socketresolve__main(tagfb_socketresolve_main_struct* main);

// The TLS blocks.
TOLVEX_EXPORT void fb_sockettlscontext__main(tagfb_sockettlscontext_main_struct* main);
TOLVEX_EXPORT void fb_sockettlsconnect__main(tagfb_sockettlsconnect_main_struct* main);
TOLVEX_EXPORT void fb_sockettlslisten__main(tagfb_sockettlslisten_main_struct* main);
TOLVEX_EXPORT void fb_sockettlsstatus__main(tagfb_sockettlsstatus_main_struct* main);

// Component-manager functions from the init record. Only the register and the
// lookup function are called; the others are kept as the runtime gave them.
static PfRegisterApi s_pfCMRegisterAPI = nullptr;
static RuntimeFn s_pfCMGetAPI = nullptr;
static RuntimeFn s_pfCMCallHook = nullptr;
static RuntimeFn s_pfCMRegisterClass = nullptr;
static RuntimeFn s_pfCMCreateInstance = nullptr;
static RuntimeFn s_pfCMRegisterAPI2 = nullptr;
static PfGetApi2 s_pfCMGetAPI2 = nullptr;

// Runtime functions the component looks up, in lookup order, each held in a
// pointer named pf plus its name. The optional ones may be missing; the first
// missing required one ends the import. Only the four event functions and
// LogAdd are ever called.
// clang-format off
#define TOLVEX_OPTIONAL_IMPORTS(X)                                                                 \
    X(LogAdd) X(CMUtlMemCpy) X(SysFileWrite) X(SysFileRead) X(SysFileClose) X(SysFileOpen)

#define TOLVEX_REQUIRED_IMPORTS(X)                                                                 \
    X(LogGetEntry) X(LogGetNextEntry) X(LogGetFirstEntry) X(LogGetNextLogger)                      \
    X(LogFormatCsvMessage) X(LogFormatTimestamp) X(LogConvertTimestamp) X(LogGetFirstLogger)       \
    X(LogGetName) X(LogGetEntryByQueueIndex) X(LogGetEntryByIndex) X(LogUnregisterBackend)         \
    X(LogDumpEntries) X(LogDumpAll) X(LogAdd3Arg) X(LogAdd2Arg) X(LogAddArg) X(LogAdd3)            \
    X(LogAdd2) X(LogGetFilter2) X(LogGetFilter) X(LogSetFilter) X(LogEnable) X(LogGetOptions)      \
    X(LogDelete) X(LogClose) X(LogOpen)                                                            \
    X(IecVarAccBrowseGetNext2) X(IecVarAccBrowseDown2) X(IecVarAccExitVarInfo)                     \
    X(IecVarAccGetTypeName) X(IecVarAccGetAddress3) X(IecVarAccGetAccessRights2)                   \
    X(IecVarAccGetTypeClass3) X(IecVarAccGetSize3) X(IecVarAccGetNodeFullPath3)                    \
    X(IecVarAccInitVarInfo)                                                                        \
    X(AppGetFirstApp) X(AppGetAreaOffsetByAddress) X(AppGetApplicationByAreaAddress)               \
    X(IecTaskGetByIndex) X(IecTaskGetCurrent) X(IecTaskGetHandle) X(IecTaskGetDesc)                \
    X(IecTaskGetNext) X(IecTaskGetFirst) X(IecTaskUnregisterSlotCallbacks)                         \
    X(IecTaskUnregisterSlotCallback) X(IecTaskRegisterSlotCallback)                                \
    X(IecTaskRegisterSlotCallbacks)                                                                \
    X(EventUnregisterCallbackFunction) X(EventRegisterCallbackFunction) X(EventPost)               \
    X(EventClose) X(EventOpen)                                                                     \
    X(AppReleaseForceValue) X(AppAddForceValue)                                                    \
    X(IecVarAccBrowseGetRoot) X(IecVarAccGetTypeClass) X(IecVarAccGetTypeDesc)                     \
    X(IecVarAccGetNodeName) X(IecVarAccGetNodeType) X(IecVarAccGetTypeNode3)                       \
    X(IecVarAccSetValue3) X(IecVarAccGetValue3) X(IecVarAccGetSize) X(IecVarAccGetAddress2)        \
    X(IecVarAccGetNode3) X(IecVarAccGetAccessRights) X(IecVarAccBrowseGetNext)                     \
    X(IecVarAccGetValue) X(IecVarAccSetValue) X(IecVarAccBrowseDown) X(IecVarAccGetNode)           \
    X(IecVarAccGetNodeName3) X(IecVarAccGetNodeName4) X(IecVarAccGetNodeFullPath)                  \
    X(IecVarAccGetApplicationName) X(IecVarAccGetNextInterface) X(IecVarAccGetFirstInterface)      \
    X(SysMemFreeData) X(SysMemAllocData) X(SysOutPrintf) X(SysTimeRtcHighResGet) X(SysTimeGetMs)
// clang-format on

#define TOLVEX_DECLARE_POINTER(name) static RuntimeFn pf##name = nullptr;
TOLVEX_OPTIONAL_IMPORTS(TOLVEX_DECLARE_POINTER)
TOLVEX_REQUIRED_IMPORTS(TOLVEX_DECLARE_POINTER)
#undef TOLVEX_DECLARE_POINTER

namespace {

struct Import {
    const char* name;
    RuntimeFn* pointer;
};

#define TOLVEX_IMPORT_ROW(name) Import{#name, &pf##name},
const Import kOptionalImports[] = {TOLVEX_OPTIONAL_IMPORTS(TOLVEX_IMPORT_ROW)};
const Import kRequiredImports[] = {TOLVEX_REQUIRED_IMPORTS(TOLVEX_IMPORT_ROW)};
#undef TOLVEX_IMPORT_ROW
static_assert(std::size(kOptionalImports) == 6 && std::size(kRequiredImports) == 85);

} // namespace

#undef TOLVEX_OPTIONAL_IMPORTS
#undef TOLVEX_REQUIRED_IMPORTS

// The blocks, as registered with the runtime (the six classic ones first), and
// the (empty) table of interfaces the component offers besides them.
static const ExternalRow s_ExternalsTable[] = {
    {reinterpret_cast<RuntimeFn>(&fb_socketsend__main), "fb_socketsend__main", 0xDBBFD610,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketreceive__main), "fb_socketreceive__main", 0x195E9698,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketlisten__main), "fb_socketlisten__main", 0x21A8BB0E,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketconnect__main), "fb_socketconnect__main", 0xC136D67E,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketclose__main), "fb_socketclose__main", 0x1ABE2B0D,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketaccept__main), "fb_socketaccept__main", 0x34302044,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketreceiveex__main), "fb_socketreceiveex__main", 0x5E0C43A1,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketstatus__main), "fb_socketstatus__main", 0x8D27F0B4,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketstopserver__main), "fb_socketstopserver__main",
     0x3B91C6E2, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketoption__main), "fb_socketoption__main", 0x5E7A0C11,
     kBlockVersion},
    // the UDP blocks and the status with datagram counts, after the ten
    {reinterpret_cast<RuntimeFn>(&fb_socketudpcreate__main), "fb_socketudpcreate__main", 0x6A1D3C27,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketudpsendto__main), "fb_socketudpsendto__main", 0x2F84B95D,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketudpreceivefrom__main), "fb_socketudpreceivefrom__main",
     0xB3C6E018, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketudpclose__main), "fb_socketudpclose__main", 0x47E2A6F3,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketudpaddmulticast__main), "fb_socketudpaddmulticast__main",
     0x9D05C4B2, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketudpdropmulticast__main),
     "fb_socketudpdropmulticast__main", 0x1C7F8E6A, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketudpoption__main), "fb_socketudpoption__main", 0xE5493A0D,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketstatusex__main), "fb_socketstatusex__main", 0x7B2DF154,
     kBlockVersion},
    // the receive of a whole message
    {reinterpret_cast<RuntimeFn>(&fb_socketreceiveframe__main), "fb_socketreceiveframe__main",
     0x6A4F2C93, kBlockVersion},
    // the connect by host name
    {reinterpret_cast<RuntimeFn>(&fb_socketconnectname__main), "fb_socketconnectname__main",
     0x3E8B5D71, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_socketresolve__main), "fb_socketresolve__main", 0xA2C7194E,
     kBlockVersion},
    // the TLS blocks
    {reinterpret_cast<RuntimeFn>(&fb_sockettlscontext__main), "fb_sockettlscontext__main",
     0x2C81E5D7, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_sockettlsconnect__main), "fb_sockettlsconnect__main",
     0x9A3B6F02, kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_sockettlslisten__main), "fb_sockettlslisten__main", 0x51D7C4A8,
     kBlockVersion},
    {reinterpret_cast<RuntimeFn>(&fb_sockettlsstatus__main), "fb_sockettlsstatus__main", 0xE06F1B39,
     kBlockVersion},
    {nullptr, "", 0, 0},
};

static const ExternalRow s_ItfTable[] = {
    {nullptr, "", 0, 0},
};

// Handles of the subscribed application events; -1 while not open.
static RtsHandle s_hEventAppDownloadDone = kNoHandle; // 0x1000A
static RtsHandle s_hEventDelApp = kNoHandle;          // 0x1000C
static RtsHandle s_hOnlineChange = kNoHandle;         // 0x10008
static RtsHandle s_hDeleteAllAppPrapare = kNoHandle;  // 0x10030
static RtsHandle s_hPrepareDownload = kNoHandle;      // 0x10009
static RtsHandle s_hPrepareOnlineChange = kNoHandle;  // 0x10007
// The reset events: optional, a runtime without them still runs the component.
static RtsHandle s_hPrepareReset = kNoHandle; // 0x10005
static RtsHandle s_hResetDone = kNoHandle;    // 0x10006

namespace {

struct Subscription {
    EventId event;
    RtsHandle* handle;
};

// The order in which the events are opened and the callback registered.
const Subscription kSubscriptions[] = {
    {0x1000A, &s_hEventAppDownloadDone}, {0x1000C, &s_hEventDelApp},
    {0x10008, &s_hOnlineChange},         {0x10030, &s_hDeleteAllAppPrapare},
    {0x10009, &s_hPrepareDownload},      {0x10007, &s_hPrepareOnlineChange},
};
constexpr int kEventCount = 6;

// Opened and subscribed after the six; a failure only leaves that event out.
const Subscription kResetSubscriptions[] = {
    {0x10005, &s_hPrepareReset},
    {0x10006, &s_hResetDone},
};

// What a failed open closes, by the position of the failed open in
// kSubscriptions; null ends a list.
RtsHandle* const kUndoFailedOpen[kEventCount][kEventCount] = {
    {nullptr},
    {&s_hEventAppDownloadDone, nullptr},
    {&s_hEventAppDownloadDone, &s_hEventDelApp, nullptr},
    {&s_hOnlineChange, &s_hEventAppDownloadDone, &s_hEventDelApp, nullptr},
    {&s_hDeleteAllAppPrapare, &s_hOnlineChange, &s_hEventAppDownloadDone, &s_hEventDelApp, nullptr},
    {&s_hPrepareDownload, &s_hDeleteAllAppPrapare, &s_hOnlineChange, &s_hEventAppDownloadDone,
     &s_hEventDelApp},
};

// The order in which all six events are closed (failed registration, shut-down).
RtsHandle* const kCloseOrder[kEventCount] = {
    &s_hPrepareDownload, &s_hPrepareOnlineChange,  &s_hDeleteAllAppPrapare,
    &s_hOnlineChange,    &s_hEventAppDownloadDone, &s_hEventDelApp,
};

// The order in which the shut-down hook unregisters the callback.
RtsHandle* const kShutDownUnregisterOrder[kEventCount] = {
    &s_hPrepareDownload,      &s_hPrepareOnlineChange, &s_hDeleteAllAppPrapare,
    &s_hEventAppDownloadDone, &s_hEventDelApp,         &s_hOnlineChange,
};

// Closes an open event and forgets its handle. Without a close function the
// event stays open (and its handle kept), so that nothing calls through null.
void closeEvent(RtsHandle* handle) {
    if (*handle == kNoHandle || pfEventClose == nullptr)
        return;
    reinterpret_cast<PfEventClose>(pfEventClose)(*handle);
    *handle = kNoHandle;
}

void unregisterCallback(RtsHandle handle) {
    if (handle == kNoHandle || pfEventUnregisterCallbackFunction == nullptr)
        return;
    reinterpret_cast<PfEventUnregisterCallbackFunction>(pfEventUnregisterCallbackFunction)(
        handle, &CallBackFunction);
}

// Opens and subscribes the reset events once the six are subscribed. A runtime
// that lacks them refuses the open or the registration: that event is left
// closed and the start-up still succeeds.
void subscribeResetEvents() {
    auto open = reinterpret_cast<PfEventOpen>(pfEventOpen);
    for (const Subscription& reset : kResetSubscriptions) {
        RtsResult result = kResultOk;
        RtsHandle handle = open(reset.event, kEventProvider, &result);
        if (result == kResultOk)
            *reset.handle = handle;
    }
    auto subscribe =
        reinterpret_cast<PfEventRegisterCallbackFunction>(pfEventRegisterCallbackFunction);
    for (const Subscription& reset : kResetSubscriptions) {
        if (*reset.handle != kNoHandle &&
            subscribe(*reset.handle, &CallBackFunction, 0) != kResultOk)
            closeEvent(reset.handle);
    }
}

// ---- the runtime's log ----------------------------------------------------------------
//
// LogAdd(logger, component, class, error, info, format, ...): a printf-style
// line for the runtime's log. The text goes as the argument of "%s", so no
// character of it is taken for a format.
using PfLogAdd = RtsResult (*)(RtsHandle logger, ComponentId component, std::uint32_t logClass,
                               RtsResult error, std::uint32_t info, const char* format, ...);
constexpr RtsHandle kStandardLogger = 0;
constexpr std::uint32_t kLogWarning = 2;
constexpr std::uint32_t kLogError = 4;

// Set once the import has looked LogAdd up; workers read it.
std::atomic<PfLogAdd> s_logAdd{nullptr};

void writeToRuntimeLog(stcp::runtimelog::Kind kind, const char* text) noexcept {
    const PfLogAdd logAdd = s_logAdd.load(std::memory_order_acquire);
    if (logAdd == nullptr)
        return;
    const std::uint32_t logClass =
        stcp::runtimelog::severityOf(kind) == stcp::runtimelog::Severity::Error ? kLogError
                                                                                : kLogWarning;
    logAdd(kStandardLogger, kComponentId, logClass, kResultOk, static_cast<std::uint32_t>(kind) + 1,
           "%s", text);
}

// ---- the order of the application events ----------------------------------------------
//
// A runtime announces a download, an online change and a reset with their
// "prepare" event and ends them with their "done" event. An event out of that
// order (a "done" without its "prepare", a "prepare" while another is open)
// means the component may have missed one; it is logged, and Cleanup runs as
// for every event.
constexpr EventId kPrepareReset = 0x10005;
constexpr EventId kResetDone = 0x10006;
constexpr EventId kPrepareOnlineChange = 0x10007;
constexpr EventId kOnlineChangeDone = 0x10008;
constexpr EventId kPrepareDownload = 0x10009;
constexpr EventId kDownloadDone = 0x1000A;

// The "prepare" whose "done" is awaited; 0 for none.
std::atomic<EventId> s_openPrepare{0};

EventId prepareOf(EventId done) {
    switch (done) {
    case kResetDone:
        return kPrepareReset;
    case kOnlineChangeDone:
        return kPrepareOnlineChange;
    case kDownloadDone:
        return kPrepareDownload;
    default:
        return 0;
    }
}

void checkEventOrder(EventId event) noexcept {
    using stcp::runtimelog::Kind;
    if (event == kPrepareReset || event == kPrepareOnlineChange || event == kPrepareDownload) {
        if (const EventId open = s_openPrepare.exchange(event); open != 0)
            stcp::runtimelog::report(Kind::EventOrder,
                                     "application event 0x%X came while 0x%X had not ended",
                                     static_cast<unsigned>(event), static_cast<unsigned>(open));
        return;
    }
    const EventId prepare = prepareOf(event);
    if (prepare == 0)
        return; // deletions come without a "prepare" of their own
    EventId expected = prepare;
    if (!s_openPrepare.compare_exchange_strong(expected, 0)) {
        s_openPrepare.store(0);
        stcp::runtimelog::report(Kind::EventOrder,
                                 "application event 0x%X came without 0x%X before it",
                                 static_cast<unsigned>(event), static_cast<unsigned>(prepare));
    }
}

} // namespace

static std::uint32_t CmpGetVersion() {
    return kComponentVersion;
}

static RtsResult ImportFunctions() {
    // A runtime without a lookup function has none of the services.
    if (s_pfCMGetAPI2 == nullptr)
        return kResultNoRuntime;
    for (const Import& import : kOptionalImports)
        s_pfCMGetAPI2(import.name, import.pointer, kImportOptional, 0, 0);
    s_logAdd.store(reinterpret_cast<PfLogAdd>(pfLogAdd), std::memory_order_release);
    stcp::runtimelog::setSink(&writeToRuntimeLog);
    RtsResult result = kResultOk;
    for (const Import& import : kRequiredImports) {
        result = s_pfCMGetAPI2(import.name, import.pointer, kImportRequired, 0, 0);
        if (result != kResultOk)
            return result;
    }
    return result;
}

static RtsResult ExportFunctions() {
    if (s_pfCMRegisterAPI == nullptr)
        return kResultNoRuntime;
    RtsResult result = s_pfCMRegisterAPI(s_ExternalsTable, 0, 1, kComponentId);
    if (result != kResultOk)
        return result;
    return s_pfCMRegisterAPI(s_ItfTable, 0, 0, kComponentId);
}

// Start-up: open the six application events and subscribe CallBackFunction to
// each; on a failure undo what was done and return the failing call's result.
// Then the reset events, whose absence is no failure.
static RtsResult subscribeApplicationEvents() {
    if (pfEventOpen == nullptr)
        return kResultFailed;
    auto open = reinterpret_cast<PfEventOpen>(pfEventOpen);
    RtsResult result = kResultOk;
    for (int i = 0; i < kEventCount; ++i) {
        RtsHandle handle = open(kSubscriptions[i].event, kEventProvider, &result);
        if (result != kResultOk) {
            for (RtsHandle* opened : kUndoFailedOpen[i]) {
                if (opened == nullptr)
                    break;
                closeEvent(opened);
            }
            return result;
        }
        *kSubscriptions[i].handle = handle;
    }

    if (pfEventRegisterCallbackFunction == nullptr)
        return kResultFailed; // the events stay open until the shut-down hook
    auto subscribe =
        reinterpret_cast<PfEventRegisterCallbackFunction>(pfEventRegisterCallbackFunction);
    for (int i = 0; i < kEventCount; ++i) {
        result = subscribe(*kSubscriptions[i].handle, &CallBackFunction, 0);
        if (result != kResultOk) {
            for (int done = i - 1; done >= 0; --done)
                unregisterCallback(*kSubscriptions[done].handle);
            for (RtsHandle* handle : kCloseOrder)
                closeEvent(handle);
            return result;
        }
    }
    subscribeResetEvents();
    return kResultOk;
}

// Shut-down: remove the subscriptions and close the events that are open; the
// reset events come after the six in both steps.
static RtsResult unsubscribeApplicationEvents() {
    for (RtsHandle* handle : kShutDownUnregisterOrder)
        unregisterCallback(*handle);
    for (const Subscription& reset : kResetSubscriptions)
        unregisterCallback(*reset.handle);
    for (RtsHandle* handle : kCloseOrder)
        closeEvent(handle);
    for (const Subscription& reset : kResetSubscriptions)
        closeEvent(reset.handle);
    return kResultOk;
}

static RtsResult HookFunction(unsigned int ulHook, unsigned long, unsigned long) {
    switch (ulHook) {
    case kHookStartUp:
        return subscribeApplicationEvents();
    case kHookShutDown:
        return unsubscribeApplicationEvents();
    default:
        return kResultOk;
    }
}

// Called by the runtime once, right after loading the component; the runtime
// reaches the component's other functions only through the record.
TOLVEX_EXPORT RtsResult ComponentEntry(ComponentInitRecord* pInitStruct) {
    pInitStruct->componentId = kComponentId;
    pInitStruct->exportFunctions = &ExportFunctions;
    pInitStruct->importFunctions = &ImportFunctions;
    pInitStruct->getVersion = &CmpGetVersion;
    pInitStruct->reserved32 = nullptr;
    pInitStruct->reserved40 = nullptr;
    pInitStruct->hookFunction = &HookFunction;

    s_pfCMRegisterAPI = pInitStruct->cmRegisterApi;
    s_pfCMGetAPI = pInitStruct->cmGetApi;
    s_pfCMCallHook = pInitStruct->cmCallHook;
    s_pfCMRegisterClass = pInitStruct->cmRegisterClass;
    s_pfCMCreateInstance = pInitStruct->cmCreateInstance;
    s_pfCMRegisterAPI2 = pInitStruct->cmRegisterApi2;
    s_pfCMGetAPI2 = pInitStruct->cmGetApi2;
    return kResultOk;
}

// Every subscribed event (download, online change, reset, deletion of an
// application, and their preparation) drops all sockets and edge memories of
// all applications. May run on a runtime thread while PLC tasks and workers
// run; returns once no operation started before it can still write into the
// old application's memory.
TOLVEX_EXPORT void CallBackFunction(EventParam* pEventParam) noexcept {
    if (pEventParam != nullptr)
        checkEventOrder(pEventParam->eventId);
    if (fb_tcp* engine = fb_tcp::instance())
        engine->Cleanup();
}

// ---- entry functions of the six socket blocks --------------------------------------
//
// The PLC runtime calls each of these once per task cycle with the block's main
// record; the record lives only for the call. They return at once: a rising
// edge of xExecute hands the operation to a worker thread, every other call only
// records xExecute. Nothing is thrown or raised into the runtime.

TOLVEX_EXPORT void fb_socketlisten__main(tagfb_socketlisten_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketaccept__main(tagfb_socketaccept_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketconnect__main(tagfb_socketconnect_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketsend__main(tagfb_socketsend_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketreceive__main(tagfb_socketreceive_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketclose__main(tagfb_socketclose_main_struct* main) {
    fb_tcp::Entry(main);
}

// ---- entry functions of the blocks added after the six -----------------------------

TOLVEX_EXPORT void fb_socketreceiveex__main(tagfb_socketreceiveex_main_struct* main) {
    fb_tcp::Entry(main);
}

// Level-triggered: answers in this call while xEnable is TRUE.
TOLVEX_EXPORT void fb_socketstatus__main(tagfb_socketstatus_main_struct* main) {
    fb_tcp::StatusEntry(main);
}

TOLVEX_EXPORT void fb_socketstopserver__main(tagfb_socketstopserver_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketoption__main(tagfb_socketoption_main_struct* main) {
    fb_tcp::Entry(main);
}

// ---- entry functions of the UDP blocks and the status with datagram counts ---------

TOLVEX_EXPORT void fb_socketudpcreate__main(tagfb_socketudpcreate_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketudpsendto__main(tagfb_socketudpsendto_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketudpreceivefrom__main(tagfb_socketudpreceivefrom_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketudpclose__main(tagfb_socketudpclose_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketudpaddmulticast__main(tagfb_socketudpaddmulticast_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketudpdropmulticast__main(tagfb_socketudpdropmulticast_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketudpoption__main(tagfb_socketudpoption_main_struct* main) {
    fb_tcp::Entry(main);
}

// Level-triggered, as fb_socketstatus.
TOLVEX_EXPORT void fb_socketstatusex__main(tagfb_socketstatusex_main_struct* main) {
    fb_tcp::StatusExEntry(main);
}

// ---- the entry function of the receive of a whole message --------------------------

TOLVEX_EXPORT void fb_socketreceiveframe__main(tagfb_socketreceiveframe_main_struct* main) {
    fb_tcp::Entry(main);
}

// ---- the entry functions of the connect by host name and the lookup alone -------------

TOLVEX_EXPORT void fb_socketconnectname__main(tagfb_socketconnectname_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_socketresolve__main(tagfb_socketresolve_main_struct* main) {
    fb_tcp::Entry(main);
}

// ---- entry functions of the TLS blocks --------------------------------------------

TOLVEX_EXPORT void fb_sockettlscontext__main(tagfb_sockettlscontext_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_sockettlsconnect__main(tagfb_sockettlsconnect_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_sockettlslisten__main(tagfb_sockettlslisten_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_EXPORT void fb_sockettlsstatus__main(tagfb_sockettlsstatus_main_struct* main) {
    fb_tcp::Entry(main);
}

#undef TOLVEX_EXPORT
