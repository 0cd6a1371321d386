// Shows the workbench sending: a "TCP Client" endpoint, made and connected the
// way a user does it, sends text (three times) and then hex bytes to an echo
// server on 127.0.0.1 (for example the PLC component's echo demo) and shows
// what came back; a "TCP Server" with the web reply on answers one request.
// Run it inside scripts/netns-run.sh, with the echo server already listening.
//   demo_sending ECHO_PORT [--grab <file.png>]
// With --grab the main window is saved to the file and the program ends.

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "platform/controls.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using demoscript::Create;

constexpr quint16 kWebPort = 8080;

void Send(TFrmData& window, const QString& text, const QString& count, bool hex) {
    window.CheckBox2->setChecked(hex);
    window.Memo3->setPlainText(text);
    window.ComboBox2->setCurrentText(count);
    window.Button11->click();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const QStringList args = QApplication::arguments();
    const quint16 echoPort = args.size() > 1 ? args[1].toUShort() : 0;
    if (echoPort == 0) {
        std::fprintf(stderr, "usage: demo_sending ECHO_PORT [--grab file.png]\n");
        return 2;
    }
    const auto form = demoscript::ShowProgram();

    // A web-reply server answers one browser-like request.
    TMySocket* web = Create(*form, kind::TcpServer, {{"Edit1", QString::number(kWebPort)}});
    if (web && web->DataForm)
        web->DataForm->ckwebsvr->setChecked(true);
    QTcpSocket browser;
    QTimer::singleShot(200, &browser, [&browser] {
        browser.connectToHost(QHostAddress::LocalHost, kWebPort);
        browser.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    });

    // The client connects with "连接", then sends.
    TMySocket* client = Create(*form, kind::TcpClient,
                               {{"Edit1", "127.0.0.1"}, {"Edit2", QString::number(echoPort)}});
    if (!client || !client->DataForm) {
        std::fprintf(stderr, "demo_sending: the TCP client was not created\n");
        return 1;
    }
    TFrmData& window = *client->DataForm;
    QTimer::singleShot(500, &window, [&window] { window.Button5->click(); });
    QTimer::singleShot(900, &window, [&window] {
        Send(window, QStringLiteral("PLC echo 测试 "), QStringLiteral("3"), false);
    });
    QTimer::singleShot(1500, &window, [&window] {
        Send(window, QStringLiteral("48656C6C6F2C20504C43"), QStringLiteral("1"), true);
    });
    QTimer::singleShot(2100, form.get(),
                       [&form, client] { form->TreeView1->SetSelected(client->Node); });

    demoscript::GrabWhenAsked(*form, 3000);
    return QApplication::exec();
}
