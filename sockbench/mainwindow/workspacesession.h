#pragma once

#include "saved/workspace.h"

#include <QObject>
#include <QPointer>

#include <vector>

class QMdiSubWindow;
class TForm1;
class WorkspaceOpener;

// The main window's saved workspaces: saving the open endpoints to a file,
// and opening a file's endpoints again in batches (WorkspaceOpener) through
// the main window's creation paths, with their windows shown together after
// each batch. Owned by the main window (a child object), whose buttons call
// it. Use on the user-interface thread only.
class WorkspaceSession : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceSession(TForm1& form);

    // The open endpoints as a workspace keeps them (see
    // TForm1::WorkspaceEndpoints).
    std::vector<workspace::Endpoint> Endpoints() const;
    // "保存会话": asks where and writes the file in one piece.
    void Save();
    // "打开会话": asks for a file, refuses a bad one before anything is
    // created, and opens its endpoints.
    void Open();
    // Opens the endpoints (see TForm1::OpenWorkspace).
    void Open(const std::vector<workspace::Endpoint>& endpoints);
    // Ends an opening under way: the program is ending.
    void Cancel();

private:
    // One endpoint of a workspace, made through its kind's creation path,
    // its window held for the batch; false when it was refused (or the
    // program is ending).
    bool Create(const workspace::Endpoint& endpoint);
    // After every batch of an opening: its windows are shown; finished when
    // the opening has ended.
    void BatchDone(bool finished);

    TForm1& form_;
    WorkspaceOpener* opener_ = nullptr;
    // Whether the opening still brings its newest endpoint forward, and the
    // window it brought forward last: once the user has worked in the window
    // or another node or window was chosen, the opening leaves them be.
    bool leads_ = true;
    bool shownFront_ = false;
    QPointer<QMdiSubWindow> front_;
    // The opening's newest window, brought forward when it ends.
    QPointer<QMdiSubWindow> newest_;
};
