/*
 * Makes the time text of a log line from one moment, keeping the formatted second per thread for
 * reuse.
 */
#include "receiving/logtime.h"

#include "platform/sysutils.h"

#include <QDateTime>

#include <limits>

QString LogTimeText(bool milliseconds) {
    return LogTimeText(QDateTime::currentMSecsSinceEpoch(), milliseconds);
}

QString LogTimeText(qint64 msecsSinceEpoch, bool milliseconds) {
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QString text;
    const qint64 now = msecsSinceEpoch;
    // Rounds down before 1970 too: -1 gives second -1, so the milliseconds come out as 999, not as
    // a negative number.
    const qint64 nowSecond = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (nowSecond != second) {
        text = platform::TimeToStr(QDateTime::fromMSecsSinceEpoch(nowSecond * 1000).time());
        second = nowSecond;
    }
    if (!milliseconds)
        return text;
    const int ms = static_cast<int>(now - nowSecond * 1000);
    return text + u'.' + QString::number(ms).rightJustified(3, u'0');
}
