#pragma once

#include <QString>
#include <stdexcept>

// A failure that ends one archive-contents step: the archive cannot be opened
// or saved, or a file cannot be read. The text is Russian and names the file;
// what() is UTF-8. Per-entry trouble (a wrong password, an unsafe name, a
// broken entry) is a history line instead, and the step goes on.
class TContentsError : public std::runtime_error {
public:
    explicit TContentsError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    QString Message() const { return message_; }

private:
    QString message_;
};
