// A program of a package user: built by package_test against the installed
// stand-in headers and library only, it loads the installed component and
// starts it the way a runtime does.
#include "fbrecords.h"
#include "standin/runtime.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMPONENT\n", argv[0]);
        return 2;
    }
    standin::Runtime runtime;
    std::string error;
    if (!runtime.load(argv[1], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (standin::RtsResult r = runtime.startUp(); r != standin::kResultOk) {
        std::fprintf(stderr, "the component did not start: %u\n", r);
        return 1;
    }
    int blocks = 0;
    for (const char* name :
         {"fb_socketlisten__main", "fb_socketaccept__main", "fb_socketconnect__main",
          "fb_socketsend__main", "fb_socketreceive__main", "fb_socketclose__main"})
        blocks += runtime.blockFunction(name) != nullptr;
    const std::size_t callbacks = runtime.callbackCount();
    const bool connectFound =
        static_cast<bool>(runtime.block<tagfb_socketconnect_main_struct>("fb_socketconnect__main"));
    runtime.fireEvent(0x1000A); // an application download: the component closes its sockets
    runtime.shutDown();
    std::printf("blocks %d, event callbacks %zu, connect %s, after shut-down %zu\n", blocks,
                callbacks, connectFound ? "found" : "missing", runtime.callbackCount());
    return 0;
}
