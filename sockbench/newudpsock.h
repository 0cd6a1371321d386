#pragma once

#include "platform/modalform.h"

#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// Remote address (as typed), remote port and local port of the last
// confirmed UDP client dialog.
extern QString UdpRemoteIP;
extern int UdpRemotePort;
extern int UdpLocalPort;

// The dialog that asks for the peer and the local port of a new UDP client.
// Every activation proposes the machine's own address; the broadcast button
// proposes the local network's broadcast address instead.
class TfrmNewUdpSock : public platform::TModalForm {
    Q_OBJECT
public:
    explicit TfrmNewUdpSock(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    platform::SkinButton* Button3;
    QLabel* Label2;
    QLineEdit* Edit2;
    QLabel* Label3;
    QLineEdit* Edit3;
    platform::SkinButton* Button1;
    platform::SkinButton* suiButton1;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void FormActivate();

protected:
    void Activated() override { FormActivate(); }
};

extern QPointer<TfrmNewUdpSock> frmNewUdpSock;
