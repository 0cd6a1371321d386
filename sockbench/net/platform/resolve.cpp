#include "platform/resolve.h"
#include "platform/threadsafety.h"

#include <QEventLoop>
#include <QPointer>
#include <QUrl>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// One look-up, shared by the caller that waits and the thread that asks the
// system's resolver.
struct Lookup {
    Mutex mutex;
    // Told when the answer is there; null once the caller has stopped waiting.
    QEventLoop* waiting GUARDED_BY(mutex) = nullptr;
    bool done GUARDED_BY(mutex) = false;
    QHostAddress address GUARDED_BY(mutex);
};

// The first IPv4 address of name in the resolver's order. Asked the way Qt's
// look-up asks (any family, configured ones only), so every name gives the
// address it gave before; an IPv4-only question of that kind fails where
// only loopback is configured.
QHostAddress FirstIPv4(const QByteArray& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (result == EAI_BADFLAGS) {
        hints.ai_flags = 0;
        result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    }
    if (result != 0)
        return {};
    QHostAddress address;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            address.setAddress(entry->ai_addr);
            break;
        }
    }
    ::freeaddrinfo(found);
    return address;
}

} // namespace

QHostAddress ResolveIPv4(const QString& host, QObject* guard) {
    QHostAddress direct;
    if (direct.setAddress(host) && direct.protocol() == QAbstractSocket::IPv4Protocol)
        return direct;
    if (host.trimmed().isEmpty())
        return {};
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty())
        return {};

    QPointer<QObject> alive(guard);
    QEventLoop loop;
    const auto lookup = std::make_shared<Lookup>();
    {
        MutexLock lock(lookup->mutex);
        lookup->waiting = &loop;
    }
    // A plain thread of its own, not Qt's look-up pool: a thread Qt starts
    // needs a descriptor for its event dispatcher and ends the process when
    // none is left. This one needs none; without any, the look-up just fails.
    try {
        std::thread([lookup, name] {
            const QHostAddress address = FirstIPv4(name);
            MutexLock lock(lookup->mutex);
            lookup->address = address;
            lookup->done = true;
            if (lookup->waiting)
                QMetaObject::invokeMethod(lookup->waiting, &QEventLoop::quit, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    if (guard)
        QObject::connect(guard, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    MutexLock lock(lookup->mutex);
    lookup->waiting = nullptr;
    if ((guard && !alive) || !lookup->done)
        return {};
    return lookup->address;
}

QString DottedText(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

} // namespace platform
