#pragma once

#include "platform/eventguard.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

// The places where the program meets the user outside its own windows:
// message boxes, the standard error box, modal dialogs, processing pending
// messages and opening a page in the desktop's browser. Tests replace them with
// answerers that record what was shown and return at once, so no test blocks
// on a modal window and no browser is ever started by a test.
//
// Everything here runs on the user-interface thread only.
namespace platform {

class TModalForm;

enum class BoxKind {
    Message, // a program's own message, shown with an OK button
    Error,   // the standard error box of a failed action
};

struct ShownBox {
    BoxKind kind;
    QString text;
};

struct Answerers {
    // Each empty member leaves the real behaviour in place.
    std::function<void(const ShownBox&)> box;
    // Called instead of running the dialog's modal loop. It may fill edits and
    // press buttons; if the dialog is still open when it returns, the dialog is
    // closed with its close box.
    std::function<void(TModalForm&)> modal;
    std::function<void(const QUrl&)> openUrl;
    std::function<void()> processMessages;
    // Called instead of the file dialog of "save as": gets the dialog's
    // caption and proposed file name, returns the chosen path (empty for
    // cancel).
    std::function<QString(const QString& caption, const QString& proposed)> saveFileName;
    // Called instead of the file dialog that picks a file to open or send:
    // gets the dialog's caption and filter, returns the chosen path (empty
    // for cancel).
    std::function<QString(const QString& caption, const QString& filter)> openFileName;
};

// Installs answerers for tests; returns the previous ones.
Answerers SetAnswerers(Answerers answerers);

// A plain message box with the text and an OK button; returns when it is
// closed. Afterwards the modal form under it (if any) is activated again.
void ShowMessage(const QString& text);

// The standard error box of a failed action. Unlike ShowMessage it does not
// activate the form under it again.
void ShowError(const QString& text);

// Lets the event loop deliver everything that is pending, then returns.
void ProcessMessages();

// Opens the address with the desktop's default program (the web browser).
void OpenURL(const QUrl& url);

// The modal file dialog that asks where to save a file, over the active
// window; returns the chosen path, or an empty text when it was cancelled.
QString GetSaveFileName(const QString& caption, const QString& proposed);

// The modal file dialog that asks for an existing file, over the active
// window; filter as QFileDialog takes it (empty: every file). Returns the
// chosen path, or an empty text when it was cancelled.
QString GetOpenFileName(const QString& caption, const QString& filter = {});

} // namespace platform
