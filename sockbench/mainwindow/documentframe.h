#pragma once

#include <QObject>
#include <QString>

class QMainWindow;
class QMdiArea;
class QMdiSubWindow;

// The multiple-document behaviour of the main window that the document area
// does not give by itself:
//  - while the active data window is maximised, the main window's caption
//    names it: "<caption> - [数据收发窗口]", and reads "<caption>" otherwise;
//  - Ctrl+F6 and Ctrl+Shift+F6 step forwards and backwards through the data
//    windows;
//  - while the current window is maximised, the windows it covers take no
//    part in repaints: the area repaints every child window each time one is
//    shown, maximised or activated, which made each new window cost as much
//    as all the earlier ones together.
class DocumentFrame : public QObject {
    Q_OBJECT
public:
    // The frame belongs to the window; caption is the window's own caption.
    DocumentFrame(QMainWindow* window, QMdiArea* area, QString caption);

    // The caption the main window shows now.
    QString Caption() const;

private:
    void Follow(QMdiSubWindow* active);
    void StateChanged();
    // Covers now what the maximised current window hides; anything else is
    // looked at once the area has settled.
    void Cover();
    void CoverSettled();
    void Update();

    QMainWindow* window_;
    QMdiArea* area_;
    QString caption_;
    bool settlePosted_ = false;
};
