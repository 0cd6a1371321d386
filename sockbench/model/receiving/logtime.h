#pragma once

#include <QString>
#include <QtGlobal>

// The time that starts a line of a data window's log: the local time of day
// in the system's long time format (whole seconds, as it has always been),
// or with ".zzz" milliseconds after it when the window asks for them.
//
// The text of the second is made at most once per second (the local time
// re-reads the time-zone settings every time) and the milliseconds come from
// the same reading of the clock, so a line never pairs one second's text
// with the next second's milliseconds. Safe on any thread.
QString LogTimeText(bool milliseconds);

// The same for a given moment (milliseconds since the epoch, UTC).
QString LogTimeText(qint64 msecsSinceEpoch, bool milliseconds);
