#pragma once

#include "dialogs/workspaceprogress.h"
#include "saved/workspace.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

// Makes the endpoints of opened workspaces a batch per turn of the event
// loop, each batch for a few milliseconds, so that the program answers the
// user and its peers however many endpoints a workspace holds. While more
// than one batch is needed, a progress dialog shows how far it has got and
// lets the user cancel: what was made stays, what was not is dropped. While
// a modal dialog of the program is open, it waits. Use on the user-interface
// thread only.
class WorkspaceOpener : public QObject {
    Q_OBJECT
public:
    struct Steps {
        // Makes one endpoint.
        std::function<void(const workspace::Endpoint&)> make;
        // After every batch; finished when nothing is left to make (all
        // made, or cancelled).
        std::function<void(bool finished)> batchDone;
    };
    // The progress dialog belongs to window.
    WorkspaceOpener(QWidget* window, Steps steps);

    // Appends the endpoints to those still to be made. The first batch is
    // made before this returns, unless a batch is being made (then they
    // follow in it); with nothing to make, batchDone(true) follows at once.
    void Open(std::vector<workspace::Endpoint> endpoints);
    // Drops what is still to be made; batchDone(true) follows at once,
    // unless a batch is being made (then at its end).
    void Cancel();
    bool Running() const { return !waiting_.empty() || inBatch_; }
    // Whether the user has pressed a key or a mouse button in the window
    // since the latest Open.
    bool UserActed() const { return userActed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunBatch();
    void Finish();

    QWidget* window_;
    Steps steps_;
    std::deque<workspace::Endpoint> waiting_;
    int made_ = 0;
    int total_ = 0;
    bool inBatch_ = false;
    bool userActed_ = false;
    QTimer nextBatch_;
    QPointer<WorkspaceProgress> progress_;
};
