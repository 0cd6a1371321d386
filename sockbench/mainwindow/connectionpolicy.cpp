/*
 * Turns connection events into keep-alive settings, reconnect scheduling and log lines. The
 * handlers reach their state through the record's DataForm, whose Reconnect object holds the
 * attempt count and the retry state. For a client, Lost or ConnectFailed schedules an attempt,
 * Attempt opens the socket again, and Connected or ConnectFailed takes the outcome.
 */
#include "mainwindow/connectionpolicy.h"

#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "endpoint/reconnector.h"
#include "platform/clientsocket.h"
#include "platform/customwinsocket.h"

#include <QPointer>

namespace connectionpolicy {

namespace {

// One line of the endpoint's log about its connection, after the time.
void LogEvent(TMySocket* record, const QString& text) {
    if (record && record->DataForm)
        record->DataForm->LogLine(text);
}

} // namespace

void Accepted(const TMySocket* server, TMySocket* connection, platform::TCustomWinSocket* socket) {
    if (!server->DataForm || !connection->DataForm)
        return;
    connection->DataForm->ReplyRules = server->DataForm->ReplyRules;
    connection->DataForm->KeepAlive = server->DataForm->KeepAlive;
    if (connection->DataForm->KeepAlive)
        socket->SetKeepAlive(true);
}

void PeerDead(TMySocket* record, const QString& peer) {
    LogEvent(record, peer.isEmpty() ? QStringLiteral("对方无响应，连接已断开")
                                    : QStringLiteral("对方无响应，连接已断开：%1").arg(peer));
}

void Connected(TMySocket* record, platform::TCustomWinSocket* socket) {
    TFrmData* form = record->DataForm;
    if (!form)
        return;
    if (form->KeepAlive)
        socket->SetKeepAlive(true);
    // Logged before Reconnect->Connected() ends the retrying, while Attempts() still gives the
    // number of the attempt that succeeded.
    if (form->Reconnect->Retrying())
        LogEvent(record, QStringLiteral("第%1次重新连接：成功").arg(form->Reconnect->Attempts()));
    form->Reconnect->Connected();
}

void Lost(TMySocket* record) {
    if (record->DataForm && record->DataForm->Reconnect->Schedule())
        LogEvent(record, QStringLiteral("连接已断开，%1后重新连接")
                             .arg(record->DataForm->Reconnect->IntervalText()));
}

bool ConnectFailed(TMySocket* record, int code) {
    if (!record->DataForm)
        return false;
    Reconnector* retry = record->DataForm->Reconnect;
    // Both are read before Schedule(), so the log line describes the attempt that has just failed.
    const int attempt = retry->Attempts();
    const bool retrying = retry->Retrying();
    if (!retry->Schedule())
        return false;
    const QString reason = qt_error_string(code);
    // The two-string arg() fills %2 and %3 in one pass, so a percent sign in the system's reason
    // text is not taken for a marker.
    if (retrying && attempt > 0)
        LogEvent(record, QStringLiteral("第%1次重新连接：失败(%2)，%3后再试")
                             .arg(attempt)
                             .arg(reason, retry->IntervalText()));
    else
        LogEvent(record,
                 QStringLiteral("连接失败(%1)，%2后重新连接").arg(reason, retry->IntervalText()));
    return true;
}

bool Attempt(TMySocket* record) {
    auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
    TFrmData* form = record->DataForm;
    if (!client || !form)
        return false;
    const int attempt = form->Reconnect->BeginAttempt();
    // Opening looks a host name up while messages are processed: the
    // endpoint may be deleted meanwhile.
    const QPointer<TFrmData> window(form);
    const bool opened = client->Open();
    // The guarded pointer is tested before form or record is used again; record itself is only
    // compared here, as it may be gone too.
    if (!window || window->MySocket != record)
        return false;
    if (!opened) {
        LogEvent(record, QStringLiteral("第%1次重新连接：失败(无法解析对方地址)，%2后再试")
                             .arg(attempt)
                             .arg(form->Reconnect->IntervalText()));
        form->Reconnect->Schedule();
        return false;
    }
    record->LocalPort = client->Socket()->LocalPort();
    return true;
}

int ClientLamp(const TMySocket* record) {
    if (record->Active == 1)
        return 1;
    // With Active other than 1, a retrying window gives 5; a record without a window gives 2.
    return record->DataForm && record->DataForm->Reconnect->Retrying() ? 5 : 2;
}

} // namespace connectionpolicy
