#pragma once

#include <QFrame>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
namespace platform {
class SkinButton;
}

// The send options of a data window, in a panel of the send area that the
// "发送选项" button opens: the send interval and the timed-send toggle, the
// checksum of hex sends, escapes in text, send templates, the window's send
// list and the named snippets. It only holds the controls; the window does the work.
class SendOptionsPanel : public QFrame {
    Q_OBJECT
public:
    explicit SendOptionsPanel(QWidget* parent = nullptr);

    QLineEdit* IntervalEdit;
    platform::SkinButton* TimerButton;
    QComboBox* ChecksumBox;
    QCheckBox* EscapesBox;
    // Fields such as {counter} in the send box, expanded for every send.
    QCheckBox* TemplateBox;
    QComboBox* HistoryBox;
    QComboBox* SnippetBox;
    QLineEdit* SnippetName;
    platform::SkinButton* SaveSnippet;
    platform::SkinButton* DeleteSnippet;

    // The toggle's caption for a running or a stopped timed send.
    void ShowTimerRunning(bool running);
    // Checksums belong to hex mode, escapes to text mode: the other one is
    // disabled, its tool tip saying why.
    void ShowMode(bool hex);
};
