#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The character encodings a data window can speak: received bytes are shown
// in it and typed text is sent in it. GBK is the user interface's own code
// page; many current devices speak UTF-8.
enum class TextEncoding { Gbk, Utf8 };

// The items of a window's encoding choice, in the order of the enumeration:
// "GBK", "UTF-8".
QStringList TextEncodingNames();

// Bytes to text. Every byte is taken into account: a sequence that is not a
// character of the encoding (an unfinished one at the end included) becomes
// U+FFFD, and what follows it is decoded as usual.
QString DecodeText(const QByteArray& bytes, TextEncoding encoding);

// Text to bytes. A character that GBK cannot hold becomes "?".
QByteArray EncodeText(const QString& text, TextEncoding encoding);
