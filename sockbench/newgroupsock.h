#pragma once

#include "platform/modalform.h"

#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// Group address (as typed) and port of the last confirmed group dialog.
extern QString GroupIPText;
extern int GroupPortValue;

// The dialog that asks for the multicast group of a new group endpoint.
class TfrmNewGroupSock : public platform::TModalForm {
    Q_OBJECT
public:
    explicit TfrmNewGroupSock(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    void Button1Click();
    void Button2Click();
};

extern QPointer<TfrmNewGroupSock> frmNewGroupSock;
