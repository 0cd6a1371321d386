#pragma once

#include "endpoint/reconnector.h"
#include "platform/modalform.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// The options of a TCP endpoint's connection: retrying a lost connection
// (a client's only) and keep-alive probing. "确定" takes them only when the
// interval is a whole number of at least 1; otherwise it says so and stays
// open.
class TfrmConnOptions : public platform::TModalForm {
    Q_OBJECT
public:
    struct Options {
        bool reconnect = false;
        int intervalMs = 1000;
        IntervalUnit unit = IntervalUnit::Seconds;
        bool keepAlive = false;
    };

    // withReconnect: the endpoint is a client, which can connect again.
    TfrmConnOptions(const Options& current, bool withReconnect, QWidget* parent = nullptr);

    QCheckBox* CheckReconnect;
    QLabel* LabelInterval;
    QLineEdit* EditInterval;
    QComboBox* ComboUnit;
    QCheckBox* CheckKeepAlive;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;

    // What "确定" accepted.
    const Options& Result() const { return result_; }

    void Button1Click();
    void Button2Click();

private:
    Options result_;
};
