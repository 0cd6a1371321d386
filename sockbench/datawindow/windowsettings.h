#pragma once

#include "saved/workspace.h"

#include <QString>

class TFrmData;

// The settings of a data window that a saved workspace keeps: its hex box,
// encoding, web reply, timed-send interval, checksum kind and send templates. Workspaces read
// and write them only through these functions.
namespace windowsettings {

// Fills in the endpoint's window settings from the window.
void Read(const TFrmData& window, workspace::Endpoint& endpoint);
// Sets the window as the endpoint's settings say (the web reply only for a
// "TCP Server").
void Apply(TFrmData& window, const workspace::Endpoint& endpoint);

// Milliseconds between timed sends; 0 is none.
int SendInterval(const TFrmData& window);
void SetSendInterval(TFrmData& window, int milliseconds);

// The checksum kind by its stable name; "none" is no checksum.
QString ChecksumName(const TFrmData& window);
void SetChecksumName(TFrmData& window, const QString& name);

} // namespace windowsettings
