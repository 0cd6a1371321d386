#pragma once

#include <memory>

class TForm1;

// Before the application object exists: the plain Unix event dispatcher
// instead of GLib's (whose wakeup pipe aborts the process when descriptors
// run out, and whose every pass costs more), and the soft descriptor limit
// raised to the hard limit.
void PrepareProcess();

// Program start: makes the main window (whose creation makes the endpoint
// registry) and then the five endpoint dialogs, hidden, in their fixed order.
// The dialogs belong to the main window. The caller shows the window and runs
// the message loop.
std::unique_ptr<TForm1> CreateProgramForms();
