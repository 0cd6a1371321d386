// A "UDP Server" window with its traffic chart shown, for the screenshots in
// docs/: a peer on loopback sends bursts that rise and fall, and the window
// answers now and then.
//   demo_trafficchart [--grab <file.png>]
// With --grab the whole screen is saved to the file after 40 s and the
// program ends. Run in a private network namespace (scripts/netns-run.sh).
#include "Unit1.h"
#include "datapanel.h"
#include "datawindow/trafficchart.h"
#include "demoscript.h"
#include "endpoint/mysocket.h"
#include "platform/controls.h"
#include "platform/sendmemo.h"

#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();

    TMySocket* server = demoscript::Create(*form, kind::UdpServer, {{"Edit3", "60000"}});
    if (!server || !server->DataForm) {
        std::fprintf(stderr, "demo_trafficchart: the UDP server was not created\n");
        return 1;
    }
    TFrmData& window = *server->DataForm;
    window.ShowChart(true);
    window.Chart->resize(600, 330);
    window.Chart->move(form->geometry().right() - 300, 330);

    QUdpSocket peer;
    peer.bind(QHostAddress::LocalHost, 0);
    int tick = 0;
    QTimer traffic;
    QObject::connect(&traffic, &QTimer::timeout, [&] {
        // Every 100 ms a burst whose size follows a slow wave, with a pause
        // of a few seconds now and then.
        ++tick;
        const double wave = 0.5 + 0.5 * std::sin(tick / 40.0);
        if ((tick / 50) % 4 == 3)
            return;
        const int datagrams = 1 + int(8 * wave);
        for (int i = 0; i < datagrams; ++i)
            peer.writeDatagram(QByteArray(40 + 20 * (tick % 7), 'x'), QHostAddress::LocalHost,
                               60000);
        if (tick % 10 == 0) {
            window.Memo3->setPlainText(QStringLiteral("ACK %1").arg(tick));
            window.Button11->click();
        }
    });
    traffic.start(100);

    const QStringList args = QApplication::arguments();
    const qsizetype grab = args.indexOf(QStringLiteral("--grab"));
    if (grab >= 0 && grab + 1 < args.size()) {
        const QString file = args[grab + 1];
        QTimer::singleShot(40000, form.get(), [file] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(file);
            QApplication::quit();
        });
    }
    return QApplication::exec();
}
