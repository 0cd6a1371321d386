#pragma once

#include <memory>

class TForm1;

// Program start: makes the main window (whose creation makes the endpoint
// registry) and then the five endpoint dialogs, hidden, in their fixed order.
// The dialogs belong to the main window. The caller shows the window and runs
// the message loop.
std::unique_ptr<TForm1> CreateProgramForms();
