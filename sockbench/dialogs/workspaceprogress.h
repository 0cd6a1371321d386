#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
namespace platform {
class SkinButton;
}

// How far the opening of a workspace has got, with a button that cancels it.
// Not modal: the program goes on working while the endpoints are made, and
// the dialog does not take the focus when it appears. "取消", the close box
// and Escape all raise Cancelled.
class WorkspaceProgress : public QDialog {
    Q_OBJECT
public:
    explicit WorkspaceProgress(QWidget* parent);

    QLabel* Label1;
    QProgressBar* ProgressBar1;
    platform::SkinButton* Button1;

    // made of total endpoints done.
    void ShowProgress(int made, int total);

signals:
    void Cancelled();

protected:
    void reject() override;
};
