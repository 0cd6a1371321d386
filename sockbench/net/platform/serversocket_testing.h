#pragma once

// For tests only: how long one turn of the event loop may spend making
// connections of a server (0: one connection per turn; a negative value
// restores the normal time), so that peers are sure to wait.
namespace platform::testing {
void SetAcceptTurnMs(int milliseconds);
} // namespace platform::testing
