#pragma once

#include <QDialog>

namespace platform {

// Modal results of dialogs.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// A dialog that is shown modally and ends with a modal result: mrOk from its
// OK handler, mrCancel from its cancel button, its close box or Escape.
// "Activated" runs every time the form becomes the active window: when it is
// shown, and again when one of the program's own message boxes opened over it
// is closed (ShowMessage); the standard error box does not activate it again.
class TModalForm : public QDialog {
    Q_OBJECT
public:
    explicit TModalForm(QWidget* parent = nullptr);

    // Shows the form modally and returns its modal result once it has ended.
    // Goes through the modal seam when a test has installed an answerer.
    // Returns mrNone at once if the form is already being shown modally.
    int ShowModal();

    int ModalResult() const { return modalResult_; }
    // Setting a result other than mrNone ends the modal showing.
    void SetModalResult(int result);

    // Raises the activation of the form (see the class comment).
    void Activate() { Activated(); }

protected:
    virtual void Activated() {}
    void reject() override;

private:
    int modalResult_ = mrNone;
    bool showing_ = false;
};

// The innermost form that is being shown modally, or null.
TModalForm* ActiveModalForm();

} // namespace platform
