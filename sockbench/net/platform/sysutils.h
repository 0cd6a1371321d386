#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Small conversions of the platform that the forms use: text to integer with
// the platform's rules, the system's date and time texts, and the user
// interface's code page.
namespace platform {

// Converts a whole number written in decimal (or in hexadecimal after "$" or
// "0x"), with optional leading blanks and sign, to a 32-bit integer.
// Throws EConvertError("'<text>' is not a valid integer value") for an empty
// text, any character that does not belong to the number (trailing blanks
// included) or a value outside the 32-bit range.
int StrToInt(const QString& text);

// The value of a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(QChar c);

// Local date and time as "<short date> <long time>" of the system's locale.
QString DateTimeToStr(const QDateTime& when);

// Local time of day in the system's long time format (no time zone).
QString TimeToStr(const QTime& when);

// TimeToStr of the current local time. The text is made at most once per
// second of the clock and reused within it (the long time format shows whole
// seconds), because asking for the local time re-reads the system's time-zone
// settings every time. Safe on any thread.
QString CurrentTimeText();

// Text to bytes of the user interface's code page (GBK). Characters that GBK
// cannot hold become the encoder's replacement byte. Safe on any thread.
QByteArray ToCodePage(const QString& text);

// Suspends the calling thread for ms milliseconds; nothing is processed
// meanwhile.
void Sleep(int ms);

// Bytes of the code page to text. Every byte value is handled: a NUL stays a
// U+0000 and an invalid sequence becomes a replacement character, so nothing
// after it is lost. Safe on any thread.
QString FromCodePage(const QByteArray& bytes);

} // namespace platform
