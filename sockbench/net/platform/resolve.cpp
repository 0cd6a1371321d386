/*
 * Turns a host text into an IPv4 address, either by parsing it or by waiting in a nested event
 * loop for a lookup, so other handlers may run before it returns.
 */
#include "platform/resolve.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QPointer>

namespace platform {

QHostAddress ResolveIPv4(const QString& host, QObject* guard) {
    QHostAddress direct;
    if (direct.setAddress(host) && direct.protocol() == QAbstractSocket::IPv4Protocol)
        return direct;
    if (host.trimmed().isEmpty())
        return {};

    QPointer<QObject> alive(guard);
    QEventLoop loop;
    bool done = false;
    QHostInfo info;
    QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& result) {
        info = result;
        done = true;
        loop.quit();
    });
    if (guard)
        QObject::connect(guard, &QObject::destroyed, &loop, &QEventLoop::quit);
    // A quit before exec has no effect, so a result already delivered must skip the loop or it
    // would wait forever.
    if (!done)
        loop.exec();
    if ((guard && !alive) || !done)
        return {};
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}

QString DottedText(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

} // namespace platform
