#pragma once

#include "platform/modalform.h"

#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// Server address (as typed) and port of the last confirmed client dialog.
extern QString ClientIP;
extern int ClientPort;

// The dialog that asks for the server a new TCP client connects to. Every
// activation proposes the machine's own address.
class TfrmNewClientSock : public platform::TModalForm {
    Q_OBJECT
public:
    explicit TfrmNewClientSock(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    void Button1Click();
    void Button2Click();
    void FormActivate();

protected:
    void Activated() override { FormActivate(); }
};

extern QPointer<TfrmNewClientSock> frmNewClientSock;
