#pragma once

#include <QString>

namespace platform {

class LogLines;

// Writes every line of the log to the file as UTF-8, each ended by LF. The
// file is written aside and put in place only when all of it was written, so
// a failure (a directory that cannot be written, a full disk) leaves a file
// of that name as it was. On failure returns false with the system's reason.
bool WriteLogFile(const QString& path, const LogLines& lines, QString* reason);

} // namespace platform
