// Apart from the harness, so that only the tests that drive the core library's
// engine link it.
#include "engine/fbtcp.h"
#include "plcHarness.h"

namespace plc {

// Apart from status, which has an entry function of its own, these pointers take one template
// instantiated for the parameter structure of the block they serve. The structure named on a line
// therefore decides which block a call through that member runs, so a new block needs both its
// member and its matching structure here.
Entries coreEntries() {
    Entries e;
    e.listen = &fb_tcp::Entry<tagfb_socketlisten_main_struct>;
    e.accept = &fb_tcp::Entry<tagfb_socketaccept_main_struct>;
    e.connect = &fb_tcp::Entry<tagfb_socketconnect_main_struct>;
    e.send = &fb_tcp::Entry<tagfb_socketsend_main_struct>;
    e.receive = &fb_tcp::Entry<tagfb_socketreceive_main_struct>;
    e.close = &fb_tcp::Entry<tagfb_socketclose_main_struct>;
    e.receiveEx = &fb_tcp::Entry<tagfb_socketreceiveex_main_struct>;
    e.status = &fb_tcp::StatusEntry;
    e.stopServer = &fb_tcp::Entry<tagfb_socketstopserver_main_struct>;
    e.option = &fb_tcp::Entry<tagfb_socketoption_main_struct>;
    e.receiveFrame = &fb_tcp::Entry<tagfb_socketreceiveframe_main_struct>;
    e.tlsContext = &fb_tcp::Entry<tagfb_sockettlscontext_main_struct>;
    e.tlsConnect = &fb_tcp::Entry<tagfb_sockettlsconnect_main_struct>;
    e.tlsListen = &fb_tcp::Entry<tagfb_sockettlslisten_main_struct>;
    return e;
}

} // namespace plc
