// Shows a file being sent: a "TCP Server" endpoint accepts a connection from a
// peer on 127.0.0.1 that reads slowly; the connection's window sends a small
// file (sent whole) and then a larger one, whose progress row shows while it
// goes out. The tool bar carries "保存会话" and "打开会话". Run it inside
// scripts/netns-run.sh.
//   demo_filesend [--grab <file.png>]
// With --grab the main window is saved to the file and the program ends.

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "platform/controls.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr quint16 kPort = 6000;

QString MakeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();
    QTemporaryDir dir;
    const QString small = MakeFile(dir, QStringLiteral("setup.cfg"), 1536);
    const QString large = MakeFile(dir, QStringLiteral("firmware-2.4.1.bin"), 48 << 20);

    TMySocket* server =
        demoscript::Create(*form, kind::TcpServer, {{"Edit1", QString::number(kPort)}});
    if (!server) {
        std::fprintf(stderr, "demo_filesend: the TCP server was not created\n");
        return 1;
    }
    // The peer takes 64 KiB every 10 ms.
    QTcpSocket peer;
    peer.setReadBufferSize(64 * 1024);
    peer.connectToHost(QHostAddress::LocalHost, kPort);
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &peer, [&peer] { peer.read(64 * 1024); });
    reader.start(10);

    QTimer::singleShot(500, form.get(), [&form, small, large] {
        if (form->SocketList->Count() < 2)
            return;
        TFrmData& window = *form->SocketList->Items(1)->DataForm;
        window.SendFile(small);
        QTimer::singleShot(300, &window, [&window, large] { window.SendFile(large); });
    });
    demoscript::GrabWhenAsked(*form, 3500);
    return QApplication::exec();
}
