#pragma once

#include "platform/modalform.h"

#include <QPointer>

class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// Local port of the last confirmed UDP server dialog.
extern int UdpServerPort;

// The dialog that asks for the local port of a new UDP server.
class TfrmNewUDPServer : public platform::TModalForm {
    Q_OBJECT
public:
    explicit TfrmNewUDPServer(QWidget* parent = nullptr);

    QLabel* Label3;
    QLineEdit* Edit3;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    void Button1Click();
    void Button2Click();
};

extern QPointer<TfrmNewUDPServer> frmNewUDPServer;
