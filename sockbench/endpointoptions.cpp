// The data window's option buttons in its status area: automatic replies and
// the connection's options.
#include "datapanel.h"
#include "dialogs/autoreplydialog.h"
#include "dialogs/connoptions.h"
#include "endpoint/mysocket.h"
#include "platform/clientsocket.h"
#include "platform/customwinsocket.h"
#include "platform/uithread.h"

#include <QPointer>

void TFrmData::ButtonAutoReplyClick() {
    SB_ASSERT_UI_THREAD();
    if (!MySocket)
        return;
    // The dialog edits ReplyRules in place on "确定". The window outlives
    // its own handler even if the endpoint is deleted meanwhile (Release).
    TfrmAutoReply dialog(ReplyRules, this);
    dialog.ShowModal();
}

void TFrmData::ButtonConnOptionsClick() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record)
        return;
    const bool client = record->Type == EndpointKind::TcpClient;
    TfrmConnOptions dialog(
        {Reconnect->Enabled(), Reconnect->IntervalMs(), Reconnect->Unit(), KeepAlive}, client,
        this);
    if (dialog.ShowModal() != platform::mrOk || MySocket != record)
        return;
    const TfrmConnOptions::Options& chosen = dialog.Result();
    Reconnect->SetEnabled(client && chosen.reconnect, chosen.intervalMs, chosen.unit);
    KeepAlive = chosen.keepAlive;
    // The connection that is up now follows at once.
    platform::TCustomWinSocket* connection = nullptr;
    if (auto* component = qobject_cast<platform::TClientSocket*>(record->Socket))
        connection = component->Socket();
    else
        connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket);
    if (connection && connection->Connected())
        connection->SetKeepAlive(KeepAlive);
    emit EndpointChanged(record);
}
