#pragma once

#include <QString>

#include <stdexcept>

namespace platform {

// A failure that the platform raises inside a user action. It ends the action
// (the handler stops where it was raised) and is shown in the standard error
// box by the event guard (HandleEvent in eventguard.h). Never let one escape into
// Qt's event loop.
class EPlatformError : public std::runtime_error {
public:
    explicit EPlatformError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// A text that is not a whole number where one is needed.
class EConvertError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// An error of a TCP socket component that its error handler did not clear.
class ESocketError : public EPlatformError {
public:
    ESocketError(const QString& message, int code) : EPlatformError(message), code_(code) {}
    int ErrorCode() const { return code_; }

private:
    int code_;
};

// An error of the UDP component (no remote host, host name not found).
class EUdpError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

} // namespace platform
