#include "datawindow/windowsettings.h"

#include "datapanel.h"
#include "sending/checksum.h"

#include <algorithm>

namespace windowsettings {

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

QString ChecksumName(const TFrmData& window) {
    return ::ChecksumName(window.SendChecksum());
}

void SetChecksumName(TFrmData& window, const QString& name) {
    const auto kind = ChecksumFromName(name);
    if (kind && (*kind != ChecksumKind::None || window.SendChecksum() != ChecksumKind::None))
        window.SetSendChecksum(*kind);
}

} // namespace windowsettings
