#pragma once

#include "platform/modalform.h"

#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
namespace platform {
class SkinButton;
}

// Group address (as typed) and port of the last confirmed group dialog.
extern QString GroupIPText;
extern int GroupPortValue;
// The multicast choices of the last confirmed group dialog: the address of
// the interface that joins and sends (empty: the system's choice), the
// time-to-live of sent datagrams, and whether the member receives its own.
extern QString GroupInterfaceIP;
extern int GroupTTL;
extern bool GroupLoop;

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

    // The multicast choices, right of the address and port; their defaults
    // are what a member does without them.
    QGroupBox* GroupOptions;
    QComboBox* ComboInterface;
    QSpinBox* EditTTL;
    QCheckBox* CheckLoop;
    // Lists the interfaces anew, keeping the chosen one if it is still there.
    void FillInterfaces();

protected:
    void Activated() override { FillInterfaces(); }
};

extern QPointer<TfrmNewGroupSock> frmNewGroupSock;
