/*
 * Tests thread identity against the application object, with no application counting as a match.
 */
#include "platform/uithread.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

bool OnUserInterfaceThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

} // namespace platform
