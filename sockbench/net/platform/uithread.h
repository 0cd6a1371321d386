#pragma once

#include <QtGlobal>

namespace platform {

// True on the thread of the application object, which is the user-interface
// thread, and while no application object exists. Safe on any thread.
bool OnUserInterfaceThread();

} // namespace platform

// Stands where code assumes the user-interface thread (the components' public
// methods, the windows' handlers): a debug build stops when it is reached
// from another thread; a release build compiles it away.
#define SB_ASSERT_UI_THREAD()                                                                      \
    Q_ASSERT_X(::platform::OnUserInterfaceThread(), Q_FUNC_INFO, "not on the user-interface thread")
