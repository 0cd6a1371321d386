// A stand-in for the PLC runtime that hosts a component: it loads the
// component, exchanges the init record, answers the component's lookups and
// registrations, offers the event service, calls the component's import,
// export and hook functions, and fires events. Tests can make a lookup, a
// registration or an event call fail with a given result, and read back every
// call the component made.
#pragma once

#include "block_entry.h"
#include "component_library.h"
#include "runtime_abi.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// One lookup the component made through the runtime's lookup function.
struct Lookup {
    std::string name;
    RuntimeFn* slot; // where the component asked the function to be stored
    std::int32_t option;
    std::uint32_t signature;
    std::uint32_t version;
};

// One row of a registered table, copied at registration.
struct RegisteredRow {
    RuntimeFn function;
    std::string name;
    std::uint32_t signature;
    std::uint32_t version;
};

// One line the component wrote to the runtime's log (LogAdd), formatted.
struct LogEntry {
    RtsHandle logger;
    ComponentId component;
    std::uint32_t logClass; // 1 info, 2 warning, 4 error, 8 exception, 16 debug
    RtsResult error;
    std::uint32_t info;
    std::string text;
    std::thread::id thread; // the thread that called LogAdd
};

// One call of the runtime's register function.
struct Registration {
    std::uintptr_t reserved;
    std::int32_t externalLibrary; // 1 for a table of block entries, 0 for interfaces
    ComponentId component;
    std::vector<RegisteredRow> rows; // up to and including the terminating row
    RtsResult result;                // what the runtime answered
};

// Only one Runtime may exist at a time in a process: the functions it hands to
// the component carry no context and reach the live Runtime through a global.
// All methods may be called from any thread; none holds a lock while it calls
// into the component, so the component may call back into the runtime. Besides
// the event service it implements the log's LogAdd; every other function it
// hands out is a trap that records a fault when called.
class Runtime {
public:
    // Result of a lookup of a function the runtime does not have.
    static constexpr RtsResult kResultNoFunction = 0x11;
    // Result of event calls on a handle the runtime never gave out.
    static constexpr RtsResult kResultInvalidHandle = 0x12;
    // Handle returned by a failing EventOpen: not -1 and not a usable handle.
    static constexpr RtsHandle kFailedOpenHandle = 0x7BAD;

    struct Options {
        bool supplyRegisterApi = true; // init record offset 56
        bool supplyGetApi2 = true;     // init record offset 104
    };

    // Throws std::logic_error when another Runtime exists.
    Runtime();
    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Loads a private copy of the component at path and calls its entry point
    // with an init record. Returns false with *error set when the file cannot be
    // loaded or has no entry point.
    bool load(const std::string& path, std::string* error);

    // What the entry point returned and the init record as it left it.
    RtsResult entryResult() const { return entryResult_; }
    const ComponentInitRecord& initRecord() const { return initRecord_; }
    // Dynamic symbol of the loaded component, or null.
    void* componentSymbol(const char* name) const { return library_.symbol(name); }

    // --- What the runtime offers. Set these before the component uses them; a
    // result of 0 makes the call succeed again.
    // The lookup of name fails with result; nothing is stored.
    void failLookup(const std::string& name, RtsResult result = kResultNoFunction);
    // The lookup of name succeeds but stores a null function.
    void answerLookupWithNull(const std::string& name);
    // Registering a table with this flag fails with result.
    void failRegistration(std::int32_t externalLibrary, RtsResult result);
    void failEventOpen(EventId event, RtsResult result);
    void failCallbackRegistration(EventId event, RtsResult result);

    // --- Calls into the component, made on the calling thread.
    RtsResult importFunctions();
    RtsResult exportFunctions();
    std::uint32_t componentVersion();
    RtsResult hook(unsigned int number, unsigned long param1 = 0, unsigned long param2 = 0);
    // A runtime's start: import, export, then the start-up hook (4). Returns
    // the first non-zero result, or 0.
    RtsResult startUp();
    // A runtime's end: the shut-down hook (12).
    RtsResult shutDown();

    // Fires an event: calls every callback registered on an open handle of it,
    // on this thread. Returns how many callbacks were called.
    std::size_t fireEvent(EventId event, void* parameter = nullptr);

    // --- What the component did.
    // Every call of a runtime function, in order, as text: "CMGetAPI2 LogAdd 2 0 0",
    // "CMRegisterAPI rows=7 0 1 0x17d22002", "EventOpen 0x1000a 2",
    // "EventRegisterCallbackFunction 0x1000a CallBackFunction 0",
    // "EventUnregisterCallbackFunction 0x1000a CallBackFunction", "EventClose 0x1000a".
    // Handles appear as the event they were opened for.
    std::vector<std::string> calls() const;
    void clearCalls();
    std::vector<Lookup> lookups() const;
    std::vector<Registration> registrations() const;
    // Every line written through LogAdd, in order (kept apart from calls()).
    std::vector<LogEntry> logEntries() const;
    // What a real runtime would not accept: calls of functions it handed out
    // only to be stored, and event calls on unknown or closed handles.
    std::vector<std::string> faults() const;
    // Events with at least one open handle, and callbacks registered on open handles.
    std::multiset<EventId> openEvents() const;
    std::size_t callbackCount() const;

    // The entry function registered under name in an accepted table of block
    // entries, or null.
    RuntimeFn blockFunction(const std::string& name) const;
    template <class MainRecord> BlockEntry<MainRecord> block(const std::string& name) const {
        return BlockEntry<MainRecord>(blockFunction(name));
    }

    // Called by the functions handed to the component.
    static Runtime* active();
    RtsResult onRegisterApi(const ExternalRow* table, std::uintptr_t reserved,
                            std::int32_t externalLibrary, ComponentId component);
    RtsResult onGetApi2(const char* name, RuntimeFn* function, std::int32_t option,
                        std::uint32_t signature, std::uint32_t version);
    RtsHandle onEventOpen(EventId event, ComponentId provider, RtsResult* result);
    RtsResult onEventClose(RtsHandle handle);
    RtsResult onEventRegisterCallback(RtsHandle handle, EventCallback callback, std::int32_t flags);
    RtsResult onEventUnregisterCallback(RtsHandle handle, EventCallback callback);
    void onLogAdd(LogEntry entry);
    void onTrapCalled(std::size_t trap);

private:
    struct EventHandle {
        EventId event;
        bool open;
        std::vector<EventCallback> callbacks;
    };

    // Name under which a handle is logged; caller holds mutex_.
    std::string handleText(RtsHandle handle) const;
    RuntimeFn trapFor(const std::string& name); // caller holds mutex_
    void record(std::string call);              // caller holds mutex_

    Options options_;
    ComponentLibrary library_;
    ComponentInitRecord initRecord_{};
    RtsResult entryResult_ = 0;

    mutable std::mutex mutex_;
    std::map<std::string, RtsResult> failingLookups_;
    std::set<std::string> nullLookups_;
    std::map<std::int32_t, RtsResult> failingRegistrations_;
    std::map<EventId, RtsResult> failingOpens_;
    std::map<EventId, RtsResult> failingCallbackRegistrations_;
    std::vector<std::string> trapNames_; // index = trap number
    std::map<RtsHandle, EventHandle> handles_;
    RtsHandle nextHandle_ = 0x1000;
    std::uint32_t eventsFired_ = 0;
    std::vector<std::string> calls_;
    std::vector<Lookup> lookups_;
    std::vector<Registration> registrations_;
    std::vector<std::string> faults_;
    std::vector<LogEntry> logEntries_;
};

} // namespace standin
