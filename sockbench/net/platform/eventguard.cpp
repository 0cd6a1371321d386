#include "platform/eventguard.h"

#include "platform/uithread.h"

#include <QtGlobal>

namespace platform {

namespace {
FailureBox& Installed() {
    static FailureBox box;
    return box;
}
} // namespace

FailureBox SetFailureBox(FailureBox box) {
    SB_ASSERT_UI_THREAD();
    return std::exchange(Installed(), std::move(box));
}

void ShowFailure(const QString& text) {
    SB_ASSERT_UI_THREAD();
    // A copy: the box may put another one in place while it is shown.
    if (const FailureBox box = Installed())
        box(text);
    else
        qWarning("%s", qUtf8Printable(text));
}

namespace detail {
void ShowFailureQuietly(const QString& text) noexcept {
    try {
        ShowFailure(text);
    } catch (...) {
    }
}
} // namespace detail

} // namespace platform
