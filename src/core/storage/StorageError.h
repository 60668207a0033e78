#pragma once

#include <QString>
#include <stdexcept>

// A failure of the settings database: the Russian text for the history or the
// error box, followed by what the database driver said. what() is UTF-8.
class TStorageError : public std::runtime_error {
public:
    explicit TStorageError(const QString& message, bool busy = false)
        : std::runtime_error(message.toStdString()), message_(message), busy_(busy) {}

    QString Message() const { return message_; }
    // The file was held by another connection or program for longer than the
    // wait allowed: the same statement may go through when tried again.
    bool Busy() const { return busy_; }

private:
    QString message_;
    bool busy_ = false;
};
