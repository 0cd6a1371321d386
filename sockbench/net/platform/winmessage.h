#pragma once

#include <QEvent>

namespace platform {

// First message number that a program may use for its own window messages.
inline constexpr unsigned WM_USER = 0x400;

// A window message posted to a window (any QObject): the message number and
// its two parameters. Windows that take such messages handle this event type
// in their event() or customEvent().
class WinMessageEvent : public QEvent {
public:
    WinMessageEvent(unsigned msg, quintptr wParam, qintptr lParam)
        : QEvent(EventType()), Msg(msg), WParam(wParam), LParam(lParam) {}

    static QEvent::Type EventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    const unsigned Msg;
    const quintptr WParam;
    const qintptr LParam;
};

} // namespace platform
