#pragma once

#include "mysocket.h"

#include <QMainWindow>

#include <memory>

class QFrame;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QToolButton;
class TFrmData;
class TImageList;
class TTreeNode;
class TTreeView;
namespace platform {
class ClickableLabel;
class ImagePanel;
class SkinButton;
} // namespace platform

// The main window: the tool bar, the tree of endpoints, the information panel
// and the multiple-document area in which the endpoints' data windows appear.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The registry of endpoint records; made by FormCreate.
    std::unique_ptr<TSocketList> SocketList;

    QFrame* Panel1;
    platform::ImagePanel* suiImagePanel1;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;
    platform::SkinButton* Button8;
    QToolButton* Button5;
    QToolButton* Button6;
    QSplitter* Splitter1;
    QFrame* Panel2;
    TTreeView* TreeView1;
    QMdiArea* MdiArea;
    QFrame* Panel3;
    platform::ClickableLabel* Image1;
    platform::ClickableLabel* Label1;
    QPlainTextEdit* Memo1;
    platform::ClickableLabel* Image2;
    platform::ClickableLabel* Label2;
    QPlainTextEdit* Memo2;
    platform::ClickableLabel* Image3;
    platform::ClickableLabel* Label3;
    QPlainTextEdit* WebStr1;
    QPlainTextEdit* WebStr2;
    QStatusBar* StatusBar1;
    TImageList* ImageList1;

    // The kind node with the label, or null.
    TTreeNode* KindNode(const QString& label) const;

    // Puts a data window into the multiple-document area, maximised and in
    // front of the others (restored, it is 511 x 509).
    QMdiSubWindow* AddDataWindow(TFrmData* form);
    // Shows a data window again (also after it was minimised) and brings it
    // to the front.
    void ShowDataWindow(TFrmData* form);

    // Writes the endpoint's state, times, addresses and ports into the status
    // labels of its data window and sets up the window's start and stop
    // buttons for its kind. Does nothing more than hide the tool bar's start
    // and stop buttons when the record has no data window.
    void RefreshStatus(TMySocket* record);
    // Shows one batch of received bytes (possibly none) in the endpoint's data
    // window: one received-data line in its log, the bytes counted, the
    // counter text rewritten. Does nothing when the record has no window.
    void ShowReceived(TMySocket* record, const QByteArray& data);
    // A readiness notification of a "UDP Group" endpoint's socket, handed on
    // by its data window: for the read event (low 16 bits of notification),
    // receives one datagram from GroupSock, keeps its sender in GroupAddr and
    // shows it; any other event, or a failed receive, shows a line without
    // data.
    void GroupDataReceived(TMySocket* record, qintptr notification);

    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button6Click();
    void Button8Click();
    void TreeView1Change(TTreeNode* node);
    void Label1Click();
    void Image1Click();
    void Label2Click();
    void Image2Click();
    void Label3Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildToolBar();
    void BuildTree();
    void BuildInformationPanel();
    QString SelectedLabel() const;

    // Endpoint creation for each kind, run after its dialog ended with OK.
    void CreateTcpServer();
    void CreateTcpClient();
    void CreateUdpClient();
    void CreateUdpServer();
    void CreateUdpGroup();
};

// The program's main window while it exists.
extern TForm1* Form1;
