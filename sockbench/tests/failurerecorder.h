#pragma once

#include "platform/eventguard.h"

#include <QStringList>

#include <utility>

// Answers the socket half's failure box while it lives and records what it
// showed: SeamRecorder's counterpart for the tests that link only the socket
// half. The socket half shows nothing but failures (the standard error box),
// so every box is an error and Messages() is always empty.
class FailureRecorder {
public:
    FailureRecorder() {
        previous_ = platform::SetFailureBox([this](const QString& text) { boxes << text; });
    }
    ~FailureRecorder() { platform::SetFailureBox(std::move(previous_)); }
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    QStringList Errors() const { return boxes; }
    QStringList Messages() const { return {}; }

    // The texts shown, in order.
    QStringList boxes;

private:
    platform::FailureBox previous_;
};
