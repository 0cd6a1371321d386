// The abstract socket has no behaviour of its own; this unit anchors its vtable.
#include "socket/tcpBase.h"
