// The component's exported entry points live here.
#include "fbrecords.h"
#include "fbtcp.h"

// ---- entry functions of the six socket blocks --------------------------------------
//
// The PLC runtime calls each of these once per task cycle with the block's main
// record; the record lives only for the call. They return at once: a rising
// edge of xExecute hands the operation to a worker thread, every other call only
// records xExecute. Nothing is thrown or raised into the runtime.

#define TOLVEX_BLOCK_ENTRY extern "C" __attribute__((visibility("default"))) void

TOLVEX_BLOCK_ENTRY fb_socketlisten__main(tagfb_socketlisten_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_BLOCK_ENTRY fb_socketaccept__main(tagfb_socketaccept_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_BLOCK_ENTRY fb_socketconnect__main(tagfb_socketconnect_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_BLOCK_ENTRY fb_socketsend__main(tagfb_socketsend_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_BLOCK_ENTRY fb_socketreceive__main(tagfb_socketreceive_main_struct* main) {
    fb_tcp::Entry(main);
}

TOLVEX_BLOCK_ENTRY fb_socketclose__main(tagfb_socketclose_main_struct* main) {
    fb_tcp::Entry(main);
}

#undef TOLVEX_BLOCK_ENTRY
