// The data window's automatic replies: sending a reply. Kept apart from the send button's click,
// which waits and shows boxes; a reply does neither, because it runs inside a receive handler and
// may run thirty thousand times a second.
#include "datapanel.h"
#include "datawindow/receivelogtools.h"
#include "endpoint/mysocket.h"
#include "platform/customwinsocket.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/sysutils.h"
#include "platform/uithread.h"
#include "platform/winsock.h"

#include <QCheckBox>
#include <QPointer>

bool TFrmData::AnswerReceived(const QByteArray& data) {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record || released_ || data.isEmpty())
        return false;
    const TextEncoding encoding = Encoding();
    const std::optional<QByteArray> reply = ReplyRules.ReplyTo(data, encoding);
    if (!reply)
        return false;
    const QPointer<TFrmData> self(this);
    const bool sent = SendReplyOnce(record, *reply);
    if (!self || MySocket != record)
        return sent;
    if (!sent) {
        Memo2->AppendLine(LogTools->TimeText() +
                          QStringLiteral(" 自动应答未能发出：连接未建立或发送被拒绝"));
        return false;
    }
    const QString hex = CheckBox2->isChecked() ? HexDisplayText(*reply) : QString();
    Memo2->AppendLine(LogTools->TimeText() + QStringLiteral(" 发送数据：") + hex +
                      ShownText(*reply, encoding) + QStringLiteral("[自动应答]"));
    SendBytes += reply->size();
    ShowCounters();
    return true;
}

bool TFrmData::SendReplyOnce(TMySocket* record, const QByteArray& data) {
    switch (record->Type) {
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient: {
        platform::TCustomWinSocket* connection = OpenConnection(record);
        // A full buffer (-1) or a connection not up yet (0): not sent.
        return connection && connection->SendText(data) > 0;
    }
    case EndpointKind::UdpClient:
        return record->UdpClient && record->UdpClient->SendStream(data) >= 0;
    case EndpointKind::UdpServer:
        return record->UdpServer && record->UdpServer->SendStream(data) >= 0;
    case EndpointKind::UdpGroup: {
        record->GroupAddr.sin_addr.s_addr =
            winsock::inet_addr(platform::ToCodePage(record->GroupIP).constData());
        const int n =
            winsock::sendto(record->GroupSock, data.constData(), static_cast<int>(data.size()), 0,
                            reinterpret_cast<const sockaddr*>(&record->GroupAddr),
                            static_cast<int>(sizeof(sockaddr_in)));
        return n == data.size();
    }
    case EndpointKind::TcpServer:
        return false; // receives nothing of its own
    }
    return false;
}
