// Shows a data window with its send options open: a "UDP Client" sends a
// Modbus request with its CRC three times, 200 ms apart, to a "UDP Server" on
// 127.0.0.1, after a few text sends that fill the send list; one snippet is
// saved (in a configuration directory of its own, never the user's). Run it
// inside scripts/netns-run.sh.
//   demo_sendoptions [--grab <file.png>]
// With --grab the main window is saved to the file and the program ends.

#include "Unit1.h"
#include "datapanel.h"
#include "datawindow/sendoptionspanel.h"
#include "demoscript.h"
#include "platform/controls.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using demoscript::Create;

void Send(TFrmData& window, const QString& text, bool hex) {
    window.CheckBox2->setChecked(hex);
    window.Memo3->setPlainText(text);
    window.ComboBox2->setCurrentText(QStringLiteral("3"));
    window.Button11->click();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();

    Create(*form, kind::UdpServer, {{"Edit3", QStringLiteral("60000")}});
    TMySocket* client = Create(*form, kind::UdpClient,
                               {{"Edit1", QStringLiteral("127.0.0.1")},
                                {"Edit2", QStringLiteral("60000")},
                                {"Edit3", QStringLiteral("10000")}});
    if (!client || !client->DataForm) {
        std::fprintf(stderr, "demo_sendoptions: the UDP client was not created\n");
        return 1;
    }
    TFrmData& window = *client->DataForm;
    window.SendOptionsButton->click();
    window.SendOptions->SnippetName->setText(QStringLiteral("读保持寄存器"));
    window.CheckBox2->setChecked(true);
    window.Memo3->setPlainText(QStringLiteral("01030000000A"));
    window.SendOptions->SaveSnippet->click();
    window.CheckBox2->setChecked(false);
    window.SendOptions->EscapesBox->setChecked(true);
    Send(window, QStringLiteral("AT+STATUS?\\r\\n"), false);
    Send(window, QStringLiteral("PING\\x00"), false);
    window.SetSendInterval(200);
    window.SetSendChecksum(ChecksumKind::Crc16Modbus);
    QTimer::singleShot(300, &window,
                       [&window] { Send(window, QStringLiteral("01030000000A"), true); });
    QTimer::singleShot(1200, form.get(),
                       [&form, client] { form->TreeView1->SetSelected(client->Node); });

    demoscript::GrabWhenAsked(*form, 2500);
    return QApplication::exec();
}
