/*
 * Runs a dialog modally and reports how it ended. ShowModal registers the form on the modal stack,
 * then lets an answerer or exec() drive it, while SetModalResult records the result and ends the
 * showing through done().
 */
#include "platform/modalform.h"

#include "platform/seams.h"

namespace platform {

namespace detail {
const Answerers& CurrentAnswerers();
void PushModal(TModalForm* form);
void PopModal(TModalForm* form);
} // namespace detail

TModalForm::TModalForm(QWidget* parent) : QDialog(parent) {
    setModal(true);
}

int TModalForm::ShowModal() {
    if (showing_)
        return mrNone;
    showing_ = true;
    modalResult_ = mrNone;
    detail::PushModal(this);

    if (const auto& answer = detail::CurrentAnswerers().modal) {
        show();
        Activate();
        answer(*this);
        // close() on a visible dialog reaches reject(), which sets mrCancel.
        if (modalResult_ == mrNone && isVisible())
            close(); // the close box
        if (modalResult_ == mrNone)
            modalResult_ = mrCancel;
        hide();
    } else {
        Activate();
        exec();
        // accept() or done() called directly leaves mrNone, which counts as cancelled.
        if (modalResult_ == mrNone)
            modalResult_ = mrCancel;
    }

    detail::PopModal(this);
    showing_ = false;
    return modalResult_;
}

void TModalForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone)
        done(result);
}

void TModalForm::reject() {
    SetModalResult(mrCancel);
}

} // namespace platform
