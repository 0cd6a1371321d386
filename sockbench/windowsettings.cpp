#include "windowsettings.h"

#include "checksum.h"
#include "datapanel.h"

#include <algorithm>

namespace windowsettings {

namespace {
constexpr qint64 kLongestIntervalMs = 24 * 60 * 60 * 1000;
}

// A typed interval that is no valid interval is kept as none: the workspace
// holds only what the window could send with.
int SendInterval(const TFrmData& window) {
    return std::max(0, window.SendInterval());
}

// The setters leave a window at its defaults alone, so that its send options
// panel is only made where a workspace holds something for it.
void SetSendInterval(TFrmData& window, int milliseconds) {
    if (milliseconds > 0 || window.SendInterval() != 0)
        window.SetSendInterval(milliseconds);
}

bool IsSendInterval(qint64 milliseconds) {
    return milliseconds >= 0 && milliseconds <= kLongestIntervalMs;
}

QString ChecksumName(const TFrmData& window) {
    return ::ChecksumName(window.SendChecksum());
}

void SetChecksumName(TFrmData& window, const QString& name) {
    const auto kind = ChecksumFromName(name);
    if (kind && (*kind != ChecksumKind::None || window.SendChecksum() != ChecksumKind::None))
        window.SetSendChecksum(*kind);
}

bool IsChecksumName(const QString& name) {
    return ChecksumFromName(name).has_value();
}

} // namespace windowsettings
