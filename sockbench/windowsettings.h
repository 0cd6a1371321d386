#pragma once

#include <QString>

class TFrmData;

// The send settings of a data window that a saved workspace keeps besides
// its hex box, encoding and web reply: the timed-send interval and the
// checksum kind. Workspaces read and write them only through these functions.
namespace windowsettings {

// Milliseconds between timed sends; 0 is none.
int SendInterval(const TFrmData& window);
void SetSendInterval(TFrmData& window, int milliseconds);
// Whether a workspace may hold the interval.
bool IsSendInterval(qint64 milliseconds);

// The checksum kind by its stable name; "none" is no checksum.
QString ChecksumName(const TFrmData& window);
void SetChecksumName(TFrmData& window, const QString& name);
// Whether the name is a checksum kind this program knows.
bool IsChecksumName(const QString& name);

} // namespace windowsettings
