#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The addresses of the machine's first network adapter: the first interface,
// in the system's own order, that is up, is not the loopback interface and has
// an IPv4 address.

// One entry per IPv4 address of the first adapter, in the system's order:
// "A: <address> M: <mask>" followed by CR (13). Empty when there is no such
// adapter or its addresses cannot be read.
QString GetAdapterAddressList();

// The first address of the first adapter, or "127.0.0.1" when there is none.
// Never empty.
QString GetLocalIP();

// Four bytes from a dotted-quad text (first number first), or an empty byte
// string when the text has fewer than three dots, a part that is not a whole
// number, or a part outside 0..255. The fourth part is everything after the
// third dot.
QByteArray ParseDottedQuad(const QString& text);

// The directed broadcast address of the first address's network (the address
// with every host bit set). Shows "请检查本机网络连接是否正常" when there is no
// adapter (and then returns an empty text) or its first address is 0.0.0.0.
QString GetBroadcastIP();

// The two routines above on a given address list, as GetAdapterAddressList
// gives it.
QString LocalIPFromList(const QString& list);
QString BroadcastIPFromList(const QString& list);

// One IPv4 address of an interface that is up (the loopback interface too).
struct Ipv4Adapter {
    QString name;
    QString address;
};
// Every such address, in the system's order; empty when none can be read.
QList<Ipv4Adapter> Ipv4Adapters();
