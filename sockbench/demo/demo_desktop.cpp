// Shows how the workbench fits the desktop, for the screenshot at 200 %
// scaling in docs/: a "TCP Client" endpoint whose peer is a 63-character host
// name on port 65535, its window maximised (the main window's caption names
// it), the encoding set to UTF-8 with UTF-8 lines in the log, the counters at
// their longest, and the TCP client dialog open beside it. Nothing is sent.
//   QT_SCALE_FACTOR=2 demo_desktop

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "newclientsock.h"
#include "platform/controls.h"
#include "platform/logmemo.h"

#include <QApplication>
#include <QComboBox>
#include <QScreen>

#include <climits>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("sockbench"));
    const auto form = demoscript::ShowProgram();

    const QString host =
        QStringLiteral("device-0123456789.rack-42.hall-7.plant-north.example-factory.cn");
    TMySocket* record = demoscript::Create(*form, kind::TcpClient,
                                           {{"Edit1", host}, {"Edit2", QStringLiteral("65535")}});
    if (!record || !record->DataForm)
        return 1;
    TFrmData* window = record->DataForm;
    window->ComboBox3->setCurrentText(QStringLiteral("UTF-8"));
    form->ShowReceived(record, QStringLiteral("传感器 A3: 温度 21.5℃, 湿度 40%").toUtf8());
    form->ShowReceived(record, QByteArray("bad bytes: \xFF\xFE ok"));
    form->ShowReceived(record, QStringLiteral("状态=正常 ✓").toUtf8());
    window->RecvBytes = INT_MIN;
    window->SendBytes = INT_MAX;
    window->ShowCounters();

    // The dialog as it comes up for the next "创建" (shown without its modal
    // loop, beside the main window).
    frmNewClientSock->show();
    frmNewClientSock->move(form->frameGeometry().right() + 20, form->y() + 40);
    return QApplication::exec();
}
