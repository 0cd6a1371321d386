#pragma once

#include "platform/exceptions.h"

#include <QString>

#include <exception>
#include <functional>
#include <utility>

// How the socket half reaches the user. A failure that ends one of its event
// handlers is shown in the standard error box; the socket half has no windows
// of its own, so the box is put in from outside: the user-interface half puts
// its error box here (platform/seams.cpp, in every program with windows), and
// tests that link only the socket half put a recorder here. With no box in
// place the text goes to the log (qWarning).
//
// Use on the user-interface thread only.
namespace platform {

// Shows the text of a failure and returns once it has been shown.
using FailureBox = std::function<void(const QString& text)>;

// Puts the box in place; returns the one that was in place before (empty for
// none).
FailureBox SetFailureBox(FailureBox box);

// Shows the text in the box in place.
void ShowFailure(const QString& text);

// Runs an event handler: a platform failure (or any other std::exception)
// raised inside it ends the handler and is shown through ShowFailure.
// Nothing is thrown out of it, so it is safe as the body of every Qt slot.
template <class F> void HandleEvent(F&& handler) noexcept;

namespace detail {
// ShowFailure that swallows whatever showing throws.
void ShowFailureQuietly(const QString& text) noexcept;
} // namespace detail

} // namespace platform

template <class F> void platform::HandleEvent(F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
    } catch (const EPlatformError& e) {
        detail::ShowFailureQuietly(e.Message());
    } catch (const std::exception& e) {
        detail::ShowFailureQuietly(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        detail::ShowFailureQuietly(QStringLiteral("unknown failure"));
    }
}
