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

// The checksum kind by its stable name; "none" is no checksum.
QString ChecksumName(const TFrmData& window);
void SetChecksumName(TFrmData& window, const QString& name);

} // namespace windowsettings
