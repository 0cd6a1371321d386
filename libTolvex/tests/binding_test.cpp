// The component's binding to the PLC runtime, exercised through the stand-in
// runtime with the built libTolvex.so: the init record, the lookups, the
// registration of the blocks, the event subscriptions with every undo path,
// and the export list.
#include "instance_memory.h"
#include "loopback_peer.h"
#include "plc_task.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using loopback::Socket;
using standin::EventId;
using standin::RtsResult;
using standin::Runtime;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

constexpr std::uint32_t kComponentId = 0x17D22002;

// These six names come first in the import and are looked up with option 2; a failed lookup leaves
// only that one pointer null. The import tests index past them with the literal 6, so adding a
// name here changes that number as well as the total of 91.
const std::vector<std::string> kOptionalImports = {
    "LogAdd", "CMUtlMemCpy", "SysFileWrite", "SysFileRead", "SysFileClose", "SysFileOpen",
};

// The 85 names follow the optional six in exactly this order, and the first failure ends the
// import. Position therefore decides what works afterwards: EventClose and EventOpen come after
// EventPost, so a failure at EventPost leaves both null and start-up impossible.
const std::vector<std::string> kRequiredImports = {
    "LogGetEntry",
    "LogGetNextEntry",
    "LogGetFirstEntry",
    "LogGetNextLogger",
    "LogFormatCsvMessage",
    "LogFormatTimestamp",
    "LogConvertTimestamp",
    "LogGetFirstLogger",
    "LogGetName",
    "LogGetEntryByQueueIndex",
    "LogGetEntryByIndex",
    "LogUnregisterBackend",
    "LogDumpEntries",
    "LogDumpAll",
    "LogAdd3Arg",
    "LogAdd2Arg",
    "LogAddArg",
    "LogAdd3",
    "LogAdd2",
    "LogGetFilter2",
    "LogGetFilter",
    "LogSetFilter",
    "LogEnable",
    "LogGetOptions",
    "LogDelete",
    "LogClose",
    "LogOpen",
    "IecVarAccBrowseGetNext2",
    "IecVarAccBrowseDown2",
    "IecVarAccExitVarInfo",
    "IecVarAccGetTypeName",
    "IecVarAccGetAddress3",
    "IecVarAccGetAccessRights2",
    "IecVarAccGetTypeClass3",
    "IecVarAccGetSize3",
    "IecVarAccGetNodeFullPath3",
    "IecVarAccInitVarInfo",
    "AppGetFirstApp",
    "AppGetAreaOffsetByAddress",
    "AppGetApplicationByAreaAddress",
    "IecTaskGetByIndex",
    "IecTaskGetCurrent",
    "IecTaskGetHandle",
    "IecTaskGetDesc",
    "IecTaskGetNext",
    "IecTaskGetFirst",
    "IecTaskUnregisterSlotCallbacks",
    "IecTaskUnregisterSlotCallback",
    "IecTaskRegisterSlotCallback",
    "IecTaskRegisterSlotCallbacks",
    "EventUnregisterCallbackFunction",
    "EventRegisterCallbackFunction",
    "EventPost",
    "EventClose",
    "EventOpen",
    "AppReleaseForceValue",
    "AppAddForceValue",
    "IecVarAccBrowseGetRoot",
    "IecVarAccGetTypeClass",
    "IecVarAccGetTypeDesc",
    "IecVarAccGetNodeName",
    "IecVarAccGetNodeType",
    "IecVarAccGetTypeNode3",
    "IecVarAccSetValue3",
    "IecVarAccGetValue3",
    "IecVarAccGetSize",
    "IecVarAccGetAddress2",
    "IecVarAccGetNode3",
    "IecVarAccGetAccessRights",
    "IecVarAccBrowseGetNext",
    "IecVarAccGetValue",
    "IecVarAccSetValue",
    "IecVarAccBrowseDown",
    "IecVarAccGetNode",
    "IecVarAccGetNodeName3",
    "IecVarAccGetNodeName4",
    "IecVarAccGetNodeFullPath",
    "IecVarAccGetApplicationName",
    "IecVarAccGetNextInterface",
    "IecVarAccGetFirstInterface",
    "SysMemFreeData",
    "SysMemAllocData",
    "SysOutPrintf",
    "SysTimeRtcHighResGet",
    "SysTimeGetMs",
};

// The application events in the order the start-up hook opens them.
constexpr EventId kDownloadDone = 0x1000A, kDeleteApp = 0x1000C, kOnlineChange = 0x10008,
                  kDeleteAllPrepare = 0x10030, kPrepareDownload = 0x10009,
                  kPrepareOnlineChange = 0x10007;
// One order serves both passes of the start-up hook: all six opens come first, then all six
// subscriptions. The failure tests also use a position in this list as the index of the failing
// step.
const std::vector<EventId> kOpenOrder = {kDownloadDone,     kDeleteApp,       kOnlineChange,
                                         kDeleteAllPrepare, kPrepareDownload, kPrepareOnlineChange};
// This is not the reverse of the open order. Shut-down closes in this order, and so does the undo
// after a failed subscription.
const std::vector<EventId> kCloseOrder = {kPrepareDownload, kPrepareOnlineChange, kDeleteAllPrepare,
                                          kOnlineChange,    kDownloadDone,        kDeleteApp};
// The unsubscribe order of a normal shut-down differs from the close order in its tail: here
// kOnlineChange comes last, there it precedes kDownloadDone. The undo of a failed subscription
// uses neither, but walks the open order backwards.
const std::vector<EventId> kShutDownUnregisterOrder = {kPrepareDownload,  kPrepareOnlineChange,
                                                       kDeleteAllPrepare, kDownloadDone,
                                                       kDeleteApp,        kOnlineChange};
// The reset events, opened and subscribed after the six (and in this order
// unsubscribed and closed after them); a runtime may lack them.
constexpr EventId kPrepareReset = 0x10005, kResetDone = 0x10006;
// Kept apart from the six because a refusal here is tolerated: start-up still returns 0, whereas a
// refusal of one of the six undoes everything.
const std::vector<EventId> kResetEvents = {kPrepareReset, kResetDone};
// Must hold the six events followed by the two reset events. The parameterised suite takes one
// test from each entry, so an event added here is also tested for closing sockets.
const std::vector<EventId> kAllEvents = {kDownloadDone,     kDeleteApp,       kOnlineChange,
                                         kDeleteAllPrepare, kPrepareDownload, kPrepareOnlineChange,
                                         kPrepareReset,     kResetDone};

// The text has to match the runtime's own record, lower case with a 0x prefix: 0x1000A becomes
// "0x1000a". Eight hex digits, the prefix and the terminating NUL need 11 bytes, so 16 are enough.
std::string hex(EventId event) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", event);
    return text;
}

// The trailing 2 is part of the recorded call, so an open made with another argument fails the
// comparison too.
std::string opened(EventId e) {
    return "EventOpen " + hex(e) + " 2";
}
std::string closed(EventId e) {
    return "EventClose " + hex(e);
}
// The recorded line names the callback by its exported symbol, so subscribing a different function
// would not match.
std::string subscribed(EventId e) {
    return "EventRegisterCallbackFunction " + hex(e) + " CallBackFunction 0";
}
std::string unsubscribed(EventId e) {
    return "EventUnregisterCallbackFunction " + hex(e) + " CallBackFunction";
}

// Turns a list of events into the call lines expected for them, keeping the order. For example,
// each({kPrepareReset, kResetDone}, closed) yields "EventClose 0x10005" and "EventClose 0x10006".
template <class F> std::vector<std::string> each(const std::vector<EventId>& events, F format) {
    std::vector<std::string> lines;
    for (EventId e : events)
        lines.push_back(format(e));
    return lines;
}

// Joins the phases of an expected sequence end to end. An empty part adds nothing, which lets the
// same expression describe cases where a phase makes no calls.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every test starts with a freshly loaded component that has run its entry point but not its
// import. Tests that need other conditions call load() again and go on with the new runtime.
class Binding : public testing::Test {
protected:
    // May be called repeatedly within one test, which is how the loops below get an untouched
    // component for each case. A failed assertion in here returns from load() only; the calling
    // test goes on.
    void load(Runtime::Options options = {}) {
        if (runtime) {
            // Replacing the runtime discards its fault list, and TearDown sees only the last
            // runtime, so the faults of the outgoing one have to be checked now.
            EXPECT_THAT(runtime->faults(), IsEmpty())
                << "the component called something it must not";
        }
        // emplace destroys the previous runtime before it builds the next, so two of them never
        // exist side by side in the fixture.
        runtime.emplace(options);
        std::string error;
        ASSERT_TRUE(runtime->load(TOLVEX_LIBRARY_PATH, &error)) << error;
    }
    void SetUp() override { load(); }
    void TearDown() override {
        if (runtime) {
            EXPECT_THAT(runtime->faults(), IsEmpty())
                << "the component called something it must not";
        }
    }

    // Optional so that load() can destroy and rebuild it in place; it is empty only until SetUp
    // has run.
    std::optional<Runtime> runtime;
};

} // namespace

// The entry point has already run inside load(), so this test only inspects what it left behind.
// It may fill in the record but must not call a runtime service, because no function has been
// imported yet.
TEST_F(Binding, EntryPointFillsTheInitRecordAndCallsNothing) {
    EXPECT_EQ(runtime->entryResult(), 0u);
    const auto& record = runtime->initRecord();
    EXPECT_EQ(record.componentId, kComponentId);
    // The field still holds the pattern it had before the entry point ran, which proves that the
    // component left these bytes alone and did not merely write zero.
    EXPECT_EQ(record.unused4, 0xA5A5A5A5u) << "bytes 4 to 7 are not written";
    EXPECT_NE(record.exportFunctions, nullptr);
    EXPECT_NE(record.importFunctions, nullptr);
    EXPECT_NE(record.getVersion, nullptr);
    EXPECT_NE(record.hookFunction, nullptr);
    EXPECT_EQ(record.reserved32, nullptr);
    EXPECT_EQ(record.reserved40, nullptr);
    EXPECT_THAT(runtime->calls(), IsEmpty());
    EXPECT_EQ(runtime->componentVersion(), 0x03051200u);
}

// Order, name, option, signature and version are checked for each of the 91 lookups, 6 optional
// and 85 required.
TEST_F(Binding, ImportLooksUpEveryServiceInOrder) {
    EXPECT_EQ(runtime->importFunctions(), 0u);
    auto lookups = runtime->lookups();
    ASSERT_EQ(lookups.size(), 91u);
    std::set<standin::RuntimeFn*> slots;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        const auto& l = lookups[i];
        // Lookup 5 is the last optional name; lookup 6 maps to index 6 - 6 = 0 of the required
        // list.
        const std::string& expected =
            i < 6 ? kOptionalImports[i] : kRequiredImports[i - kOptionalImports.size()];
        EXPECT_EQ(l.name, expected) << "lookup " << i;
        EXPECT_EQ(l.option, i < 6 ? 2 : 0) << l.name;
        EXPECT_EQ(l.signature, 0u) << l.name;
        EXPECT_EQ(l.version, 0u) << l.name;
        EXPECT_NE(*l.slot, nullptr) << l.name << " was stored";
        // Two names sharing one slot would still pass the non-null check above, with the later
        // function overwriting the earlier. Collecting the addresses in a set exposes that, as the
        // set would then hold fewer than 91.
        slots.insert(l.slot);
    }
    EXPECT_EQ(slots.size(), 91u) << "every function has its own pointer";
}

TEST_F(Binding, ImportWithoutALookupFunctionFindsNothing) {
    // The first option withholds the lookup function, the second the register function. SetUp has
    // loaded a complete runtime, so it must be replaced before the import is tried.
    load(Runtime::Options{true, false});
    EXPECT_EQ(runtime->importFunctions(), 3u);
    // With nothing imported, EventOpen is null and the start-up hook has to refuse with 1 before
    // making any call.
    EXPECT_EQ(runtime->hook(4), 1u);
    EXPECT_THAT(runtime->calls(), IsEmpty());
}

// Each optional name is failed in turn on a fresh component. The import must still return 0, make
// all 91 lookups and leave exactly one pointer null, and start-up must work without that service.
TEST_F(Binding, AMissingOptionalServiceDoesNotStopTheImport) {
    for (const std::string& name : kOptionalImports) {
        load();
        runtime->failLookup(name, 0x2A);
        EXPECT_EQ(runtime->importFunctions(), 0u) << name;
        auto lookups = runtime->lookups();
        ASSERT_EQ(lookups.size(), 91u) << name;
        for (const auto& l : lookups)
            EXPECT_EQ(*l.slot == nullptr, l.name == name) << "missing " << name << ": " << l.name;
        EXPECT_EQ(runtime->hook(4), 0u) << name;
    }
}

TEST_F(Binding, AMissingRequiredServiceEndsTheImportThere) {
    // Each case uses its own result code, so the check also proves that the import passes the
    // runtime's code through and does not replace it with a general one.
    struct Case {
        std::string name;
        RtsResult result;
        // 1 when EventOpen was not reached before the import ended, 0 when the failing name comes
        // after all the event functions.
        RtsResult hook4; // the start-up hook afterwards
    } cases[] = {
        {"LogGetEntry", 0x21, 1},
        {"IecTaskGetFirst", 0x22, 1},
        {"EventRegisterCallbackFunction", 0x23, 1},
        {"EventPost", 0x24, 1}, // EventClose and EventOpen stay null
        {"EventOpen", 0x25, 1},
        {"AppReleaseForceValue", 0x26, 0}, // the event service is complete by then
        {"SysTimeGetMs", 0x27, 0},
    };
    for (const Case& c : cases) {
        load();
        runtime->failLookup(c.name, c.result);
        EXPECT_EQ(runtime->importFunctions(), c.result) << c.name;
        auto lookups = runtime->lookups();
        ASSERT_FALSE(lookups.empty());
        EXPECT_EQ(lookups.back().name, c.name) << "nothing is looked up after the failure";
        auto at = std::find(kRequiredImports.begin(), kRequiredImports.end(), c.name);
        // Six optional lookups, the required ones before the failing name, and the failing one
        // itself. EventOpen is at index 54 of the required list, so its case expects 6 + 54 + 1 =
        // 61 lookups.
        EXPECT_EQ(lookups.size(), 6u + static_cast<std::size_t>(at - kRequiredImports.begin()) + 1);
        runtime->clearCalls();
        EXPECT_EQ(runtime->hook(4), c.hook4) << c.name;
        // A refused start-up must not leave half its work behind: with EventOpen null it makes no
        // call at all. In the other two cases the events are opened as usual, and the shut-down
        // hook below closes them again.
        if (c.hook4 == 1) {
            EXPECT_THAT(runtime->calls(), IsEmpty()) << c.name;
        }
        EXPECT_EQ(runtime->hook(12), 0u);
        EXPECT_THAT(runtime->faults(), IsEmpty());
    }
}

// Two tables are registered: the blocks, with a closing empty row, and then an interface table
// that consists of the empty row alone. Programs depend on the name and signature of a block, so a
// change to an existing row here breaks them.
TEST_F(Binding, ExportRegistersTheBlocksThenAnEmptyInterfaceTable) {
    struct Row {
        const char* name;
        std::uint32_t signature;
    };
    // The ten first, then the UDP blocks, in this order: programs built
    // against them stay bound.
    const Row ten[] = {
        {"fb_socketsend__main", 0xDBBFD610},
        {"fb_socketreceive__main", 0x195E9698},
        {"fb_socketlisten__main", 0x21A8BB0E},
        {"fb_socketconnect__main", 0xC136D67E},
        {"fb_socketclose__main", 0x1ABE2B0D},
        {"fb_socketaccept__main", 0x34302044},
        // the blocks added after the six classic ones, after them
        {"fb_socketreceiveex__main", 0x5E0C43A1},
        {"fb_socketstatus__main", 0x8D27F0B4},
        {"fb_socketstopserver__main", 0x3B91C6E2},
        {"fb_socketoption__main", 0x5E7A0C11},
        // the UDP blocks and the status with datagram counts, after the ten
        {"fb_socketudpcreate__main", 0x6A1D3C27},
        {"fb_socketudpsendto__main", 0x2F84B95D},
        {"fb_socketudpreceivefrom__main", 0xB3C6E018},
        {"fb_socketudpclose__main", 0x47E2A6F3},
        {"fb_socketudpaddmulticast__main", 0x9D05C4B2},
        {"fb_socketudpdropmulticast__main", 0x1C7F8E6A},
        {"fb_socketudpoption__main", 0xE5493A0D},
        {"fb_socketstatusex__main", 0x7B2DF154},
    };
    // Blocks registered after those, each once, in any order.
    const std::map<std::string, std::uint32_t> later = {
        {"fb_socketreceiveframe__main", 0x6A4F2C93}, {"fb_socketconnectname__main", 0x3E8B5D71},
        {"fb_socketresolve__main", 0xA2C7194E},      {"fb_sockettlscontext__main", 0x2C81E5D7},
        {"fb_sockettlsconnect__main", 0x9A3B6F02},   {"fb_sockettlslisten__main", 0x51D7C4A8},
        {"fb_sockettlsstatus__main", 0xE06F1B39},
    };
    // The array called ten holds 18 rows and the map 7, so 25 blocks are expected. With the empty
    // row at the end, the first call must report rows=26.
    const std::size_t blocks = std::size(ten) + later.size();

    EXPECT_EQ(runtime->exportFunctions(), 0u);
    EXPECT_THAT(runtime->calls(),
                ElementsAre("CMRegisterAPI rows=" + std::to_string(blocks + 1) + " 0 1 0x17d22002",
                            "CMRegisterAPI rows=1 0 0 0x17d22002"));
    auto registrations = runtime->registrations();
    ASSERT_EQ(registrations.size(), 2u);
    const auto& rows = registrations[0].rows;
    ASSERT_EQ(rows.size(), blocks + 1);
    std::set<std::string> laterSeen;
    // The first 18 rows are compared by position, the rest by name in any order. Since the row
    // count is fixed, a repeated name is refused and an unknown one is reported, passing means
    // that each later block appears exactly once.
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint32_t signature = 0;
        if (i < std::size(ten)) {
            EXPECT_EQ(rows[i].name, ten[i].name);
            signature = ten[i].signature;
        } else if (auto it = later.find(rows[i].name); it != later.end()) {
            EXPECT_TRUE(laterSeen.insert(rows[i].name).second) << rows[i].name << " twice";
            signature = it->second;
        } else {
            ADD_FAILURE() << "row " << i << " registers " << rows[i].name;
            // Without a known name there is no signature to compare, so the remaining checks on
            // this row are skipped.
            continue;
        }
        EXPECT_EQ(rows[i].signature, signature) << rows[i].name;
        // The version of a block is separate from the component version: rows carry 0x03051100
        // while the component itself reports 0x03051200.
        EXPECT_EQ(rows[i].version, 0x03051100u) << rows[i].name;
        // Guards against a row that pairs a correct name and signature with another block's
        // function, which none of the other checks would notice.
        EXPECT_EQ(reinterpret_cast<void*>(rows[i].function),
                  runtime->componentSymbol(rows[i].name.c_str()))
            << "the row holds the exported entry function";
    }
    // The empty row is counted in the registered size, so it sits at index blocks, right after the
    // last real one.
    const auto& last = rows[blocks];
    EXPECT_EQ(last.function, nullptr);
    EXPECT_EQ(last.name, "");
    EXPECT_EQ(last.signature, 0u);
    EXPECT_EQ(last.version, 0u);

    ASSERT_EQ(registrations[1].rows.size(), 1u);
    EXPECT_EQ(registrations[1].rows[0].function, nullptr);
    EXPECT_EQ(registrations[1].rows[0].name, "");
    EXPECT_EQ(registrations[1].rows[0].signature, 0u);
}

// Three separate ways to fail, each on a fresh component: no register function, a refused block
// table and a refused interface table. The runtime's own code is returned in the last two.
TEST_F(Binding, ExportFailures) {
    load(Runtime::Options{false, true});
    EXPECT_EQ(runtime->exportFunctions(), 3u) << "no register function";
    EXPECT_THAT(runtime->calls(), IsEmpty());

    load();
    // The first argument selects the table by the flag seen in the recorded call: 1 for the
    // blocks, 0 for the interfaces.
    runtime->failRegistration(1, 0x31);
    EXPECT_EQ(runtime->exportFunctions(), 0x31u);
    EXPECT_THAT(runtime->calls(),
                ElementsAre(testing::MatchesRegex("CMRegisterAPI rows=[0-9]+ 0 1 0x17d22002")))
        << "the interface table is not registered after a refused block table";

    load();
    runtime->failRegistration(0, 0x32);
    EXPECT_EQ(runtime->exportFunctions(), 0x32u);
    // Both tables were attempted, because the refused one is the second; its code still becomes
    // the result of the whole export.
    EXPECT_EQ(runtime->calls().size(), 2u);
}

TEST_F(Binding, StartUpOpensAndSubscribesTheSixEventsThenTheResetEvents) {
    ASSERT_EQ(runtime->importFunctions(), 0u);
    runtime->clearCalls();
    // The two extra parameters are arbitrary; they must not change the calls or the result.
    EXPECT_EQ(runtime->hook(4, 7, 9), 0u);
    EXPECT_THAT(
        runtime->calls(),
        ElementsAreArray(concat({each(kOpenOrder, opened), each(kOpenOrder, subscribed),
                                 each(kResetEvents, opened), each(kResetEvents, subscribed)})));
    // A multiset keeps duplicates, so an event opened twice would show up here even though its id
    // is expected.
    EXPECT_EQ(runtime->openEvents(), std::multiset<EventId>(kAllEvents.begin(), kAllEvents.end()));
    EXPECT_EQ(runtime->callbackCount(), 8u);
}

// A runtime without the reset events (it refuses to open one, or to register
// the callback on it) still starts the component; shut-down touches only what
// is open and subscribed.
TEST_F(Binding, ARuntimeWithoutTheResetEventsStillStartsTheComponent) {
    struct Case {
        const char* name;
        std::vector<EventId> refusedOpens;
        std::vector<EventId> refusedRegistrations;
        // What shut-down later has to unsubscribe and close besides the six. An event whose
        // callback was refused does not belong here, because start-up closes it itself.
        std::vector<EventId> openedAfterwards; // of the reset events
    };
    const Case cases[] = {
        {"no reset events at all", kResetEvents, {}, {}},
        {"no prepare reset", {kPrepareReset}, {}, {kResetDone}},
        {"no reset done", {kResetDone}, {}, {kPrepareReset}},
        {"callbacks refused", {}, kResetEvents, {}},
        {"callback refused on reset done", {}, {kResetDone}, {kPrepareReset}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load();
        ASSERT_EQ(runtime->importFunctions(), 0u);
        for (EventId e : c.refusedOpens)
            runtime->failEventOpen(e, 0x70);
        for (EventId e : c.refusedRegistrations)
            runtime->failCallbackRegistration(e, 0x71);
        runtime->clearCalls();
        EXPECT_EQ(runtime->hook(4), 0u);
        // Each reset event that opened gets its registration; a refused one is closed at once.
        std::vector<std::string> resetSubscriptions;
        // Builds the expected calls for the reset events. When only the callback on reset done is
        // refused, they are: subscribe 0x10005, subscribe 0x10006, close 0x10006. An event that
        // failed to open gets no line, as there is no handle to subscribe with.
        for (EventId e : kResetEvents) {
            if (std::count(c.refusedOpens.begin(), c.refusedOpens.end(), e) != 0)
                continue;
            resetSubscriptions.push_back(subscribed(e));
            if (std::count(c.refusedRegistrations.begin(), c.refusedRegistrations.end(), e) != 0)
                resetSubscriptions.push_back(closed(e));
        }
        EXPECT_THAT(runtime->calls(),
                    ElementsAreArray(concat({each(kOpenOrder, opened), each(kOpenOrder, subscribed),
                                             each(kResetEvents, opened), resetSubscriptions})));
        std::multiset<EventId> open(kOpenOrder.begin(), kOpenOrder.end());
        open.insert(c.openedAfterwards.begin(), c.openedAfterwards.end());
        EXPECT_EQ(runtime->openEvents(), open);
        // Six plus the reset events that survived: 6 when both are refused, 7 when one is.
        EXPECT_EQ(runtime->callbackCount(), 6u + c.openedAfterwards.size());
        for (EventId e : kOpenOrder)
            EXPECT_EQ(runtime->fireEvent(e), 1u) << hex(e);

        runtime->clearCalls();
        EXPECT_EQ(runtime->hook(12), 0u);
        // Shut-down has to skip the refused reset events. Unsubscribing or closing one of them
        // would use a handle that was never obtained or has been given back already.
        EXPECT_THAT(runtime->calls(),
                    ElementsAreArray(
                        concat({each(kShutDownUnregisterOrder, unsubscribed),
                                each(c.openedAfterwards, unsubscribed), each(kCloseOrder, closed),
                                each(c.openedAfterwards, closed)})));
        EXPECT_THAT(runtime->openEvents(), IsEmpty());
        EXPECT_THAT(runtime->faults(), IsEmpty());
    }
}

TEST_F(Binding, AFailedOpenClosesTheEventsOpenedBeforeIt) {
    // Row i lists the closes expected when open i fails, so row 0 is empty. The rows follow
    // kCloseOrder with the unopened events left out, not the reverse of the opening: after two
    // successful opens, kDownloadDone is closed before kDeleteApp.
    const std::vector<std::vector<EventId>> undo = {
        {},
        {kDownloadDone},
        {kDownloadDone, kDeleteApp},
        {kOnlineChange, kDownloadDone, kDeleteApp},
        {kDeleteAllPrepare, kOnlineChange, kDownloadDone, kDeleteApp},
        {kPrepareDownload, kDeleteAllPrepare, kOnlineChange, kDownloadDone, kDeleteApp},
    };
    for (std::size_t failing = 0; failing < kOpenOrder.size(); ++failing) {
        SCOPED_TRACE("open " + hex(kOpenOrder[failing]) + " fails");
        load();
        ASSERT_EQ(runtime->importFunctions(), 0u);
        // A different code for each round, 0x40 to 0x45, shows that the hook returns the code of
        // the open that failed.
        const RtsResult failure = 0x40 + static_cast<RtsResult>(failing);
        runtime->failEventOpen(kOpenOrder[failing], failure);
        runtime->clearCalls();
        EXPECT_EQ(runtime->hook(4), failure);
        // Includes the failing open itself, which is recorded as a call but must not be closed. No
        // subscription may appear, since those begin only after all six opens.
        std::vector<EventId> tried(kOpenOrder.begin(), kOpenOrder.begin() + failing + 1);
        EXPECT_THAT(runtime->calls(),
                    ElementsAreArray(concat({each(tried, opened), each(undo[failing], closed)})));
        EXPECT_THAT(runtime->openEvents(), IsEmpty());

        runtime->clearCalls();
        // Shut-down after a failed start must find nothing left to release; a handle that was not
        // reset would be closed a second time here.
        EXPECT_EQ(runtime->hook(12), 0u);
        EXPECT_THAT(runtime->calls(), IsEmpty()) << "every handle is back to -1";
    }
}

// By the time a subscription fails, all six events are open. The undo therefore removes only the
// subscriptions made so far but closes every event.
TEST_F(Binding, AFailedSubscriptionUndoesEverything) {
    for (std::size_t failing = 0; failing < kOpenOrder.size(); ++failing) {
        SCOPED_TRACE("subscription to " + hex(kOpenOrder[failing]) + " fails");
        load();
        ASSERT_EQ(runtime->importFunctions(), 0u);
        const RtsResult failure = 0x50 + static_cast<RtsResult>(failing);
        runtime->failCallbackRegistration(kOpenOrder[failing], failure);
        runtime->clearCalls();
        EXPECT_EQ(runtime->hook(4), failure);
        std::vector<EventId> tried(kOpenOrder.begin(), kOpenOrder.begin() + failing + 1);
        // Takes the subscriptions before the failing one, newest first. With failing = 2 the
        // reverse walk skips 4 entries and leaves kDeleteApp, kDownloadDone; with failing = 0 it
        // skips all 6 and nothing is unsubscribed.
        std::vector<EventId> undone(kOpenOrder.rbegin() + (6 - failing), kOpenOrder.rend());
        EXPECT_THAT(
            runtime->calls(),
            ElementsAreArray(concat({each(kOpenOrder, opened), each(tried, subscribed),
                                     each(undone, unsubscribed), each(kCloseOrder, closed)})));
        EXPECT_THAT(runtime->openEvents(), IsEmpty());
        EXPECT_EQ(runtime->callbackCount(), 0u);

        runtime->clearCalls();
        EXPECT_EQ(runtime->hook(12), 0u);
        EXPECT_THAT(runtime->calls(), IsEmpty());
    }
}

// All unsubscriptions come before the first close, so no callback is still attached to an event
// that is being closed. A second shut-down must make no calls.
TEST_F(Binding, ShutDownUnsubscribesAndClosesOnce) {
    ASSERT_EQ(runtime->startUp(), 0u);
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(12), 0u);
    EXPECT_THAT(runtime->calls(),
                ElementsAreArray(concat({each(kShutDownUnregisterOrder, unsubscribed),
                                         each(kResetEvents, unsubscribed),
                                         each(kCloseOrder, closed), each(kResetEvents, closed)})));
    EXPECT_THAT(runtime->openEvents(), IsEmpty());
    EXPECT_EQ(runtime->callbackCount(), 0u);

    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(12), 0u);
    EXPECT_THAT(runtime->calls(), IsEmpty());
    // fireEvent returns how many callbacks it reached, so 0 means that the runtime can no longer
    // call into the component.
    EXPECT_EQ(runtime->fireEvent(kDownloadDone), 0u) << "no callback is left with the runtime";
}

// Shut-down has to cope with both stages that precede start-up: before the import, when its
// function pointers are still null, and after it, when no event has been opened.
TEST_F(Binding, ShutDownWithoutStartUpTouchesNothing) {
    EXPECT_EQ(runtime->hook(12), 0u) << "before the import";
    ASSERT_EQ(runtime->importFunctions(), 0u);
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(12), 0u);
    EXPECT_THAT(runtime->calls(), IsEmpty());
}

TEST_F(Binding, HooksWithAnIncompleteEventService) {
    // The runtime answers a lookup with success but hands out no function.
    EXPECT_EQ(runtime->hook(4), 1u) << "without the import there is no EventOpen";
    EXPECT_THAT(runtime->calls(), IsEmpty());

    load();
    // The lookup reports success, so the import returns 0 and the gap is noticed only in the hook.
    // A failed lookup of the same name would have ended the import before EventOpen, and then no
    // event would be opened at all.
    runtime->answerLookupWithNull("EventRegisterCallbackFunction");
    ASSERT_EQ(runtime->importFunctions(), 0u);
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(4), 1u);
    EXPECT_THAT(runtime->calls(), ElementsAreArray(each(kOpenOrder, opened)));
    EXPECT_EQ(runtime->openEvents().size(), 6u) << "the events stay open for the shut-down hook";
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(12), 0u);
    // Shut-down unsubscribes all six although none was ever subscribed: an open event is enough
    // for it to try. The reset events are absent because start-up ended before opening them.
    EXPECT_THAT(runtime->calls(),
                ElementsAreArray(concat(
                    {each(kShutDownUnregisterOrder, unsubscribed), each(kCloseOrder, closed)})));
    EXPECT_THAT(runtime->openEvents(), IsEmpty());

    load();
    // Each of the two release functions may be missing alone, and the other half of the shut-down
    // must still be done. Here the closes go ahead without any unsubscription.
    runtime->answerLookupWithNull("EventUnregisterCallbackFunction");
    ASSERT_EQ(runtime->startUp(), 0u);
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(12), 0u);
    EXPECT_THAT(runtime->calls(),
                ElementsAreArray(concat({each(kCloseOrder, closed), each(kResetEvents, closed)})));

    load();
    // The opposite gap: the unsubscriptions still have to be made, because a callback left with
    // the runtime could be called after shut-down.
    runtime->answerLookupWithNull("EventClose");
    ASSERT_EQ(runtime->startUp(), 0u);
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(12), 0u);
    EXPECT_THAT(runtime->calls(),
                ElementsAreArray(concat({each(kShutDownUnregisterOrder, unsubscribed),
                                         each(kResetEvents, unsubscribed)})));
}

// Without a close function the undo paths skip the closes instead of calling
// through a null pointer.
TEST_F(Binding, UndoWithoutACloseFunctionDoesNotCrash) {
    runtime->answerLookupWithNull("EventClose");
    ASSERT_EQ(runtime->importFunctions(), 0u);
    // The fourth open fails, so three events are open and would normally be closed. The four opens
    // must be the only calls recorded.
    runtime->failEventOpen(kDeleteAllPrepare, 0x61);
    runtime->clearCalls();
    EXPECT_EQ(runtime->hook(4), 0x61u);
    EXPECT_THAT(runtime->calls(),
                ElementsAreArray(
                    each({kDownloadDone, kDeleteApp, kOnlineChange, kDeleteAllPrepare}, opened)));

    load();
    runtime->answerLookupWithNull("EventClose");
    ASSERT_EQ(runtime->importFunctions(), 0u);
    runtime->failCallbackRegistration(kOnlineChange, 0x62);
    EXPECT_EQ(runtime->hook(4), 0x62u);
    EXPECT_EQ(runtime->callbackCount(), 0u) << "the subscriptions made are still undone";
}

TEST_F(Binding, OtherHooksDoNothing) {
    ASSERT_EQ(runtime->importFunctions(), 0u);
    runtime->clearCalls();
    // Leaves out 4 and 12, the two hooks that do something, and includes their neighbours and the
    // largest value.
    for (unsigned int hook : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u, 16u, 20u,
                              100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(runtime->hook(hook, 1, 2), 0u) << hook;
        EXPECT_THAT(runtime->calls(), IsEmpty()) << hook;
    }
    EXPECT_THAT(runtime->openEvents(), IsEmpty());
}

TEST_F(Binding, EveryEventReachesTheCallback) {
    ASSERT_EQ(runtime->startUp(), 0u);
    for (EventId e : kAllEvents)
        EXPECT_EQ(runtime->fireEvent(e), 1u) << hex(e);
    EXPECT_EQ(runtime->fireEvent(0x10001), 0u) << "other events are not subscribed";
    EXPECT_EQ(runtime->shutDown(), 0u);
}

// An application event drops every socket and every edge memory: a client
// connection and a listening server opened before it are closed, and blocks
// whose xExecute is still TRUE run their operation again.
class BindingEvent : public testing::TestWithParam<EventId> {};

// Runs once for each of the eight events. The blocks keep xExecute TRUE the whole time, so a
// second run can only come from the event having cleared their edge memory.
TEST_P(BindingEvent, ClosesEverySocketAndForgetsEveryEdge) {
    Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);
    // No block has run yet, so the callback has to work with nothing to close; later blocks must
    // still be able to start.
    EXPECT_EQ(runtime.fireEvent(GetParam()), 1u) << "an event before any block ran";

    auto listen = runtime.block<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    auto connect = runtime.block<tagfb_socketconnect_main_struct>("fb_socketconnect__main");
    ASSERT_TRUE(listen && connect);
    loopback::Listener server; // what the connect block connects to
    const std::uint16_t listenPort = loopback::freePort();

    standin::InstanceMemory memory(1024);
    auto* l = memory.allocate<tagfb_socketlisten_struct>();
    auto* c = memory.allocate<tagfb_socketconnect_struct>();
    std::strcpy(l->sIPAddress, "127.0.0.1");
    l->udiPort = listenPort;
    std::strcpy(c->sIPAddress, "127.0.0.1");
    c->udiPort = server.port();
    c->udiTimeout = 5000;
    // xError TRUE until an operation succeeds; xExecute stays TRUE throughout.
    l->xError = c->xError = 1;
    l->xExecute = c->xExecute = 1;

    standin::PlcTask task("events", 1ms);
    task.setProgram([&] {
        listen(l);
        connect(c);
    });
    // Not busy is no proof of success, since a block that has not been called yet is idle too. The
    // xError preset to 1 makes the difference: it drops to 0 only when an operation has succeeded.
    auto bothSucceeded = [&] {
        return !standin::isBusy(l->xBusy) && !standin::isBusy(c->xBusy) && l->xError == 0 &&
               c->xError == 0;
    };
    task.start();
    ASSERT_TRUE(task.waitUntil(bothSucceeded, 10s));
    Socket accepted = server.accept(5000ms);
    ASSERT_TRUE(accepted.valid());
    // No accept block runs here, so the connection stays in the listening socket's queue. It ends
    // only when that socket is closed, which makes it a probe for the listener.
    Socket queued = loopback::connectTo(listenPort, 5000ms); // waits in the block's server
    ASSERT_TRUE(queued.valid());
    // Sets the marks again between cycles, so that the later wait cannot be satisfied by the
    // results from before the event.
    task.sync([&] { l->xError = c->xError = 1; });

    // The task pauses across the event, as it does for a download, so that the
    // blocks' next calls come after the event.
    task.stop();
    EXPECT_EQ(runtime.fireEvent(GetParam()), 1u);
    task.start();
    EXPECT_TRUE(accepted.closedByPeer(10000ms)) << "the client connection is closed";
    EXPECT_TRUE(queued.closedByPeer(10000ms)) << "the listening socket is closed";
    EXPECT_TRUE(task.waitUntil(bothSucceeded, 10s))
        << "both blocks ran again; the listen got the port the old server released";
    EXPECT_TRUE(server.accept(5000ms).valid()) << "a new client connection";
    task.stop();

    EXPECT_EQ(runtime.shutDown(), 0u);
    // The blocks opened new sockets after the event, and shut-down has removed the callback from
    // the runtime. Calling the exported function directly closes them, and also checks that it
    // accepts a null parameter.
    reinterpret_cast<void (*)(void*)>(runtime.componentSymbol("CallBackFunction"))(nullptr);
    EXPECT_THAT(runtime.faults(), IsEmpty());
}

// The suite takes its values from kAllEvents, giving eight tests, each with a runtime and sockets
// of its own.
INSTANTIATE_TEST_SUITE_P(EverySubscribedEvent, BindingEvent, testing::ValuesIn(kAllEvents),
                         [](const testing::TestParamInfo<EventId>& event) {
                             // Test names may hold only letters, digits and underscores; the hex
                             // text, such as 0x1000a, meets that and identifies the event in the
                             // output.
                             return hex(event.param);
                         });

// A task that keeps calling a listen block with xExecute TRUE while an event
// arrives (an online change does not stop the tasks) starts the listen again
// after the event; by then the old server, even one that a waiting accept held,
// must have let go of the port.
TEST(CleanupDuringRunningTasks, AListenRestartedByAnEventFindsThePortFree) {
    Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);
    auto listen = runtime.block<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    auto accept = runtime.block<tagfb_socketaccept_main_struct>("fb_socketaccept__main");
    standin::InstanceMemory memory(1024);
    auto* l = memory.allocate<tagfb_socketlisten_struct>();
    auto* a = memory.allocate<tagfb_socketaccept_struct>();
    std::strcpy(l->sIPAddress, "127.0.0.1");
    l->udiPort = loopback::freePort();
    l->xExecute = 1;
    l->xError = 1; // marks "no listen result yet", as udiErrorID 77 does below
    l->udiErrorID = 77;
    a->udiTimeout = 10000; // a waiting accept holds the server while the event arrives
    // With no pause between cycles, the listen block is called as soon as possible after the
    // cleanup, which is the moment when the port might still be held.
    standin::PlcTask task("busy task", 0us); // cycles back to back
    task.setProgram([&] {
        listen(l);
        // Inputs are changed only while the accept is idle. Toggling xExecute gives it a rising
        // edge every second idle cycle, so an accept is soon waiting again on whichever server is
        // current.
        if (!standin::isBusy(l->xBusy) && l->xError == 0 && !standin::isBusy(a->xBusy)) {
            a->hListenSocket = l->hSocket;
            a->xExecute = !a->xExecute;
        }
        accept(a);
    });
    task.start();

    // Whether the restarted listen meets the old server depends on timing, so 50 rounds are run
    // and the failures counted, and a single success proves nothing.
    int failed = 0;
    for (int round = 0; round < 50; ++round) {
        // Until the listen has succeeded: udiErrorID 77 marks "not finished yet".
        ASSERT_TRUE(task.waitUntil(
            [&] {
                if (standin::isBusy(l->xBusy))
                    return false;
                if (l->xError == 0)
                    return true;
                // A listen that failed needs a falling and then a rising edge to run again. Each
                // poll that finds it idle with an error flips the input, so two polls make one
                // retry.
                l->xExecute = !l->xExecute; // a failed listen: try again
                return false;
            },
            10s));
        // Both marks must be back in place before the event is fired; otherwise the wait below
        // would accept the previous result at once.
        task.sync([&] {
            l->xError = 1;
            l->udiErrorID = 77;
        });
        runtime.fireEvent(kOnlineChange);
        // Ends on either outcome: xError 0 is a success, while an error with udiErrorID no longer
        // 77 is a failure that has really been reported. Waiting for success alone would run into
        // the time-out and hide the count.
        ASSERT_TRUE(task.waitUntil(
            [&] { return !standin::isBusy(l->xBusy) && (l->xError == 0 || l->udiErrorID != 77); },
            10s));
        if (task.sync([&] { return l->xError != 0; }))
            ++failed;
    }
    // The task has to stop before the final cleanup, or the listen block would see a new edge and
    // open the port again.
    task.stop();
    reinterpret_cast<void (*)(void*)>(runtime.componentSymbol("CallBackFunction"))(nullptr);
    EXPECT_EQ(failed, 0) << "listens that found the port still taken after an event";
}

// A reset as a runtime makes it: the task stops while an accept and a receive
// are still waiting, "prepare reset" arrives, the application's variables
// start again from their initial values at the same addresses, "reset done"
// arrives and the task runs again. The waiting operations end, the client
// connection is closed, and the listen - its xExecute TRUE in the first cycle,
// as before the reset - gets a rising edge and the port that the old server held.
TEST(ResetEvents, AResetDuringWaitingOperationsClosesEverythingAndFreesThePort) {
    Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);
    auto listen = runtime.block<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    auto accept = runtime.block<tagfb_socketaccept_main_struct>("fb_socketaccept__main");
    auto connect = runtime.block<tagfb_socketconnect_main_struct>("fb_socketconnect__main");
    auto receive = runtime.block<tagfb_socketreceive_main_struct>("fb_socketreceive__main");
    ASSERT_TRUE(listen && accept && connect && receive);
    loopback::Listener server; // what the connect block connects to
    const std::uint16_t listenPort = loopback::freePort();

    standin::InstanceMemory memory(1024);
    auto* l = memory.allocate<tagfb_socketlisten_struct>();
    auto* a = memory.allocate<tagfb_socketaccept_struct>();
    auto* c = memory.allocate<tagfb_socketconnect_struct>();
    auto* r = memory.allocate<tagfb_socketreceive_struct>();
    auto* buffer = memory.allocate<std::uint8_t>(64);
    // The program's initial values. xError TRUE marks "no result yet".
    auto initialValues = [&] {
        *l = {};
        *a = {};
        *c = {};
        *r = {};
        // Only fields that differ from zero are set, since the structures have just been cleared.
        // The function runs twice, at the start and again in the middle of the reset, and writes
        // to the same addresses both times.
        std::strcpy(l->sIPAddress, "127.0.0.1");
        l->udiPort = listenPort;
        l->xExecute = 1;
        l->xError = 1;
        a->udiTimeout = 20000; // waits: nobody connects to this server
        std::strcpy(c->sIPAddress, "127.0.0.1");
        c->udiPort = server.port();
        c->udiTimeout = 5000;
        c->xExecute = 1;
        c->xError = 1;
        r->udiTimeout = 20000; // waits: the peer sends nothing
        r->udiLength = 64;
        r->pBuffer = buffer;
    };
    initialValues();

    standin::PlcTask task("reset", 1ms);
    // Inputs of a busy block are left alone, as a PLC program must: its
    // worker may still be reading them.
    task.setProgram([&] {
        listen(l);
        // The accept starts once the listen has succeeded. Its xExecute then stays TRUE, so it
        // runs only once, until the reset clears the instance and the component's memory of the
        // edge.
        if (!standin::isBusy(l->xBusy) && l->xError == 0 && !standin::isBusy(a->xBusy)) {
            a->hListenSocket = l->hSocket;
            a->xExecute = 1;
        }
        accept(a);
        connect(c);
        // The receive is chained to the connect in the same way, because hSocket is valid only
        // after the connect has succeeded.
        if (!standin::isBusy(c->xBusy) && c->xError == 0 && !standin::isBusy(r->xBusy)) {
            r->hSocket = c->hSocket;
            r->xExecute = 1;
        }
        receive(r);
    });
    auto listening = [&] { return !standin::isBusy(l->xBusy) && l->xError == 0; };
    task.start();
    // Both operations must really be waiting before the reset, otherwise the test would not show
    // that they are cut short.
    ASSERT_TRUE(task.waitUntil(
        [&] { return listening() && standin::isBusy(a->xBusy) && standin::isBusy(r->xBusy); },
        10s));
    Socket accepted = server.accept(5000ms);
    ASSERT_TRUE(accepted.valid());
    task.stop();

    // The accept and the receive each have a time-out of 20 s. The limit of 15 s lies below that,
    // so a callback that merely waited for them to expire would fail.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(runtime.fireEvent(standin::kPrepareReset), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 15s)
        << "the waiting operations were cut short, not waited out";
    // Read straight after the event, with the task stopped: both operations must have ended before
    // the callback returned. The next step overwrites their instances, and a worker still running
    // would write into the new values.
    EXPECT_FALSE(standin::isBusy(a->xBusy)) << "the waiting accept has ended";
    EXPECT_FALSE(standin::isBusy(r->xBusy)) << "the waiting receive has ended";
    EXPECT_TRUE(accepted.closedByPeer(10000ms)) << "the client connection is closed";
    // Happens between the two events, as the variables are initialised again during a reset.
    // xExecute is TRUE again at the same address, so without forgotten edge memory the listen
    // would see no change and never start.
    initialValues();
    EXPECT_EQ(runtime.fireEvent(standin::kResetDone), 1u);
    task.start();
    EXPECT_TRUE(task.waitUntil(listening, 10s))
        << "the listen ran again at its first call and got the port back (udiErrorID "
        << task.sync([&] { return l->udiErrorID; }) << ")";
    // The first connection was already taken above, so this one can only come from the connect
    // block running a second time.
    EXPECT_TRUE(server.accept(5000ms).valid()) << "the connect ran again too";
    Socket peer = loopback::connectTo(listenPort, 5000ms);
    EXPECT_TRUE(peer.valid()) << "the new server accepts";
    task.stop();

    EXPECT_EQ(runtime.shutDown(), 0u);
    reinterpret_cast<void (*)(void*)>(runtime.componentSymbol("CallBackFunction"))(nullptr);
    EXPECT_THAT(runtime.faults(), IsEmpty());
}

// A second listen on an address and port that a running server of the
// component holds fails: it does not replace the server.
TEST(ListenTwice, ASecondListenOnTheSamePortFailsAndTheFirstServerStays) {
    Runtime runtime;
    std::string error;
    ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
    ASSERT_EQ(runtime.startUp(), 0u);
    auto listen = runtime.block<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    auto accept = runtime.block<tagfb_socketaccept_main_struct>("fb_socketaccept__main");
    ASSERT_TRUE(listen && accept);
    standin::InstanceMemory memory(1024);
    auto* first = memory.allocate<tagfb_socketlisten_struct>();
    auto* second = memory.allocate<tagfb_socketlisten_struct>();
    auto* a = memory.allocate<tagfb_socketaccept_struct>();
    const std::uint16_t port = loopback::freePort();
    // Both instances get the same address and port, with marks that stand for "no result yet".
    for (auto* l : {first, second}) {
        std::strcpy(l->sIPAddress, "127.0.0.1");
        l->udiPort = port;
        l->xError = 1;
        l->udiErrorID = 77; // no result yet
    }
    a->udiTimeout = 5000;
    standin::PlcTask task("listen twice", 1ms);
    task.setProgram([&] {
        listen(first);
        listen(second);
        accept(a);
    });
    task.start();
    // The first server must be listening before the second block starts; started together, either
    // of them could win the port.
    task.sync([&] { first->xExecute = 1; });
    ASSERT_TRUE(
        task.waitUntil([&] { return !standin::isBusy(first->xBusy) && first->xError == 0; }, 10s));
    task.sync([&] { second->xExecute = 1; });
    // xError is 1 both before the operation and after a failure, so it cannot show that the block
    // has finished. The change of udiErrorID away from 77 does.
    ASSERT_TRUE(task.waitUntil(
        [&] { return !standin::isBusy(second->xBusy) && second->udiErrorID != 77; }, 10s));
    EXPECT_EQ(task.sync([&] { return second->xError; }), 1) << "the port is taken";

    // The first server still accepts.
    task.sync([&] {
        // The handle is that of the first block, so a successful accept proves that the failed
        // second listen neither closed nor replaced that server.
        a->hListenSocket = first->hSocket;
        a->xExecute = 1;
    });
    Socket peer = loopback::connectTo(port, 5000ms);
    ASSERT_TRUE(peer.valid());
    EXPECT_TRUE(task.waitUntil([&] { return !standin::isBusy(a->xBusy) && a->xDone; }, 10s));
    task.stop();
    EXPECT_EQ(runtime.shutDown(), 0u);
    reinterpret_cast<void (*)(void*)>(runtime.componentSymbol("CallBackFunction"))(nullptr);
}

namespace {

// The names of the defined global symbols in a shared library's dynamic symbol table.
std::set<std::string> exportedSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string image = buffer.str();
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        throw std::runtime_error(path + " is no ELF file");
    // Every read from the image goes through this check. The size is compared with what remains
    // after the offset, because adding the two could wrap: in an image of 100 bytes, offset 96
    // with size 8 is refused since 8 > 4.
    auto at = [&](std::size_t offset, std::size_t size) {
        if (offset > image.size() || size > image.size() - offset)
            throw std::runtime_error("truncated ELF file");
        return image.data() + offset;
    };
    Elf64_Ehdr header;
    // The bytes are copied into a local structure because a position in the string's buffer need
    // not have the alignment that the ELF types require.
    std::memcpy(&header, image.data(), sizeof header);
    std::set<std::string> names;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, at(header.e_shoff + i * sizeof section, sizeof section),
                    sizeof section);
        // Only the dynamic symbol table counts, as that is what the loader resolves names from;
        // the ordinary symbol table may also list internal functions.
        if (section.sh_type != SHT_DYNSYM)
            continue;
        Elf64_Shdr strings;
        // For a symbol table, sh_link is the index of the section that holds its names, so this
        // loads the header of the matching string table.
        std::memcpy(&strings, at(header.e_shoff + section.sh_link * sizeof strings, sizeof strings),
                    sizeof strings);
        const char* text = at(strings.sh_offset, strings.sh_size);
        // The number of symbols is the section size divided by the entry size of 24 bytes, so a
        // section of 240 bytes holds 10.
        for (std::size_t s = 0; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, at(section.sh_offset + s * sizeof symbol, sizeof symbol),
                        sizeof symbol);
            unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are imports from other libraries, and a name offset of 0 means no
            // name. Weak and unique symbols are kept with the global ones because other modules
            // can bind to them too, so they would count as a leak.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
                (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
                continue;
            if (symbol.st_name >= strings.sh_size)
                throw std::runtime_error("bad symbol name");
            // st_name is an offset into the string table, and the name runs from there to its NUL.
            // The set keeps one entry if a name occurs more than once.
            names.insert(text + symbol.st_name);
        }
    }
    return names;
}

} // namespace

// The set is compared as a whole, so both a missing block and an extra symbol fail. It holds 27
// names: the 25 registered blocks, ComponentEntry and CallBackFunction. A new block has to be
// added here and to the table in the export test.
TEST(ComponentExports, OnlyTheEntryPointsLeaveTheLibrary) {
    EXPECT_EQ(exportedSymbols(TOLVEX_LIBRARY_PATH),
              (std::set<std::string>{
                  "CallBackFunction", "ComponentEntry", "fb_socketaccept__main",
                  "fb_socketclose__main", "fb_socketconnect__main", "fb_socketlisten__main",
                  "fb_socketoption__main", "fb_socketreceive__main", "fb_socketsend__main",
                  "fb_socketreceiveex__main", "fb_socketstatus__main", "fb_socketstopserver__main",
                  // the UDP blocks and the status with datagram counts
                  "fb_socketudpcreate__main", "fb_socketudpsendto__main",
                  "fb_socketudpreceivefrom__main", "fb_socketudpclose__main",
                  "fb_socketudpaddmulticast__main", "fb_socketudpdropmulticast__main",
                  "fb_socketudpoption__main", "fb_socketstatusex__main",
                  // the receive of a whole message
                  "fb_socketreceiveframe__main",
                  // the connect by host name and the lookup alone
                  "fb_socketconnectname__main", "fb_socketresolve__main",
                  // the TLS blocks
                  "fb_sockettlscontext__main", "fb_sockettlsconnect__main",
                  "fb_sockettlslisten__main", "fb_sockettlsstatus__main"}));
}
