// Shows automatic replies, a reconnecting client and the multicast choices:
// a "UDP Server" whose rules answer a peer's datagrams, a "TCP Client" that
// retries a server that is not there, and beside the main window the rule
// table, the connection options and the group dialog. Run it inside
// scripts/netns-run.sh:
//   demo_replies [--grab <file.png>]
// With --grab the main window is saved to the file and the program ends.

#include "datapanel.h"
#include "demoscript.h"
#include "dialogs/autoreplydialog.h"
#include "dialogs/connoptions.h"
#include "newgroupsock.h"
#include "platform/controls.h"

#include <QApplication>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

namespace {

using demoscript::Create;

constexpr quint16 kUdpPort = 9100;
constexpr quint16 kAbsentPort = 9101;

ReplyRule Rule(MatchKind kind, const char* pattern, bool hex, const char* reply) {
    return ReplyRule{true, kind, QString::fromUtf8(pattern), hex, QString::fromUtf8(reply)};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();

    // A client with retrying on, connected to a port nobody listens on.
    TMySocket* client = Create(*form, kind::TcpClient,
                               {{"Edit1", "127.0.0.1"}, {"Edit2", QString::number(kAbsentPort)}});
    if (!client || !client->DataForm)
        return 1;
    client->DataForm->Reconnect->SetEnabled(true, 1000, IntervalUnit::Seconds);
    client->DataForm->KeepAlive = true;
    client->DataForm->Button5->click();

    TMySocket* server = Create(*form, kind::UdpServer, {{"Edit3", QString::number(kUdpPort)}});
    if (!server || !server->DataForm)
        return 1;
    TFrmData& window = *server->DataForm;
    const QString problem = window.ReplyRules.Set({
        Rule(MatchKind::Equals, "AT", false, "OK"),
        Rule(MatchKind::Expression, "^GET (temp|hum)$", false, "VALUE 23.5"),
        Rule(MatchKind::HexBytes, "02 10", true, "06"),
        ReplyRule{false, MatchKind::Contains, QStringLiteral("测试"), false,
                  QStringLiteral("收到")},
    });
    if (!problem.isEmpty())
        std::fprintf(stderr, "rules: %s\n", qPrintable(problem));

    QUdpSocket peer;
    peer.bind(QHostAddress::LocalHost, 0);
    const QList<QByteArray> datagrams{"AT", "GET temp", "hello", QByteArray("\x02\x10\x00\x05", 4)};
    for (int i = 0; i < datagrams.size(); ++i) {
        QTimer::singleShot(300 + 250 * i, &peer, [&peer, datagram = datagrams[i]] {
            peer.writeDatagram(datagram, QHostAddress::LocalHost, kUdpPort);
        });
    }

    // The dialogs, shown beside the main window (900 x 600 at 0, 0).
    TfrmAutoReply rules(window.ReplyRules);
    rules.move(910, 0);
    rules.resize(640, 300);
    rules.show();
    TfrmConnOptions options({true, 1000, IntervalUnit::Seconds, true}, true);
    options.move(910, 340);
    options.show();
    TfrmNewGroupSock group;
    group.move(910, 520);
    group.show();

    demoscript::GrabWhenAsked(*form, 3500);
    return QApplication::exec();
}
