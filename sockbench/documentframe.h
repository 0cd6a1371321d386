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
//    windows.
class DocumentFrame : public QObject {
    Q_OBJECT
public:
    // The frame belongs to the window; caption is the window's own caption.
    DocumentFrame(QMainWindow* window, QMdiArea* area, QString caption);

    // The caption the main window shows now.
    QString Caption() const;

private:
    void Follow(QMdiSubWindow* active);
    void Update();

    QMainWindow* window_;
    QMdiArea* area_;
    QString caption_;
};
