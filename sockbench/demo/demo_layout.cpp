// Shows one data window of a chosen kind in a chosen state, to look at its
// layout: every kind is made ("TCP Server" with an accepted connection, a
// connected "TCP Client", "UDP Server", "UDP Client", "UDP Group"), then the
// chosen kind's window comes to the front, with its send options open and a
// file being sent (its progress row shown) when asked, restored to its own
// size at the top left of the document area when asked. The peers never read
// and a file's datagrams go out a minute apart, so the row stays. Run it
// inside scripts/netns-run.sh.
//   demo_layout [--kind <kind text>] [--options] [--file] [--restored]
//               [--size <W>x<H>] [--grab <file.png>]
// The main window has the program's own size (723 x 547) unless --size says
// otherwise. With --grab the main window is saved to the file and the
// program ends.

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "endpoint/mysocket.h"
#include "platform/controls.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr quint16 kServerPort = 6100;
constexpr quint16 kSilentPort = 6101;
constexpr quint16 kUdpServerPort = 6102;
constexpr quint16 kUdpClientPort = 6103;
constexpr quint16 kUdpPeerPort = 6104;
constexpr quint16 kGroupPort = 6105;

QString Argument(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const QStringList args = QApplication::arguments();
    const QString kindText = Argument(args, QStringLiteral("--kind"), kind::TcpClient);
    const QStringList size =
        Argument(args, QStringLiteral("--size"), QStringLiteral("723x547")).split(u'x');
    const bool options = args.contains(QStringLiteral("--options"));
    const bool file = args.contains(QStringLiteral("--file"));
    const bool restored = args.contains(QStringLiteral("--restored"));

    const auto form = demoscript::ShowProgram();
    if (size.size() == 2)
        form->resize(size[0].toInt(), size[1].toInt());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware-2.4.1.bin"));
    {
        QFile data(path);
        if (data.open(QIODevice::WriteOnly))
            data.resize(64 << 20);
    }

    // Peers that never read, so a file sent to them stops once the buffers
    // are full: for the client, a listening socket that never accepts (the
    // system takes the connection and fills its receive buffer); for the
    // server, a peer that stops reading at once.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSilentPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(silent, 1) != 0) {
        std::fprintf(stderr, "demo_layout: no listening socket on port %d\n", kSilentPort);
        return 1;
    }
    demoscript::Create(*form, kind::TcpServer, {{"Edit1", QString::number(kServerPort)}});
    QTcpSocket peer;
    peer.setReadBufferSize(1);
    peer.connectToHost(QHostAddress::LocalHost, kServerPort);
    TMySocket* client = demoscript::Create(
        *form, kind::TcpClient,
        {{"Edit1", QStringLiteral("127.0.0.1")}, {"Edit2", QString::number(kSilentPort)}});
    // "连接", as the user presses it.
    if (client && client->DataForm)
        client->DataForm->Button5->click();
    demoscript::Create(*form, kind::UdpServer, {{"Edit3", QString::number(kUdpServerPort)}});
    QUdpSocket udpPeer;
    udpPeer.bind(QHostAddress::LocalHost, kUdpPeerPort);
    demoscript::Create(*form, kind::UdpClient,
                       {{"Edit1", QStringLiteral("127.0.0.1")},
                        {"Edit2", QString::number(kUdpPeerPort)},
                        {"Edit3", QString::number(kUdpClientPort)}});
    demoscript::Create(
        *form, kind::UdpGroup,
        {{"Edit1", QStringLiteral("239.1.2.3")}, {"Edit2", QString::number(kGroupPort)}});
    // The UDP server answers the sender of its latest datagram.
    udpPeer.writeDatagram("hello", QHostAddress::LocalHost, kUdpServerPort);

    QTimer::singleShot(800, form.get(), [&form, kindText, options, file, restored, path] {
        TMySocket* shown = nullptr;
        for (int i = 0; i < form->SocketList->Count(); ++i) {
            if (form->SocketList->Items(i)->Kind == kindText)
                shown = form->SocketList->Items(i);
        }
        if (!shown || !shown->DataForm) {
            std::fprintf(stderr, "demo_layout: no window of the kind \"%s\"\n",
                         qPrintable(kindText));
            QApplication::exit(1);
            return;
        }
        form->TreeView1->SetSelected(shown->Node);
        TFrmData& window = *shown->DataForm;
        if (restored) {
            window.parentWidget()->showNormal();
            window.parentWidget()->move(0, 0);
        }
        if (options)
            window.SendOptionsButton->click();
        if (file) {
            // The datagram dialog: 1,024 bytes a minute apart.
            demoscript::Answers().push_back(
                {{"Edit1", QStringLiteral("1024")}, {"Edit2", QStringLiteral("60000")}});
            window.SendFile(path);
            demoscript::Answers().clear();
        }
    });
    demoscript::GrabWhenAsked(*form, 2500);
    const int code = QApplication::exec();
    ::close(silent);
    return code;
}
