#pragma once

// True when a UDP socket cannot be bound to the local port (its low 16 bits)
// on the wildcard address, false when it can. Only UDP is probed: a TCP
// listener on the same port does not count. Port 0 is always free.
bool LocalPortInUse(int port);
