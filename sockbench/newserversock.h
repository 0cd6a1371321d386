#pragma once

#include "platform/modalform.h"

#include <QPointer>

class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// Listen port of the last confirmed server dialog.
extern int ServerPort;

// The dialog that asks for the port of a new TCP server.
class TfrmNewServerSock : public platform::TModalForm {
    Q_OBJECT
public:
    explicit TfrmNewServerSock(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    void Button1Click();
    void Button2Click();
};

// Made once at program start and reused.
extern QPointer<TfrmNewServerSock> frmNewServerSock;
