#pragma once

#include "encoding/textencoding.h"

#include <QByteArray>
#include <QString>

// Text of the send box with escapes, to the bytes it stands for. The plain
// parts are encoded in the encoding; these escapes become single bytes:
//   \r 0x0D   \n 0x0A   \t 0x09   \\ 0x5C   \xHH the byte HH (exactly two hex
//   digits of either case; "\x414" is 0x41 followed by "4").
// Anything else after a backslash is no escape and is sent as typed: "\q"
// stays the two characters, "\x4" and "\xZZ" stay as they are, and a lone
// backslash at the end stays. So a malformed escape never swallows text.
QByteArray EscapedTextToBytes(const QString& text, TextEncoding encoding);
