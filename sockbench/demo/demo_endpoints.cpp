// Shows the workbench with live endpoints made the way a user makes them:
// "创建" pressed on a kind node, its dialog answered through the dialog seam.
// A TCP server accepts two peers that send text, and a UDP server receives a
// few datagrams; the UDP server's window is brought to the front. All traffic
// stays on 127.0.0.1 (run it inside scripts/netns-run.sh).
//   demo_endpoints [--server] [--grab <file.png>]
// With --server the TCP server's window comes to the front instead. With
// --grab the main window is saved to the file and the program ends.

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "platform/sysutils.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QCheckBox>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {

using demoscript::Create;

constexpr quint16 kServerPort = 60000;
constexpr quint16 kUdpPort = 9000;

std::unique_ptr<QTcpSocket> Peer(const QList<QString>& lines, int delayMs) {
    auto peer = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = peer.get();
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, lines, delayMs] {
        int at = delayMs;
        for (const QString& line : lines) {
            QTimer::singleShot(
                at, socket, [socket, line] { socket->write(platform::ToCodePage(line) + "\r\n"); });
            at += 150;
        }
    });
    socket->connectToHost(QHostAddress::LocalHost, kServerPort);
    return peer;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();

    Create(*form, kind::TcpServer, {{"Edit1", QString::number(kServerPort)}});
    Create(*form, kind::UdpServer, {{"Edit3", QString::number(kUdpPort)}});

    const auto first = Peer({QStringLiteral("设备01 上线"), QStringLiteral("温度=23.5℃ 湿度=41%"),
                             QStringLiteral("温度=23.6℃ 湿度=41%")},
                            100);
    const auto second =
        Peer({QStringLiteral("GET /status HTTP/1.1"), QStringLiteral("PING 2")}, 300);

    QUdpSocket sensor;
    sensor.bind(QHostAddress(QStringLiteral("127.0.0.1")), 5000);
    const QList<QByteArray> datagrams{
        QByteArray("\x02T=23.5;H=41\x03", 13),
        platform::ToCodePage(QStringLiteral("报警: 门已打开")),
        QByteArray("id\x00\x01\xff end", 9),
    };
    int at = 600;
    for (const QByteArray& datagram : datagrams) {
        QTimer::singleShot(at, &sensor, [&sensor, datagram] {
            sensor.writeDatagram(datagram, QHostAddress::LocalHost, kUdpPort);
        });
        at += 150;
    }
    // The last datagram again with the hex view on, then the UDP server's
    // window in front.
    QTimer::singleShot(at + 100, form.get(), [&form, &sensor, &datagrams] {
        TMySocket* udp = nullptr;
        for (int i = 0; i < form->SocketList->Count(); ++i) {
            if (form->SocketList->Items(i)->Type == EndpointKind::UdpServer)
                udp = form->SocketList->Items(i);
        }
        if (!udp)
            return;
        udp->DataForm->CheckBox2->setChecked(true);
        sensor.writeDatagram(datagrams.last(), QHostAddress::LocalHost, kUdpPort);
        form->TreeView1->SetSelected(udp->Node);
        if (!QApplication::arguments().contains(QStringLiteral("--server")))
            return;
        for (int i = 0; i < form->SocketList->Count(); ++i) {
            if (form->SocketList->Items(i)->Type == EndpointKind::TcpServer)
                form->TreeView1->SetSelected(form->SocketList->Items(i)->Node);
        }
    });

    demoscript::GrabWhenAsked(*form, at + 1200);
    return QApplication::exec();
}
