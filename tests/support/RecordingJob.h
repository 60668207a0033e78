#pragma once

#include "LineRecorder.h"
#include "engine/JobContext.h"
#include "storage/ProgramSettings.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

namespace testsupport {

// A job that keeps the lines written to it, from any thread, with live
// settings of its own.
class TRecordingJob final : public TJobContext {
public:
    struct TLine {
        QString Text;
        bool IsError = false;
        QString Category;

        friend bool operator==(const TLine&, const TLine&) = default;
        friend void PrintTo(const TLine& line, std::ostream* os)
        {
            *os << (line.IsError ? "[error] " : "") << "[" << line.Category.toStdString() << "] "
                << line.Text.toStdString();
        }
    };

    TRecordingJob() = default;
    explicit TRecordingJob(bool detailedMessages) : detailed(detailedMessages) {}

    void WriteLog(const QString& text, bool isError, const QString& category) override
    {
        QMutexLocker lock(&mutex_);
        lines_.append({text, isError, category});
    }
    bool Detailed() const override { return detailed; }
    const TProgramSettings& Settings() const override { return settings; }

    QList<TLine> Lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    QStringList Texts() const { return LineTexts(Lines(), &TLine::Text, &TLine::IsError, false); }
    QStringList ErrorTexts() const { return LineTexts(Lines(), &TLine::Text, &TLine::IsError, true); }
    bool Has(const QString& text) const { return Texts().contains(text); }
    bool HasError(const QString& text) const { return ErrorTexts().contains(text); }
    // Every line, one a line, for failure messages.
    std::string Dump() const
    {
        QString all;
        for (const TLine& line : Lines())
            all += (line.IsError ? QStringLiteral("!!! ") : QStringLiteral("    ")) + u'[' + line.Category
                + QStringLiteral("] ") + line.Text + u'\n';
        return all.toStdString();
    }

    TProgramSettings settings;
    bool detailed = true;

private:
    mutable QMutex mutex_;
    QList<TLine> lines_;
};

} // namespace testsupport
