#pragma once

// For tests only: the keep-alive timing that TCustomWinSocket::SetKeepAlive
// gives a connection, in seconds (idle time, probe interval, probe count), so
// that a dead peer is found within seconds. An idle time of 0 or less
// restores 10, 5, 3.
namespace platform::testing {
void SetKeepAliveSeconds(int idle, int interval, int count);
} // namespace platform::testing
