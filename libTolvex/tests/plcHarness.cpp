/*
 * Calls the blocks' entry functions from threads that behave like PLC tasks. A step handed to run
 * waits in a list guarded by the mutex until loop moves it to a list of its own, then runs once
 * per cycle until it returns true. Whoever queued the step learns its result through a future,
 * which finish waits on with a limit.
 */
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
// The component's exported entry functions (the test links libTolvex.so).
void fb_socketlisten__main(tagfb_socketlisten_main_struct*);
void fb_socketaccept__main(tagfb_socketaccept_main_struct*);
void fb_socketconnect__main(tagfb_socketconnect_main_struct*);
void fb_socketsend__main(tagfb_socketsend_main_struct*);
void fb_socketreceive__main(tagfb_socketreceive_main_struct*);
void fb_socketclose__main(tagfb_socketclose_main_struct*);
void fb_socketreceiveex__main(tagfb_socketreceiveex_main_struct*);
void fb_socketstatus__main(tagfb_socketstatus_main_struct*);
void fb_socketstopserver__main(tagfb_socketstopserver_main_struct*);
void fb_socketoption__main(tagfb_socketoption_main_struct*);
void fb_socketreceiveframe__main(tagfb_socketreceiveframe_main_struct*);
void fb_sockettlscontext__main(tagfb_sockettlscontext_main_struct*);
void fb_sockettlsconnect__main(tagfb_sockettlsconnect_main_struct*);
void fb_sockettlslisten__main(tagfb_sockettlslisten_main_struct*);
}

namespace plc {

Entries componentEntries() {
    Entries e;
    e.listen = fb_socketlisten__main;
    e.accept = fb_socketaccept__main;
    e.connect = fb_socketconnect__main;
    e.send = fb_socketsend__main;
    e.receive = fb_socketreceive__main;
    e.close = fb_socketclose__main;
    e.receiveEx = fb_socketreceiveex__main;
    e.status = fb_socketstatus__main;
    e.stopServer = fb_socketstopserver__main;
    e.option = fb_socketoption__main;
    e.receiveFrame = fb_socketreceiveframe__main;
    e.tlsContext = fb_sockettlscontext__main;
    e.tlsConnect = fb_sockettlsconnect__main;
    e.tlsListen = fb_sockettlslisten__main;
    return e;
}

// dlsym gives null when no loaded object exports the name, so a caller must test the result.
EventCallback componentEventCallback() {
    return reinterpret_cast<EventCallback>(::dlsym(RTLD_DEFAULT, "CallBackFunction"));
}

// thread_ is the last member declared, so the mutex, the list and the stop flag exist before loop
// uses them.
Task::Task(std::chrono::microseconds cycle) : cycle_(cycle), thread_([this] { loop(); }) {}

Task::~Task() {
    stop_ = true;
    thread_.join();
}

void Task::run(std::function<bool()> step) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(step));
}

void Task::loop() {
    std::list<std::function<bool()>> active;
    while (!stop_) {
        {
            std::lock_guard lock(mutex_);
            // The splice empties incoming_ in one move, and the steps then run without the lock,
            // so a step may itself call run.
            active.splice(active.end(), incoming_);
        }
        for (auto it = active.begin(); it != active.end();) {
            it = (*it)() ? active.erase(it) : std::next(it);
        }
        // The sleep comes on top of the time the steps take.
        std::this_thread::sleep_for(cycle_);
    }
}

Outcome finish(std::future<Outcome>& future, std::chrono::seconds limit) {
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "operation still busy after " << limit.count() << " s";
        return {};
    }
    return future.get();
}

} // namespace plc
