#pragma once

#include <QString>
#include <stdexcept>

// A failed FTP operation. The message is Russian and, when the server refused
// a command, carries the server's own reply (never a password).
class TFtpError : public std::runtime_error {
public:
    explicit TFtpError(const QString& message, int replyCode = 0)
        : std::runtime_error(message.toStdString()), message_(message), replyCode_(replyCode) {}

    QString Message() const { return message_; }
    // The server's reply code when the server refused; 0 for local and network failures.
    int ReplyCode() const { return replyCode_; }

private:
    QString message_;
    int replyCode_;
};
