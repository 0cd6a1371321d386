/*
 * Sends each meeting with the user (boxes, file dialogs, links, pending events) either to an
 * installed answerer or, where that member is empty, to the real Qt call. Two pieces of state are
 * shared: the installed answerers and a stack of the forms being shown modally. The top of that
 * stack becomes the parent of boxes and file dialogs, and is activated again after a message.
 * Whoever shows a form modally pushes it before and pops it afterwards, or later boxes would open
 * over the wrong window.
 */
#include "platform/seams.h"

#include "platform/fileicons.h"
#include "platform/modalform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <vector>

namespace platform {

namespace detail {
const Answerers& CurrentAnswerers();
void PushModal(TModalForm* form);
void PopModal(TModalForm* form);
} // namespace detail

namespace {

// Built on the first call, so it is ready even for code that runs during static initialisation.
Answerers& Installed() {
    static Answerers answerers;
    return answerers;
}

// A form destroyed while still on the stack turns its entry null instead of leaving a dangling
// pointer.
std::vector<QPointer<TModalForm>>& ModalStack() {
    static std::vector<QPointer<TModalForm>> stack;
    return stack;
}

QWidget* BoxParent() {
    if (TModalForm* form = ActiveModalForm())
        return form;
    return QApplication::activeWindow();
}

QString BoxCaption() {
    return QGuiApplication::applicationDisplayName();
}

// In every program with windows, the socket half's failures (see
// eventguard.h) show in the standard error box, and so reach the answerers
// that a test puts in place.
const bool failuresInErrorBox = [] {
    // Runs before main, so it only registers the function; no box can be made until the
    // application object exists.
    SetFailureBox([](const QString& text) { ShowError(text); });
    return true;
}();

} // namespace

namespace detail {

const Answerers& CurrentAnswerers() {
    return Installed();
}

void PushModal(TModalForm* form) {
    ModalStack().emplace_back(form);
}

void PopModal(TModalForm* form) {
    auto& stack = ModalStack();
    // Searches from the top, so the innermost entry of the form goes first; a form that is not on
    // the stack changes nothing.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (*it == form) {
            // A reverse iterator's base is one element further on. With A, B, C and it at B,
            // it.base() is C and std::next(it).base() is B, the one to erase.
            stack.erase(std::next(it).base());
            return;
        }
    }
}

} // namespace detail

Answerers SetAnswerers(Answerers answerers) {
    Answerers previous = std::move(Installed());
    Installed() = std::move(answerers);
    return previous;
}

TModalForm* ActiveModalForm() {
    auto& stack = ModalStack();
    // Drops destroyed forms from the top only; a null entry further down stays until it comes to
    // the top.
    while (!stack.empty() && stack.back().isNull())
        stack.pop_back();
    return stack.empty() ? nullptr : stack.back().data();
}

void ShowMessage(const QString& text) {
    // The activation below follows an answerer's reply as well as a real box, so a test sees the
    // same sequence as a user.
    if (const auto& answer = Installed().box) {
        answer(ShownBox{BoxKind::Message, text});
    } else {
        QMessageBox box(QMessageBox::NoIcon, BoxCaption(), text, QMessageBox::Ok, BoxParent());
        box.exec();
    }
    // Closing the box hands the activation back to the form under it.
    if (TModalForm* form = ActiveModalForm())
        form->Activate();
}

void ShowError(const QString& text) {
    if (const auto& answer = Installed().box) {
        answer(ShownBox{BoxKind::Error, text});
        return;
    }
    QMessageBox box(QMessageBox::Critical, BoxCaption(), text, QMessageBox::Ok, BoxParent());
    box.exec();
}

void ProcessMessages() {
    if (const auto& process = Installed().processMessages) {
        process();
        return;
    }
    // User input is included, so handlers may run, and change or delete objects, before this
    // returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void OpenURL(const QUrl& url) {
    if (const auto& open = Installed().openUrl) {
        open(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

QString GetSaveFileName(const QString& caption, const QString& proposed) {
    if (const auto& answer = Installed().saveFileName)
        return answer(caption, proposed);
    // Made here rather than by QFileDialog's static calls, so that the dialog
    // gets icons that open no file (fileicons.h).
    NameOnlyFileIcons icons;
    // Declared after icons and therefore destroyed before it, as the dialog keeps a pointer to the
    // provider.
    QFileDialog dialog(BoxParent(), caption, proposed);
    PrepareFileDialog(dialog, icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString GetOpenFileName(const QString& caption, const QString& filter) {
    if (const auto& answer = Installed().openFileName)
        return answer(caption, filter);
    NameOnlyFileIcons icons;
    // The same order of declaration matters here: the icons must outlive the dialog.
    QFileDialog dialog(BoxParent(), caption, QString(), filter);
    PrepareFileDialog(dialog, icons);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

} // namespace platform
