// Shows a "UDP Server" window whose log has millisecond times, goes to a
// file (its title says so) and is being searched with the find bar. The
// datagrams come from a socket of the program on loopback: run it in a
// private network namespace.
//   scripts/netns-run.sh xvfb-run -a build/sockbench/demo_receivelog [--grab <file.png>]
// With --grab the main window is saved to the file and the program ends.

#include "datapanel.h"
#include "datawindow/logfindbar.h"
#include "datawindow/receivelogtools.h"
#include "demoscript.h"
#include "platform/logmemo.h"

#include "platform/sysutils.h"

#include <QDir>
#include <QLineEdit>
#include <QUdpSocket>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();
    TMySocket* server = demoscript::Create(*form, "UDP Server", {{"Edit3", "60000"}});
    if (!server)
        return 1;
    form->Panel3->hide();
    TFrmData* window = server->DataForm;
    window->LogTools->SetMilliseconds(true);
    platform::SetAnswerers(platform::Answerers{
        [](const platform::ShownBox& box) {
            std::fprintf(stderr, "message: %s\n", qPrintable(box.text));
        },
        {},
        {},
        {},
        [](const QString&, const QString& proposed) { return QDir::temp().filePath(proposed); },
        {},
    });
    window->LogTools->StartLogFile();

    QUdpSocket device;
    const QList<QByteArray> datagrams{"sensor 17: T=23.5 H=41 ok", "sensor 18: T=23.4 H=40 ok",
                                      "sensor 17: T=23.6 H=41 ok", "sensor 19: T=27.9 H=38 alarm",
                                      "sensor 17: T=23.6 H=42 ok"};
    for (const QByteArray& datagram : datagrams) {
        device.writeDatagram(datagram, QHostAddress::LocalHost, 60000);
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            platform::Sleep(2);
        }
    }
    LogFindBar* bar = window->LogTools->FindBar;
    bar->Open();
    bar->Edit->setText(QStringLiteral("sensor 17"));
    bar->FindNext();
    bar->FindNext();

    demoscript::GrabWhenAsked(*form, 1000);
    return QApplication::exec();
}
