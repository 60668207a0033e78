#pragma once

#include <QString>
#include <stdexcept>

// A failure of the mail transport: a connection, a server answer, a letter
// that cannot be read or saved. The message is Russian and goes to the history
// as it stands, so it never carries a password.
class TMailError : public std::runtime_error {
public:
    explicit TMailError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString Message() const { return message_; }

private:
    QString message_;
};
