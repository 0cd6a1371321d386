#pragma once

#include <QHostAddress>
#include <QString>

class QObject;

namespace platform {

// Resolves a host text to an IPv4 address: a dotted-decimal address directly,
// anything else by a host-name lookup on a thread of its own, during which
// pending messages keep being processed (so the user interface never
// freezes). Returns a null address when the name has no IPv4 address, or when
// guard is destroyed while waiting; the caller must then not touch guard any
// more.
QHostAddress ResolveIPv4(const QString& host, QObject* guard);

// The dotted-decimal text of an IPv4 address (also of an IPv4-mapped IPv6 one).
QString DottedText(const QHostAddress& address);

} // namespace platform
