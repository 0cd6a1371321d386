/*
 * Reads the machine's IPv4 addresses with getifaddrs and derives the local and the broadcast
 * address from them. GetAdapterAddressList writes the first adapter's addresses as text, and
 * LocalIPFromList and BroadcastIPFromList cut the first address and mask out of it again, so the
 * "A:", "M:" and CR marks must agree on both sides. Ipv4Adapters bypasses that text and includes
 * loopback addresses.
 */
#include "netcardinfo.h"

#include "platform/exceptions.h"
#include "platform/seams.h"
#include "platform/sysutils.h"

#include <QStringList>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace {

const QString kCheckNetwork = QStringLiteral("请检查本机网络连接是否正常");

QString Dotted(const sockaddr* address) {
    if (!address || address->sa_family != AF_INET)
        return QStringLiteral("0.0.0.0");
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
        return QStringLiteral("0.0.0.0");
    return QString::fromLatin1(text);
}

bool IsAdapterAddress(const ifaddrs* entry) {
    return entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
           (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK);
}

// The text between the first "A:" and the first "M:", trimmed.
QString FirstAddress(const QString& list) {
    const qsizetype a = list.indexOf(QLatin1String("A:"));
    const qsizetype m = list.indexOf(QLatin1String("M:"));
    if (a < 0 || m < a + 2)
        return {};
    return list.mid(a + 2, m - a - 2).trimmed();
}

// The text between the first "M:" and the first CR, trimmed.
QString FirstMask(const QString& list) {
    const qsizetype m = list.indexOf(QLatin1String("M:"));
    const qsizetype cr = list.indexOf(QChar(13));
    if (m < 0 || cr < m + 2)
        return {};
    return list.mid(m + 2, cr - m - 2).trimmed();
}

} // namespace

QString GetAdapterAddressList() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0)
        return {};
    // Frees the list on return; adapter points into it, so the list must outlive both loops.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(head, &::freeifaddrs);

    // The system lists address entries interface by interface in its own
    // order; the interface of the first entry that qualifies is the adapter,
    // and only its addresses are listed.
    const char* adapter = nullptr;
    for (const ifaddrs* p = head; p && !adapter; p = p->ifa_next) {
        if (p->ifa_name && IsAdapterAddress(p))
            adapter = p->ifa_name;
    }
    if (!adapter)
        return {};
    QString list;
    for (const ifaddrs* p = head; p; p = p->ifa_next) {
        // The address test is repeated because an interface can also have entries of other
        // families, such as IPv6, under the same name.
        if (!p->ifa_name || std::strcmp(p->ifa_name, adapter) != 0 || !IsAdapterAddress(p))
            continue;
        list += QStringLiteral("A: ") + Dotted(p->ifa_addr) + QStringLiteral(" M: ") +
                Dotted(p->ifa_netmask) + QChar(13);
    }
    return list;
}

QString LocalIPFromList(const QString& list) {
    const QString address = FirstAddress(list);
    return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

QString GetLocalIP() {
    return LocalIPFromList(GetAdapterAddressList());
}

QByteArray ParseDottedQuad(const QString& text) {
    QStringList parts;
    qsizetype start = 0;
    for (int dot = 0; dot < 3; ++dot) {
        const qsizetype at = text.indexOf(u'.', start);
        if (at < 0)
            return {};
        parts << text.mid(start, at - start);
        start = at + 1;
    }
    // Further dots end up in this part: "1.2.3.4.5" leaves "4.5", which StrToInt rejects.
    parts << text.mid(start);

    int values[4];
    try {
        // StrToInt also takes leading blanks, signs and hexadecimal, so "$A" counts as 10; values
        // such as -1 or 256 pass here and fail the range test below.
        for (int i = 0; i < 4; ++i)
            values[i] = platform::StrToInt(parts[i]);
    } catch (const platform::EConvertError&) {
        return {};
    }
    QByteArray bytes;
    for (int value : values) {
        if (value > 255 || value < 0)
            return {};
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QString BroadcastIPFromList(const QString& list) {
    if (list.isEmpty()) {
        platform::ShowMessage(kCheckNetwork);
        return {};
    }
    const QString address = FirstAddress(list);
    if (address == QLatin1String("0.0.0.0"))
        platform::ShowMessage(kCheckNetwork);
    const QByteArray a = ParseDottedQuad(address);
    const QByteArray m = ParseDottedQuad(FirstMask(list));
    if (a.size() != 4 || m.size() != 4)
        return {};
    QStringList octets;
    for (int i = 0; i < 4; ++i) {
        // Unsigned, because a plain char may hold 192 as -64. The two terms added below share no
        // bits: octet 20 with mask 240 gives 16 + 15 = 31.
        const auto ai = static_cast<unsigned char>(a[i]);
        const auto mi = static_cast<unsigned char>(m[i]);
        // Network part of the address plus every host bit set.
        octets << QString::number((ai & mi) + (mi ^ 255));
    }
    return octets.join(u'.');
}

QString GetBroadcastIP() {
    return BroadcastIPFromList(GetAdapterAddressList());
}

QList<Ipv4Adapter> Ipv4Adapters() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0)
        return {};
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(head, &::freeifaddrs);
    QList<Ipv4Adapter> adapters;
    // Entries are per address, so an interface with two IPv4 addresses appears twice under one
    // name.
    for (const ifaddrs* p = head; p; p = p->ifa_next) {
        if (p->ifa_name && p->ifa_addr && p->ifa_addr->sa_family == AF_INET &&
            (p->ifa_flags & IFF_UP))
            adapters.append({QString::fromLocal8Bit(p->ifa_name), Dotted(p->ifa_addr)});
    }
    return adapters;
}
