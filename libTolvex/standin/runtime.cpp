/*
 * Hosts one component and scripts what it sees of its runtime. load() hands the component an init
 * record of plain functions; these find the live Runtime through an atomic global and forward to
 * its on... methods. Those methods write the call down under mutex_, then apply the failures a
 * test has set, and only then change handles or hand out functions. Calls in the other direction
 * go through the pointers the component left in the init record, so load() has to come first. The
 * query methods return copies taken under the same mutex.
 */
#include "runtime.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace standin {
namespace {

// Claimed by the constructor and cleared by the destructor; null means that no Runtime is live.
std::atomic<Runtime*> g_active{nullptr};

// Byte the init record is filled with before the entry point runs, so that
// what the component did not write stays recognisable.
constexpr unsigned char kUnwrittenByte = 0xA5;

// Functions the runtime hands out only to be stored. Each one reports its own
// number when called, so that a call can be traced back to the name it was
// looked up under.
constexpr std::size_t kTrapCount = 256;

// The number is a template argument because a RuntimeFn has no parameter to carry it. Without a
// live Runtime the call does nothing.
template <std::size_t I> void trap() {
    if (Runtime* runtime = Runtime::active())
        runtime->onTrapCalled(I);
}

// Expands the indices 0, 1, 2 and so on into &trap<0>, &trap<1>, &trap<2>, so that the function at
// kTraps[i] reports exactly i.
template <std::size_t... I>
constexpr std::array<RuntimeFn, sizeof...(I)> makeTraps(std::index_sequence<I...>) {
    return {&trap<I>...};
}

constexpr std::array<RuntimeFn, kTrapCount> kTraps =
    makeTraps(std::make_index_sequence<kTrapCount>{});

// Traps for the five component-manager functions of the init record that a
// component stores but does not need.
enum FixedTrap : std::size_t {
    // The order must match the names the constructor puts into trapNames_, since both are indexed
    // by trap number. kFixedTrapCount is then 5, the first number free for looked-up names.
    kTrapGetApi,
    kTrapCallHook,
    kTrapRegisterClass,
    kTrapCreateInstance,
    kTrapRegisterApi2,
    kFixedTrapCount
};

std::string hex(std::uint64_t value) {
    // The longest text is "0x", 16 digits and the terminator, 19 bytes in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// --- The functions handed to the component. They reach the live Runtime.

RtsResult registerApi(const ExternalRow* table, std::uintptr_t reserved,
                      std::int32_t externalLibrary, ComponentId component) {
    // Without a live Runtime the component gets an ordinary failure result; the other forwarding
    // functions follow the same pattern.
    Runtime* runtime = Runtime::active();
    return runtime ? runtime->onRegisterApi(table, reserved, externalLibrary, component)
                   : Runtime::kResultNoFunction;
}

RtsResult getApi2(const char* name, RuntimeFn* function, std::int32_t option,
                  std::uint32_t signature, std::uint32_t version) {
    Runtime* runtime = Runtime::active();
    return runtime ? runtime->onGetApi2(name, function, option, signature, version)
                   : Runtime::kResultNoFunction;
}

RtsHandle eventOpen(EventId event, ComponentId provider, RtsResult* result) {
    Runtime* runtime = Runtime::active();
    // The failure has to be reported twice here, through the returned handle and through result,
    // which may be null.
    if (runtime == nullptr) {
        if (result != nullptr)
            *result = Runtime::kResultNoFunction;
        return kInvalidHandle;
    }
    return runtime->onEventOpen(event, provider, result);
}

RtsResult eventClose(RtsHandle handle) {
    Runtime* runtime = Runtime::active();
    return runtime ? runtime->onEventClose(handle) : Runtime::kResultNoFunction;
}

RtsResult eventRegisterCallback(RtsHandle handle, EventCallback callback, std::int32_t flags) {
    Runtime* runtime = Runtime::active();
    return runtime ? runtime->onEventRegisterCallback(handle, callback, flags)
                   : Runtime::kResultNoFunction;
}

RtsResult eventUnregisterCallback(RtsHandle handle, EventCallback callback) {
    Runtime* runtime = Runtime::active();
    return runtime ? runtime->onEventUnregisterCallback(handle, callback)
                   : Runtime::kResultNoFunction;
}

RtsResult logAdd(RtsHandle logger, ComponentId component, std::uint32_t logClass, RtsResult error,
                 std::uint32_t info, const char* format, ...) {
    Runtime* runtime = Runtime::active();
    if (runtime == nullptr)
        return Runtime::kResultNoFunction;
    LogEntry entry{logger, component, logClass, error, info, {}, std::this_thread::get_id()};
    if (format != nullptr) {
        // Text beyond 1023 characters is cut off by vsnprintf. Formatting happens before
        // onLogAdd() takes the lock, and a null format leaves the entry's text empty.
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        entry.text = text;
    }
    runtime->onLogAdd(std::move(entry));
    return kResultOk;
}

// The event service and the log's LogAdd, the only runtime functions the
// stand-in implements for real.
RuntimeFn eventServiceFunction(const std::string& name) {
    // The functions are converted to the generic RuntimeFn type, so the component must convert
    // each one back to its real signature before calling it. A null return tells onGetApi2() to
    // hand out a trap instead.
    if (name == "LogAdd")
        return reinterpret_cast<RuntimeFn>(&logAdd);
    if (name == "EventOpen")
        return reinterpret_cast<RuntimeFn>(&eventOpen);
    if (name == "EventClose")
        return reinterpret_cast<RuntimeFn>(&eventClose);
    if (name == "EventRegisterCallbackFunction")
        return reinterpret_cast<RuntimeFn>(&eventRegisterCallback);
    if (name == "EventUnregisterCallbackFunction")
        return reinterpret_cast<RuntimeFn>(&eventUnregisterCallback);
    return nullptr;
}

// Compares every byte, so a pointer counts as unwritten only when all of it still holds the fill
// pattern; a null written by the component counts as written.
bool isUnwritten(const void* field, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(field);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != kUnwrittenByte)
            return false;
    return true;
}

// A component function from the init record, or null when the component left
// the field unwritten.
template <class Fn> Fn usable(const Fn& field) {
    // A null the component wrote passes through as null, so one null test in the caller covers
    // both cases.
    return isUnwritten(&field, sizeof field) ? nullptr : field;
}

// A failure result for key; the result 0 removes the failure.
template <class Key>
void setOrClear(std::map<Key, RtsResult>& failures, const Key& key, RtsResult result) {
    if (result == kResultOk)
        failures.erase(key);
    else
        failures[key] = result;
}

} // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
    // The exchange claims the global in one atomic step, so of two threads constructing at once
    // only one succeeds. The loser throws, and since its destructor does not run, the winner stays
    // registered.
    Runtime* expected = nullptr;
    if (!g_active.compare_exchange_strong(expected, this))
        throw std::logic_error("only one stand-in runtime may exist at a time");
    // Positions 0 to 4 belong to the FixedTrap numbers; trapFor() appends later names behind them.
    trapNames_ = {"CMGetAPI", "CMCallHook", "CMRegisterClass", "CMCreateInstance",
                  "CMRegisterAPI2"};
}

Runtime::~Runtime() {
    // This runs before the members are destroyed, so component calls that begin afterwards get a
    // failure result and do not reach a dying Runtime.
    g_active.store(nullptr);
}

Runtime* Runtime::active() {
    return g_active.load();
}

bool Runtime::load(const std::string& path, std::string* error) {
    if (library_.loaded()) {
        *error = "a component is loaded already";
        return false;
    }
    if (!library_.load(path, error))
        return false;
    auto entry = reinterpret_cast<ComponentEntryFn>(library_.symbol("ComponentEntry"));
    if (entry == nullptr) {
        *error = path + " has no ComponentEntry";
        return false;
    }
    // The fill must come before the assignments below, which it would otherwise overwrite. Fields
    // not assigned here keep the pattern until the component writes them.
    std::memset(static_cast<void*>(&initRecord_), kUnwrittenByte, sizeof initRecord_);
    initRecord_.registerApi = options_.supplyRegisterApi ? &registerApi : nullptr;
    initRecord_.getApi = kTraps[kTrapGetApi];
    initRecord_.callHook = kTraps[kTrapCallHook];
    initRecord_.registerClass = kTraps[kTrapRegisterClass];
    initRecord_.createInstance = kTraps[kTrapCreateInstance];
    initRecord_.registerApi2 = kTraps[kTrapRegisterApi2];
    initRecord_.getApi2 = options_.supplyGetApi2 ? &getApi2 : nullptr;
    // The entry point may call registerApi or getApi2 right away, so mutex_ must not be held here.
    // A non-zero result does not make load() fail; it is kept for entryResult().
    entryResult_ = entry(&initRecord_);
    return true;
}

void Runtime::failLookup(const std::string& name, RtsResult result) {
    std::lock_guard lock(mutex_);
    setOrClear(failingLookups_, name, result);
}

void Runtime::answerLookupWithNull(const std::string& name) {
    std::lock_guard lock(mutex_);
    // The name stays in the set for the life of the Runtime. A failure set with failLookup() for
    // the same name takes precedence, because onGetApi2() checks it first.
    nullLookups_.insert(name);
}

void Runtime::failRegistration(std::int32_t externalLibrary, RtsResult result) {
    std::lock_guard lock(mutex_);
    setOrClear(failingRegistrations_, externalLibrary, result);
}

void Runtime::failEventOpen(EventId event, RtsResult result) {
    std::lock_guard lock(mutex_);
    setOrClear(failingOpens_, event, result);
}

// The failure is keyed by event, not by handle, so it also applies to handles of that event that
// were opened earlier.
void Runtime::failCallbackRegistration(EventId event, RtsResult result) {
    std::lock_guard lock(mutex_);
    setOrClear(failingCallbackRegistrations_, event, result);
}

RtsResult Runtime::importFunctions() {
    // Before load() the record is all zero, so this yields null and the call answers
    // kResultNoFunction, as do the other calls into the component that return a result.
    auto fn = usable(initRecord_.importFunctions);
    return fn ? fn() : kResultNoFunction;
}

RtsResult Runtime::exportFunctions() {
    auto fn = usable(initRecord_.exportFunctions);
    return fn ? fn() : kResultNoFunction;
}

std::uint32_t Runtime::componentVersion() {
    auto fn = usable(initRecord_.getVersion);
    return fn ? fn() : 0;
}

RtsResult Runtime::hook(unsigned int number, unsigned long param1, unsigned long param2) {
    auto fn = usable(initRecord_.hookFunction);
    return fn ? fn(number, param1, param2) : kResultNoFunction;
}

RtsResult Runtime::startUp() {
    // A component without an import function yields kResultNoFunction, which counts as a failure
    // and ends the start here; the same holds for the export step.
    if (RtsResult r = importFunctions(); r != kResultOk)
        return r;
    if (RtsResult r = exportFunctions(); r != kResultOk)
        return r;
    return hook(4);
}

RtsResult Runtime::shutDown() {
    return hook(12);
}

// Callbacks are copied under the lock and called after it is released, so they may open, close or
// unregister. Such changes take effect with the next event: a callback removed during this round
// is still called, and one added is not.
std::size_t Runtime::fireEvent(EventId event, void* parameter) {
    std::vector<EventCallback> callbacks;
    EventParam param{};
    {
        std::lock_guard lock(mutex_);
        // Handles are numbered upwards, so callbacks run in the order their handles were opened
        // and, within a handle, in the order they were registered. One registered twice is called
        // twice.
        for (const auto& [handle, state] : handles_)
            if (state.event == event && state.open)
                callbacks.insert(callbacks.end(), state.callbacks.begin(), state.callbacks.end());
        param.eventId = event;
        param.source = 0;
        // The first event gets 0, and the number advances even when nobody listens. All callbacks
        // of one event receive the same record, so a change made by one is seen by the next.
        param.sequence = eventsFired_++;
        param.parameter = parameter;
    }
    for (EventCallback callback : callbacks)
        callback(&param);
    return callbacks.size();
}

std::vector<std::string> Runtime::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void Runtime::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<Lookup> Runtime::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

std::vector<Registration> Runtime::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

std::vector<LogEntry> Runtime::logEntries() const {
    std::lock_guard lock(mutex_);
    return logEntries_;
}

void Runtime::onLogAdd(LogEntry entry) {
    std::lock_guard lock(mutex_);
    logEntries_.push_back(std::move(entry));
}

std::vector<std::string> Runtime::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::multiset<EventId> Runtime::openEvents() const {
    std::lock_guard lock(mutex_);
    // A multiset keeps one entry per open handle, so an event opened twice and closed once still
    // appears once.
    std::multiset<EventId> open;
    for (const auto& [handle, state] : handles_)
        if (state.open)
            open.insert(state.event);
    return open;
}

std::size_t Runtime::callbackCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [handle, state] : handles_)
        if (state.open)
            count += state.callbacks.size();
    return count;
}

RuntimeFn Runtime::blockFunction(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const Registration& registration : registrations_) {
        // Only accepted tables of block entries count. If a name was registered more than once,
        // the earliest registration wins.
        if (registration.externalLibrary != 1 || registration.result != kResultOk)
            continue;
        for (const RegisteredRow& row : registration.rows)
            if (row.function != nullptr && row.name == name)
                return row.function;
    }
    return nullptr;
}

RtsResult Runtime::onRegisterApi(const ExternalRow* table, std::uintptr_t reserved,
                                 std::int32_t externalLibrary, ComponentId component) {
    // The rows are copied, names included, so later queries do not depend on the component's table
    // staying in memory. A refused registration is stored as well, with the result it was given.
    std::lock_guard lock(mutex_);
    Registration registration{reserved, externalLibrary, component, {}, kResultOk};
    // A table ends with a row that has no function; a runaway table is cut off.
    constexpr std::size_t kMaxRows = 4096;
    for (std::size_t i = 0; table != nullptr && i < kMaxRows; ++i) {
        const ExternalRow& row = table[i];
        registration.rows.push_back(
            {row.function, row.name ? row.name : "", row.signature, row.version});
        // The terminating row is pushed before the loop ends, so a table of six blocks is recorded
        // as rows=7. A null table gives rows=0 and a fault.
        if (row.function == nullptr)
            break;
    }
    if (table == nullptr)
        faults_.push_back("CMRegisterAPI with a null table");
    auto failing = failingRegistrations_.find(externalLibrary);
    if (failing != failingRegistrations_.end())
        registration.result = failing->second;
    record("CMRegisterAPI rows=" + std::to_string(registration.rows.size()) + " " +
           std::to_string(reserved) + " " + std::to_string(externalLibrary) + " " + hex(component));
    registrations_.push_back(registration);
    return registration.result;
}

RtsResult Runtime::onGetApi2(const char* name, RuntimeFn* function, std::int32_t option,
                             std::uint32_t signature, std::uint32_t version) {
    std::lock_guard lock(mutex_);
    // A null name is recorded as empty text, so the call shows up in calls() and lookups() even
    // when it is refused below.
    std::string text = name ? name : "";
    record("CMGetAPI2 " + text + " " + std::to_string(option) + " " + std::to_string(signature) +
           " " + std::to_string(version));
    lookups_.push_back({text, function, option, signature, version});
    if (name == nullptr || function == nullptr) {
        faults_.push_back("CMGetAPI2 without a name or without a place for the function");
        return kResultNoFunction;
    }
    // The order of these checks matters: a failing lookup leaves *function untouched, while a null
    // lookup succeeds and overwrites it.
    if (auto failing = failingLookups_.find(text); failing != failingLookups_.end())
        return failing->second;
    if (nullLookups_.count(text) != 0) {
        *function = nullptr;
        return kResultOk;
    }
    RuntimeFn found = eventServiceFunction(text);
    *function = found ? found : trapFor(text);
    return *function ? kResultOk : kResultNoFunction;
}

RtsHandle Runtime::onEventOpen(EventId event, ComponentId provider, RtsResult* result) {
    std::lock_guard lock(mutex_);
    record("EventOpen " + hex(event) + " " + std::to_string(provider));
    if (result == nullptr) {
        faults_.push_back("EventOpen without a place for its result");
        return kInvalidHandle;
    }
    if (auto failing = failingOpens_.find(event); failing != failingOpens_.end()) {
        *result = failing->second;
        return kFailedOpenHandle;
    }
    // Handles run 0x1000, 0x1010, 0x1020 and so on and are not reused. Their last hex digit is
    // always 0, so none can equal kFailedOpenHandle, 0x7BAD.
    RtsHandle handle = nextHandle_;
    nextHandle_ += 0x10;
    handles_[handle] = EventHandle{event, true, {}};
    *result = kResultOk;
    return handle;
}

RtsResult Runtime::onEventClose(RtsHandle handle) {
    std::lock_guard lock(mutex_);
    record("EventClose " + handleText(handle));
    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.open) {
        faults_.push_back("EventClose on a handle that is not open: " + handleText(handle));
        return kResultInvalidHandle;
    }
    // The entry stays in the map after closing, so handleText() can still name its event and a
    // second close is reported as a fault. Its callbacks stay too, but are skipped because open is
    // false.
    it->second.open = false;
    return kResultOk;
}

RtsResult Runtime::onEventRegisterCallback(RtsHandle handle, EventCallback callback,
                                           std::int32_t flags) {
    std::lock_guard lock(mutex_);
    record("EventRegisterCallbackFunction " + handleText(handle) + " " +
           ComponentLibrary::nameOf(reinterpret_cast<const void*>(callback)) + " " +
           std::to_string(flags));
    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.open) {
        faults_.push_back("EventRegisterCallbackFunction on a handle that is not open: " +
                          handleText(handle));
        return kResultInvalidHandle;
    }
    // This check needs the event stored with the handle, so it can only follow the handle check.
    if (auto failing = failingCallbackRegistrations_.find(it->second.event);
        failing != failingCallbackRegistrations_.end())
        return failing->second;
    it->second.callbacks.push_back(callback);
    return kResultOk;
}

RtsResult Runtime::onEventUnregisterCallback(RtsHandle handle, EventCallback callback) {
    std::lock_guard lock(mutex_);
    record("EventUnregisterCallbackFunction " + handleText(handle) + " " +
           ComponentLibrary::nameOf(reinterpret_cast<const void*>(callback)));
    auto it = handles_.find(handle);
    if (it == handles_.end() || !it->second.open) {
        faults_.push_back("EventUnregisterCallbackFunction on a handle that is not open: " +
                          handleText(handle));
        return kResultInvalidHandle;
    }
    auto& callbacks = it->second.callbacks;
    for (auto c = callbacks.begin(); c != callbacks.end(); ++c) {
        // Removes a single registration, so a callback registered twice stays registered once.
        // Returning at once matters, because erase() invalidates the iterator.
        if (*c == callback) {
            callbacks.erase(c);
            return kResultOk;
        }
    }
    return kResultNoFunction; // nothing registered: an error the caller may ignore
}

void Runtime::onTrapCalled(std::size_t trap) {
    std::lock_guard lock(mutex_);
    // The number is the index of the name the trap was handed out under; one without a name is
    // reported by number, such as "trap 9".
    std::string name = trap < trapNames_.size() ? trapNames_[trap] : "trap " + std::to_string(trap);
    record(name);
    faults_.push_back("call of " + name + ", which was handed out only to be stored");
}

std::string Runtime::handleText(RtsHandle handle) const {
    // A known handle, open or closed, appears as its event, such as 0x1000a, so recorded calls do
    // not depend on handle numbers. An unknown one appears by value: kFailedOpenHandle becomes
    // "handle=31661".
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return "handle=" + std::to_string(handle);
    return hex(it->second.event);
}

RuntimeFn Runtime::trapFor(const std::string& name) {
    // Looking up the same name again returns the same trap. The search skips the fixed traps, so a
    // lookup of "CMGetAPI" gets a trap of its own, distinct from the one in the init record.
    for (std::size_t i = kFixedTrapCount; i < trapNames_.size(); ++i)
        if (trapNames_[i] == name)
            return kTraps[i];
    // With 256 traps and 5 fixed ones, 251 different names can be served; the next new name gets
    // null.
    if (trapNames_.size() >= kTraps.size())
        return nullptr;
    // The name must be appended first, because its index is the trap number: the first looked-up
    // name lands at 5 and gets kTraps[5].
    trapNames_.push_back(name);
    return kTraps[trapNames_.size() - 1];
}

// Takes no lock itself: the callers already hold mutex_, which is not recursive. The list
// therefore shows calls in the order they obtained the lock.
void Runtime::record(std::string call) {
    calls_.push_back(std::move(call));
}

} // namespace standin
