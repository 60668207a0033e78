#pragma once

#include <QString>
#include <stdexcept>

// A failure of the settings database: the Russian text for the history or the
// error box, followed by what the database driver said. what() is UTF-8.
class TStorageError : public std::runtime_error {
public:
    explicit TStorageError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    QString Message() const { return message_; }

private:
    QString message_;
};
