#include "windowsettings.h"

#include "datapanel.h"

// MERGE: the data window has no timed sending or checksums yet. These keep
// the defaults (no interval, no checksum) until the window's own settings are
// wired in here; nothing else in the workspace code changes then.
namespace windowsettings {

namespace {
constexpr qint64 kLongestIntervalMs = 24 * 60 * 60 * 1000;
}

int SendInterval(const TFrmData&) {
    return 0;
}

void SetSendInterval(TFrmData&, int) {}

bool IsSendInterval(qint64 milliseconds) {
    return milliseconds >= 0 && milliseconds <= kLongestIntervalMs;
}

QString ChecksumName(const TFrmData&) {
    return QStringLiteral("none");
}

void SetChecksumName(TFrmData&, const QString&) {}

bool IsChecksumName(const QString& name) {
    return name == QLatin1String("none");
}

} // namespace windowsettings
