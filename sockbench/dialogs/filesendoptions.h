#pragma once

#include "platform/modalform.h"

#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// A whole number typed by the user, in lo..hi: digits only (spaces around
// them allowed); letters, signs, fractions and numbers out of range give none.
std::optional<int> WholeNumberIn(const QString& text, int lo, int hi);

// The dialog that asks how a file goes out as datagrams: the datagram size in
// bytes (1..65507) and the delay between two datagrams in milliseconds
// (0..60000). A value that is no whole number in range is refused with a
// message and the dialog stays open.
class TfrmFileSendOptions : public platform::TModalForm {
    Q_OBJECT
public:
    TfrmFileSendOptions(int datagramSize, int delayMs, QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    // The values confirmed with OK.
    int DatagramSize = 0;
    int DelayMs = 0;

    void Button1Click();
    void Button2Click();
};
