#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

namespace testsupport {

// One history line as a job wrote it or the history showed it.
struct TRecordedLine {
    TRecordedLine() = default;
    TRecordedLine(const QString& text, bool isError = false, const QString& category = QString())
        : Text(text), IsError(isError), Category(category)
    {
    }

    QString Text;
    bool IsError = false;
    QString Category; // the history file it also goes to ("FTP", "Arc", ...)

    friend bool operator==(const TRecordedLine&, const TRecordedLine&) = default;
    friend void PrintTo(const TRecordedLine& line, std::ostream* os)
    {
        *os << (line.IsError ? "[error] " : "") << "[" << line.Category.toStdString() << "] "
            << line.Text.toStdString();
    }
};

// History lines kept from any thread, in the order written, and what the
// assertions read of them.
class TLineRecorder {
public:
    void Add(const TRecordedLine& line)
    {
        QMutexLocker lock(&mutex_);
        lines_.append(line);
    }
    void Clear()
    {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

    QList<TRecordedLine> Lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    bool IsEmpty() const { return Lines().isEmpty(); }
    QStringList Texts() const { return Select(false); }
    QStringList ErrorTexts() const { return Select(true); }
    bool Has(const QString& text) const { return Texts().contains(text); }
    bool HasError(const QString& text) const { return ErrorTexts().contains(text); }
    // Every line, one a line, error lines marked, for failure messages.
    std::string Dump() const
    {
        QString all;
        for (const TRecordedLine& line : Lines())
            all += (line.IsError ? QStringLiteral("!!! ") : QStringLiteral("    "))
                   + (line.Category.isEmpty() ? QString() : u'[' + line.Category + QStringLiteral("] ")) + line.Text
                   + u'\n';
        return all.toStdString();
    }

private:
    QStringList Select(bool errorsOnly) const
    {
        QStringList texts;
        for (const TRecordedLine& line : Lines())
            if (!errorsOnly || line.IsError)
                texts << line.Text;
        return texts;
    }

    mutable QMutex mutex_;
    QList<TRecordedLine> lines_;
};

} // namespace testsupport
